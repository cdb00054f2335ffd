#!/usr/bin/env bash
# Builds the Debian package and checks it: control fields, contents and
# lintian (errors fail, warnings are listed).
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(bash scripts/package.sh)
echo "== $deb"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

dpkg-deb --info "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = qls-wav ] || fail "Package is $(field Package)"
depends=$(field Depends)
# avrdude is named by hand; the Qt and system libraries come from dpkg-shlibdeps.
for dep in avrdude qt6-qpa-plugins libc6 libqt6core6 libqt6widgets6 libqt6serialport6 libzip4; do
  [[ ", $depends," == *", $dep "* || ", $depends," == *", $dep,"* ]] ||
    fail "Depends lacks $dep: $depends"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './postinst' || fail "no postinst"

contents=$(dpkg-deb --contents "$deb")
echo "$contents"
for path in \
  ./usr/bin/qls-wav ./usr/bin/qls-wav-cli ./usr/bin/qls-wav-board \
  ./usr/share/applications/org.qlswav.QlsWav.desktop \
  ./usr/share/icons/hicolor/scalable/apps/org.qlswav.QlsWav.svg \
  ./usr/share/metainfo/org.qlswav.QlsWav.metainfo.xml \
  ./usr/lib/udev/rules.d/60-qls-wav.rules \
  ./usr/share/bash-completion/completions/qls-wav-cli \
  ./usr/share/man/man1/qls-wav.1.gz ./usr/share/man/man1/qls-wav-cli.1.gz \
  ./usr/share/man/man1/qls-wav-board.1.gz \
  ./usr/share/doc/qls-wav/copyright; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
if grep -v ' root/root ' <<<"$contents" | grep -q .; then
  fail "files not owned by root"
fi

echo "== lintian"
lintian --fail-on error --display-level '>=info' "$deb" || fail "lintian reports errors"

if [ "$failures" -gt 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "package checks: ok ($deb)"
