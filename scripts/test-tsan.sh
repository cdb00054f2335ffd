#!/usr/bin/env bash
# ThreadSanitizer run of the tests whose code crosses threads: the serial link,
# the main window, the bootloader and avrdude. Fails when a test fails or when
# a report has a frame in src/ that scripts/tsan-accounted.txt does not explain.
# Usage: scripts/test-tsan.sh [build folder, default build-tsan]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-tsan}"
tests=(tst_serial tst_form1 tst_upload_serial tst_upload_board tst_rv_avrdude tst_avrdude_cli)

cmake -S "$root" -B "$build" -G Ninja -DQLSWAV_TSAN=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${tests[@]}" qls-wav qls-wav-cli qls-wav-board

logs="$build/tsan-logs"
rm -rf "$logs"
mkdir -p "$logs"
# exitcode=0: ctest judges the tests, this script judges the reports (and
# fails on the sanitizer's own fatal errors, which would exit with it too).
# die_after_fork=0: QProcess's child starts a thread of its own before exec.
export TSAN_OPTIONS="suppressions=$root/tsan.supp log_path=$logs/report exitcode=0 die_after_fork=0 history_size=4"
status=0
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
# Everything runs several times slower under the sanitizer.
ctest --test-dir "$build" -R "$regex" --output-on-failure --timeout 900 || status=1

python3 - "$logs" "$root/scripts/tsan-accounted.txt" <<'PY' || status=1
import glob, re, sys
logs, accounted_file = sys.argv[1], sys.argv[2]
patterns = []
for line in open(accounted_file, encoding="utf-8"):
    line = line.strip()
    if line and not line.startswith("#"):
        patterns.append(re.compile(line))
total = ours = 0
unexplained = []
fatal = []
for path in sorted(glob.glob(logs + "/report*")):
    text = open(path, encoding="utf-8", errors="replace").read()
    fatal += re.findall(r"^==\d+==.*(?:Dying|CHECK failed|FATAL).*$", text, re.M)
    for report in re.findall(r"WARNING: ThreadSanitizer:.*?\n==================", text, re.S):
        total += 1
        # Debug paths are relative under ccache ("../src/serial/..."); the
        # sanitizer's own sources live under .../src/libsanitizer.
        if not re.search(r"^\s+#\d+ .* (\S*/)?src/(?!libsanitizer)[\w-]+/\S+:\d+", report, re.M):
            continue
        ours += 1
        if not any(p.search(report) for p in patterns):
            unexplained.append(report)
for report in unexplained:
    print(report, "\n")
for line in fatal:
    print("sanitizer failure:", line)
print(f"tsan: {total} reports, {ours} with a frame in src/, {len(unexplained)} not accounted for")
sys.exit(1 if unexplained or fatal else 0)
PY
exit $status
