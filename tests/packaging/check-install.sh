#!/usr/bin/env bash
# check-install.sh BUILD_DIR VERSION
# Installs the build into a temporary DESTDIR under the /usr prefix and checks
# what a desktop and udev read from it, then runs the installed programs.
set -euo pipefail

build=$1
version=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/qlswav-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
dest=$work/dest
usr=$dest/usr
app_id=org.qlswav.QlsWav

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR=$dest "${CMAKE:-cmake}" --install "$build" --prefix /usr >"$work/install.log" ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

# The whole layout: a file missing or one that should not ship (a test, a
# library, a header) shows up here.
expected=$(LC_ALL=C sort <<EOF
usr/bin/qls-wav
usr/bin/qls-wav-board
usr/bin/qls-wav-cli
usr/lib/udev/rules.d/60-qls-wav.rules
usr/share/applications/$app_id.desktop
usr/share/bash-completion/completions/qls-wav-cli
usr/share/doc/qls-wav/changelog.gz
usr/share/doc/qls-wav/copyright
usr/share/icons/hicolor/scalable/apps/$app_id.svg
usr/share/man/man1/qls-wav-board.1.gz
usr/share/man/man1/qls-wav-cli.1.gz
usr/share/man/man1/qls-wav.1.gz
usr/share/metainfo/$app_id.metainfo.xml
EOF
)
installed=$(cd "$dest" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
if [ "$installed" != "$expected" ]; then
  fail "installed files differ (< expected, > installed):"
  diff <(echo "$expected") <(echo "$installed") >&2 || true
fi
for exe in qls-wav qls-wav-cli qls-wav-board; do
  [ -x "$usr/bin/$exe" ] || fail "$exe is not executable"
done
if find "$dest" -perm /022 ! -type l | grep -q .; then
  fail "group- or world-writable files installed"
fi

# Desktop entry: valid, its command installed, its icon named without extension.
desktop=$usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$usr/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not an installed program"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
  fail "Icon=$icon has no SVG in hicolor/scalable/apps"

# AppStream: the file alone, and the tree, which ties the launchable to the entry.
metainfo=$usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$dest" || fail "appstreamcli validate-tree"
grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"" "$metainfo" ||
  fail "metainfo has no release $version with a date"
grep -q '<screenshot type="default">' "$metainfo" || fail "metainfo has no default screenshot"

# udev rules.
rules=$usr/lib/udev/rules.d/60-qls-wav.rules
[[ ${rules##*/} < 70-uaccess.rules ]] || fail "${rules##*/} does not sort before 70-uaccess.rules"
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
  udevadm verify --resolve-names=never "$rules" || fail "udevadm verify"
else
  echo "udevadm verify not available: parsing the rules' keys"
fi
# Each rule as "|KEY{attr}OP value|...|", for the checks below.
declare -a parsed=()
labels="|"
gotos=""
lineno=0
key_re='^[[:space:]]*([A-Z_]+)(\{([^}]*)\})?[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*"([^"]*)"[[:space:]]*(,|$)'
while IFS= read -r line || [ -n "$line" ]; do
  lineno=$((lineno + 1))
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  rest=$line
  rule="|"
  while [ -n "$rest" ]; do
    if ! [[ $rest =~ $key_re ]]; then
      fail "rules line $lineno: cannot parse at: $rest"
      break
    fi
    key=${BASH_REMATCH[1]} attr=${BASH_REMATCH[3]} op=${BASH_REMATCH[4]} value=${BASH_REMATCH[5]}
    rest=${rest:${#BASH_REMATCH[0]}}
    case $key in
      ACTION | DEVPATH | KERNEL | KERNELS | SUBSYSTEM | SUBSYSTEMS | DRIVER | DRIVERS | ATTRS | \
        TAGS | TEST | PROGRAM | RESULT | CONST)
        [[ $op == "==" || $op == "!=" ]] || fail "rules line $lineno: $key takes == or !=" ;;
      ATTR | ENV | TAG | NAME | SYMLINK | SYSCTL)
        ;;
      OWNER | GROUP | MODE | SECLABEL | RUN | IMPORT | OPTIONS)
        [[ $op == "==" || $op == "!=" ]] && fail "rules line $lineno: $key is assigned, not matched" ;;
      LABEL) labels+="$value|" ;;
      GOTO) gotos+=" $value" ;;
      *) fail "rules line $lineno: unknown key $key" ;;
    esac
    case $key in
      ATTR | ATTRS | ENV | SYSCTL | CONST | TEST | IMPORT | SECLABEL) ;;
      *) [ -z "$attr" ] || fail "rules line $lineno: $key takes no {attribute}" ;;
    esac
    case $key in
      ATTR | ATTRS | ENV | SYSCTL | CONST | SECLABEL)
        [ -n "$attr" ] || fail "rules line $lineno: $key needs an {attribute}" ;;
    esac
    [ -n "$attr" ] && key+="{$attr}"
    rule+="$key$op$value|"
  done
  parsed+=("$rule")
done <"$rules"
for target in $gotos; do
  [[ $labels == *"|$target|"* ]] || fail "GOTO=\"$target\" has no LABEL"
