#!/usr/bin/env bash
# Fails on a clang-format difference anywhere in the sources, and on a clang-tidy
# finding in src/. Needs a configured build/ (compile_commands.json).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' | grep -v '^build')
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files clean"

if [ ! -f build/compile_commands.json ]; then
  echo "check-style: no build/compile_commands.json; run scripts/build.sh first" >&2
  exit 2
fi
mapfile -t tidy < <(printf '%s\n' "${sources[@]}" | grep '^src/.*\.cpp$' | grep -v '/carrytool/')
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [ -n "$runner" ]; then
  # Only the sources, not the generated moc files; findings as errors.
  "$runner" -quiet -p build -j "$(nproc)" \
    "${tidy[@]/#/$PWD/}" > build/clang-tidy.log 2>&1 || { grep -E 'warning:|error:' build/clang-tidy.log | sort -u; exit 1; }
else
  clang-tidy -quiet -p build "${tidy[@]}"
fi
echo "clang-tidy: ${#tidy[@]} files clean"
