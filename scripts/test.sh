#!/usr/bin/env bash
# Sets up the machine, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# CI builds with warnings as errors.
bash scripts/build.sh ${CI:+-DQLSWAV_WERROR=ON}
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