done
# rule_with NEEDLE...: some rule holds every needle.
rule_with() {
  local r n
  for r in "${parsed[@]}"; do
    for n in "$@"; do
      [[ $r == *"|$n|"* ]] || continue 2
    done
    return 0
  done
  return 1
}
rule_with 'SUBSYSTEM==usb' 'ATTR{idVendor}==16c0' 'ATTR{idProduct}==05dc' 'TAG+=uaccess' ||
  fail "no uaccess rule for the USBasp (16c0:05dc)"
rule_with 'SUBSYSTEM==usb' 'ATTR{idVendor}==0403' 'ATTR{idProduct}==6001' 'TAG+=uaccess' \
  'ENV{ID_MM_DEVICE_IGNORE}=1' ||
  fail "no uaccess and modem-manager rule for the FT232R USB device (0403:6001)"
rule_with 'SUBSYSTEM==tty' 'ATTRS{idVendor}==0403' 'ATTRS{idProduct}==6001' 'TAG+=uaccess' \
  'ENV{ID_MM_DEVICE_IGNORE}=1' ||
  fail "no uaccess and modem-manager rule for the FT232R's tty"

# The installed programs run from the prefix, away from the build folder, with
# a home and temporary folder of their own.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"
cd "$work"
cli_help=$("$usr/bin/qls-wav-cli" --help 2>&1) || fail "installed qls-wav-cli --help exited $?"
[[ $cli_help == "usage: qls-wav-cli"* ]] || fail "installed qls-wav-cli --help printed: $cli_help"
board_help=$("$usr/bin/qls-wav-board" --help 2>&1) || fail "installed qls-wav-board --help exited $?"
verbs=$(sed -n 's/^  \([a-z][a-z0-9-]*\).*/\1/p' <<<"$cli_help")
[ -n "$verbs" ] || fail "no commands in qls-wav-cli --help"

# The carried avrdude launcher and its configuration unpack from the
# installed program and work with the system's avrdude.
"$usr/bin/qls-wav-cli" avrdude --dry-run >"$work/dry-run.log" 2>&1 ||
  fail "installed qls-wav-cli avrdude --dry-run: $(cat "$work/dry-run.log")"
launcher=$TMPDIR/qls-wav-$(id -u)/avrdude
if [ ! -x "$launcher" ] || [ ! -f "${launcher%/*}/avrdude.conf" ]; then
  fail "the carried avrdude was not unpacked into the work folder"
fi
if command -v avrdude >/dev/null && [ -x "$launcher" ]; then
  # "-c ?" lists the programmers and exits non-zero.
  programmers=$("$launcher" -c '?' 2>&1 || true)
  grep -q 'QLS-FT232R' <<<"$programmers" ||
    fail "the unpacked avrdude.conf does not define QLS-FT232R for the system's avrdude"
fi

# Man pages: filled in, well-formed, and listing what the programs offer.
for page in qls-wav qls-wav-cli qls-wav-board; do
  file=$usr/share/man/man1/$page.1.gz
  gzip -t "$file" || { fail "$page.1.gz is not gzip"; continue; }
  text=$(gzip -dc "$file")
  grep -q '^\.TH ' <<<"$text" || fail "$page.1 has no .TH"
  grep -q "$version" <<<"$text" || fail "$page.1 does not name version $version"
  if grep -q '@[A-Z_]*@' <<<"$text"; then fail "$page.1 holds an unfilled placeholder"; fi
  if command -v groff >/dev/null; then
    warnings=$(gzip -dc "$file" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1 || true)
    [ -z "$warnings" ] || fail "groff on $page.1: $warnings"
  fi
done
# Read with roff's minus signs as plain hyphens.
cli_page=$(gzip -dc "$usr/share/man/man1/qls-wav-cli.1.gz" | sed 's/\\-/-/g')
board_page=$(gzip -dc "$usr/share/man/man1/qls-wav-board.1.gz" | sed 's/\\-/-/g')
for verb in $verbs; do
  grep -qE "^  $verb( |\$)" <<<"$cli_page" || fail "qls-wav-cli.1 does not list $verb"
done
while read -r option; do
  grep -q -- "$option" <<<"$board_page" || fail "qls-wav-board.1 does not list $option"
done < <(grep -o -- '--[a-z-]*' <<<"$board_help" | sort -u)

# Completion: every command of the installed tool, and the programmer names.
completion=$usr/share/bash-completion/completions/qls-wav-cli
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
           _qls_wav_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
offered=$(complete_words qls-wav-cli '')
for verb in $verbs devices ft232r wifi-list update-check; do
  grep -qx -- "$verb" <<<"$offered" || fail "completion does not offer $verb"
done
offered=$(complete_words qls-wav-cli --port /dev/ttyUSB0 avrdude --programmer '')
[ "$(sort <<<"$offered" | tr '\n' ' ')" = "ft232r usbasp " ] ||
  fail "completion after --programmer offers: $offered"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install layout, desktop entry, metainfo, udev rules, man pages, completion: ok"
