#!/bin/sh
# ./run as a newcomer uses it: called by a relative path from a folder of
# their own, with file names relative to that folder. The program's files
# land there, never in the repository, and a second run, with nothing to
# rebuild, prints only what the program prints.
#   run_from_another_folder.sh REPOSITORY
set -eu
root=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/takes"
cd "$work/takes"
fail() {
  echo "run_from_another_folder: $*" >&2
  exit 1
}
sox -D -n -r 8000 -b 16 ../saw.wav synth 1 sawtooth 200 vol 0.5
run=$(realpath --relative-to=. "$root")/run

# The first call may build; what it prints then goes to standard error.
"$run" pitchshift pitch ../saw.wav >/dev/null 2>first.txt || { cat first.txt >&2; fail "first run failed"; }
"$run" pitchshift pitch ../saw.wav >rows.csv 2>err.txt || fail "second run failed"
[ ! -s err.txt ] || { cat err.txt >&2; fail "a run with nothing to build printed the lines above"; }
[ "$(head -1 rows.csv)" = "time_s,pitch_hz,voiced,confidence,block_time_s,block_pitch_hz,mistuning_hz,peak_power,silent,nonfinite" ] || fail "no pitch table"
# 1 s at 8000 Hz: frames of 480 samples every 80, and the header.
[ "$(wc -l <rows.csv)" -eq 96 ] || fail "$(wc -l <rows.csv) lines in the table, not 96"

"$run" pitchshift shift ../saw.wav saw-up.wav --hz 20 2>/dev/null || fail "shift failed"
[ -f saw-up.wav ] || fail "saw-up.wav is not in the caller's folder"
[ ! -e "$root/saw-up.wav" ] || fail "saw-up.wav was written into the repository"

# A bench program reads its dialogue where it is called as well.
printf '100\n1\n' | "$run" shift_bench >dialogue.txt 2>err.txt || fail "shift_bench failed"
[ ! -s err.txt ] || fail "shift_bench run printed build lines"
grep -q '^Est shift 100 Hz' dialogue.txt || fail "shift_bench: no estimate"
echo "run works from another folder"
