#!/usr/bin/env bash
# Builds the Debian package into dist/ from this checkout: a fresh release
# build (no tests, no benchmarks) with Debian's hardening flags, packed by
# CPack. Prints the package's path on stdout; everything else goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
exec 3>&1 1>&2
bash scripts/setup.sh

build="build-package"
rm -rf "$build"
mkdir -p dist

# Dates inside the package come from the last commit, so a rebuild of the same
# commit gives the same files.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
  if [ -n "$(git status --porcelain --untracked-files=normal -- src tools packaging cmake CMakeLists.txt)" ]; then
    echo "note: the package holds changes that are not committed" >&2
  fi
fi

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQLSWAV_BUILD_TESTS=OFF -DQLSWAV_BUILD_BENCH=OFF
cmake --build "$build" --parallel "${JOBS:-$(nproc)}"
(cd "$build" && cpack -G DEB -B "$PWD/cpack")

debs=("$build"/cpack/*.deb)
[ -f "${debs[0]}" ] || { echo "cpack made no .deb" >&2; exit 1; }
cp "${debs[@]}" dist/
echo "dist/${debs[0]##*/}" >&3
