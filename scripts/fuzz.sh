#!/usr/bin/env bash
# Builds the fuzz targets into build-fuzz/ (clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer), replays each seed corpus in fuzz/corpus/,
# then fuzzes each target for FUZZ_SECONDS seconds (default 30). A crash, a
# leak, undefined behaviour or a broken invariant fails the script; the input
# that caused it is kept under build-fuzz/findings/.
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh           # longer
#   FUZZ_TARGETS="intel_hex sd_download" bash scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${FUZZ_SECONDS:-30}"
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for f in fuzz/fuzz_*.cpp; do
    name="${f#fuzz/fuzz_}"
    targets+=("${name%.cpp}")
  done
fi

export CCACHE_BASEDIR="$root"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQLSWAV_FUZZ=ON \
  -DQLSWAV_BUILD_TESTS=OFF -DQLSWAV_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target qlswav_fuzz

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
if command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)"
fi
# The fuzzers need no display, and Qt should not look for one.
export QT_QPA_PLATFORM=offscreen

findings="$root/build-fuzz/findings"
mkdir -p "$findings"
# Options every run shares: one input may take 10 s and 2 GB at most.
common=(-error_exitcode=77 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)

for t in "${targets[@]}"; do
  exe="$root/build-fuzz/fuzz/fuzz_$t"
  seeds="$root/fuzz/corpus/$t"
  work="$root/build-fuzz/corpus/$t" # new inputs land here, never in the repository
  mkdir -p "$work"
  echo "== fuzz_$t: replaying $(find "$seeds" -type f | wc -l) seeds"
  "$exe" "${common[@]}" -runs=0 -artifact_prefix="$findings/$t-" "$seeds"
  echo "== fuzz_$t: fuzzing for ${seconds} s"
  "$exe" "${common[@]}" -max_total_time="$seconds" -artifact_prefix="$findings/$t-" \
    "$work" "$seeds"
done
echo "fuzz: ${#targets[@]} targets clean"
