#!/bin/sh
# ./run as a newcomer uses it: called by a relative path from a folder of
# their own, with file names relative to that folder. The program's files
# land there, never in the repository; a run that builds says so on stderr,
# and a second run, with nothing to rebuild, prints only what the program
# prints.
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
# A file's modification time to the nanosecond, or "none".
stamp() { stat -c %y "$1" 2>/dev/null || echo none; }
# The names this test writes, as the repository has them before it runs:
# a user's own saw-up.wav there (the README's examples make one) is theirs,
# and only a change to it is the program's fault.
written="saw-up.wav rows.csv first.txt err.txt dialogue.txt"
for name in $written; do
  echo "$name $(stamp "$root/$name")"
done >before.txt
sox -D -n -r 8000 -b 16 ../saw.wav synth 1 sawtooth 200 vol 0.5
run=$(realpath --relative-to=. "$root")/run

# The first call may build; it then says so, on standard error.
binary=$root/build/run/audio_tool/pitchshift
old=$(stamp "$binary")
"$run" pitchshift pitch ../saw.wav >/dev/null 2>first.txt || { cat first.txt >&2; fail "first run failed"; }
if [ "$(stamp "$binary")" != "$old" ]; then
  grep -q '^run: building' first.txt || fail "the first run built pitchshift without saying so"
fi
"$run" pitchshift pitch ../saw.wav >rows.csv 2>err.txt || fail "second run failed"
[ ! -s err.txt ] || { cat err.txt >&2; fail "a run with nothing to build printed the lines above"; }
[ "$(head -1 rows.csv)" = "time_s,pitch_hz,voiced,confidence,block_time_s,block_pitch_hz,mistuning_hz,peak_power,silent,nonfinite" ] || fail "no pitch table"
# 1 s at 8000 Hz: frames of 480 samples every 80, and the header.
[ "$(wc -l <rows.csv)" -eq 96 ] || fail "$(wc -l <rows.csv) lines in the table, not 96"

"$run" pitchshift shift ../saw.wav saw-up.wav --hz 20 2>/dev/null || fail "shift failed"
[ -f saw-up.wav ] || fail "saw-up.wav is not in the caller's folder"

# A program that is out of date in an existing build (here: its binary
# gone) is rebuilt with a word on stderr, not only the first build of all.
# A bench program reads its dialogue where it is called as well.
rm -f "$root/build/run/shift_bench/shift_bench"
printf '100\n1\n' | "$run" shift_bench >dialogue.txt 2>err.txt || { cat err.txt >&2; fail "shift_bench failed"; }
grep -q '^run: building shift_bench' err.txt || fail "shift_bench was rebuilt without a word: $(cat err.txt)"
grep -q '^Est shift 100 Hz' dialogue.txt || fail "shift_bench: no estimate"
printf '100\n1\n' | "$run" shift_bench >dialogue.txt 2>err.txt || fail "shift_bench failed"
[ ! -s err.txt ] || fail "shift_bench run with nothing to build printed: $(cat err.txt)"
grep -q '^Est shift 100 Hz' dialogue.txt || fail "shift_bench: no estimate"

# Nothing of this test's files appeared or changed in the repository.
while read -r name before; do
  [ "$(stamp "$root/$name")" = "$before" ] || fail "$name was written into the repository"
done <before.txt
echo "run works from another folder"
