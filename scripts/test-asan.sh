#!/usr/bin/env bash
# Builds into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test once; the first finding fails the test that made it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DQLSWAV_SANITIZE=ON -DQLSWAV_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan --parallel "$(nproc)"

# The device tests re-start themselves under umockdev-wrapper, whose preload
# library comes before the sanitizer runtime; that order is harmless here.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:print_stacktrace=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
if command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)"
fi
cd build-asan
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
