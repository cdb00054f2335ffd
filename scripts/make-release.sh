#!/usr/bin/env bash
# Builds a release and its signed update information.
#
#   bash scripts/make-release.sh --key SECRET [--notes FILE] [--base-url URL]
#                                [--out DIR] [--build-dir DIR]
#
#   --key SECRET     the signing key made by `qls-wav-update-keys generate`; kept
#                    outside the repository (the script refuses one inside it)
#   --notes FILE     release notes, plain text (default: none)
#   --base-url URL   where the packages will be published (default: beside the
#                    information file, as relative addresses)
#   --out DIR        where the files go (default: dist/)
#   --build-dir DIR  the release build (default: build-release/)
#
# Writes into DIR: qls-wav-<version>-<arch>.tar.gz (an install folder, for a
# user's own prefix), the .deb when scripts/package.sh builds one, update.json
# and update.json.sig. Publish them together at the address compiled into the
# program (CMake option QLSWAV_UPDATE_URL).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"

KEY="" NOTES="" BASE_URL="" OUT="dist" BUILD="build-release"
while [ $# -gt 0 ]; do
  case "$1" in
    --key) KEY="$2"; shift 2 ;;
    --notes) NOTES="$2"; shift 2 ;;
    --base-url) BASE_URL="${2%/}/"; shift 2 ;;
    --out) OUT="$2"; shift 2 ;;
    --build-dir) BUILD="$2"; shift 2 ;;
    *) sed -n '2,20p' "$0" >&2; exit 1 ;;
  esac
done
die() { echo "make-release: $*" >&2; exit 1; }
[ -n "$KEY" ] || die "--key is required"
[ -r "$KEY" ] || die "cannot read the key $KEY"
case "$(realpath "$KEY")/" in
  "$ROOT"/*) die "the secret key must not live inside the repository" ;;
esac
[ -z "$NOTES" ] || [ -r "$NOTES" ] || die "cannot read the notes $NOTES"
command -v jq >/dev/null || die "jq is needed (bash scripts/setup.sh installs it)"

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQLSWAV_BUILD_TESTS=OFF -DQLSWAV_BUILD_BENCH=OFF
cmake --build "$BUILD" --parallel "$(nproc)"

TOOL="$BUILD/tools/update-keys/qls-wav-update-keys"
PUBLIC="$("$TOOL" public "$KEY")"
grep -q "\"$PUBLIC\"" "$BUILD/src/update/key/UpdatePublicKey.h" ||
  die "the key does not match the public key this build carries; the program would ignore the release"

VERSION_H="$BUILD/src/generated/Version.h"
part() { sed -n "s/^#define QLSWAV_VERSION_$1 \([0-9]*\)$/\1/p" "$VERSION_H"; }
VERSION="$(part MAJOR).$(part MINOR).$(part RELEASE).$(part BUILD)"
ARCH="$(dpkg --print-architecture)"
mkdir -p "$OUT"
OUT="$(realpath "$OUT")"
rm -f "$OUT"/update.json "$OUT"/update.json.sig

# The .tar.gz: an install folder with the marker that lets an update replace it.
NAME="qls-wav-$VERSION"
STAGE="$BUILD/release-stage"
rm -rf "$STAGE"
mkdir -p "$STAGE/$NAME"
cmake --install "$BUILD" --prefix "$(realpath "$STAGE/$NAME")" >/dev/null
if [ ! -x "$STAGE/$NAME/bin/qls-wav" ]; then
  # A tree without install rules: the programs themselves.
  install -D -m 0755 "$BUILD/src/app/qls-wav" "$STAGE/$NAME/bin/qls-wav"
  install -D -m 0755 "$BUILD/src/cli/qls-wav-cli" "$STAGE/$NAME/bin/qls-wav-cli"
  install -D -m 0755 "$BUILD/tools/board-sim/qls-wav-board" "$STAGE/$NAME/bin/qls-wav-board"
fi
echo "tar.gz $VERSION" > "$STAGE/$NAME/.qls-wav-prefix"
TARBALL="$NAME-$ARCH.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner -czf "$OUT/$TARBALL" -C "$STAGE" "$NAME"

# The .deb, when the packaging script exists.
DEB=""
if [ -f scripts/package.sh ]; then
  STAMP="$(mktemp)"
  bash scripts/package.sh
  DEB_BUILT="$(find "$ROOT" -name '*.deb' -newer "$STAMP" -not -path "$OUT/*" -printf '%T@ %p\n' |
    sort -n | tail -1 | cut -d' ' -f2-)"
  rm -f "$STAMP"
  [ -n "$DEB_BUILT" ] || die "scripts/package.sh built no .deb"
  DEB="$(basename "$DEB_BUILT")"
  cp "$DEB_BUILT" "$OUT/$DEB"
fi

entry() {
  jq -n --arg url "$BASE_URL$1" --argjson size "$(stat -c %s "$OUT/$1")" \
    --arg sha "$(sha256sum "$OUT/$1" | cut -d' ' -f1)" --arg arch "$ARCH" \
    '{url: $url, size: $size, sha256: $sha, arch: $arch}'
}
PACKAGES="$(jq -n --argjson t "$(entry "$TARBALL")" '{"tar.gz": $t}')"
if [ -n "$DEB" ]; then
  PACKAGES="$(jq -n --argjson p "$PACKAGES" --argjson d "$(entry "$DEB")" '$p + {deb: $d}')"
fi
jq -n --arg version "$VERSION" --rawfile notes "${NOTES:-/dev/null}" --argjson packages "$PACKAGES" \
  '{version: $version, notes: $notes, packages: $packages}' > "$OUT/update.json"

"$TOOL" sign "$KEY" "$OUT/update.json"
"$TOOL" verify "$PUBLIC" "$OUT/update.json" >/dev/null
echo "release $VERSION in $OUT:"
ls -l "$OUT"
