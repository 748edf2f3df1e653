#!/usr/bin/env bash
# The LV2 bundle in Debian's hosts (lilv-utils): lv2ls lists every plugin
# of the installed bundle, lv2info reads each without a complaint,
# lv2_validate finds its Turtle valid, and lv2apply gives the same samples
# as the pitchshift program, on recordings made by sox.
#   lv2_tools_test.sh PITCHSHIFT_PROGRAM BUILD_DIR
set -euo pipefail
program=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
# The same samples, bit for bit (sox copies them out raw). Whole files of
# float samples differ in their PEAK chunk, which holds the second each
# was written at.
same_samples() { cmp <(sox -V1 "$1" -t raw -) <(sox -V1 "$2" -t raw -); }

uris="urn:pitchshift:lv2:shift-mono urn:pitchshift:lv2:shift-stereo urn:pitchshift:lv2:shift-mono-bench
  urn:pitchshift:lv2:shift-stereo-bench urn:pitchshift:lv2:track"

# Installed under PREFIX/lib/lv2 by cmake --install.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
[ -f "$work/prefix/lib/lv2/pitchshift.lv2/manifest.ttl" ] || fail "no bundle under PREFIX/lib/lv2"
export LV2_PATH="$work/prefix/lib/lv2:/usr/lib/lv2"
listed=$(lv2ls | grep '^urn:pitchshift:' | sort | tr '\n' ' ')
[ "$listed" = "$(echo $uris | tr ' ' '\n' | sort | tr '\n' ' ')" ] || fail "lv2ls lists: $listed"
# Every plugin shows its maker (hosts print "Unknown" without one) and a
# class that says what it does: the shifters are modulators, not pitch
# shifters.
for uri in $uris; do
  lv2info "$uri" >"$work/info.txt" 2>"$work/info.err" || fail "lv2info $uri"
  [ ! -s "$work/info.err" ] || fail "lv2info $uri complains: $(cat "$work/info.err")"
  grep -q "Binary: *file://$work/prefix/lib/lv2/pitchshift.lv2/" "$work/info.txt" ||
    fail "lv2info $uri: not the installed binary"
  grep -q "^[[:space:]]*Author: *The pitchshift developers$" "$work/info.txt" ||
    fail "lv2info $uri: no author ($(grep Author "$work/info.txt" || echo none))"
  class="Modulator Plugin"
  [[ $uri == *:track ]] && class="Analyser Plugin"
  grep -q "^[[:space:]]*Class: *$class$" "$work/info.txt" ||
    fail "lv2info $uri: $(grep Class: "$work/info.txt"), not $class"
done

# The Turtle files against the LV2 vocabulary installed with lv2-dev (its
# lv2_validate, with sordi's sord_validate).
bundle="$work/prefix/lib/lv2/pitchshift.lv2"
lv2_validate "$bundle/manifest.ttl" "$bundle/pitchshift.ttl" >"$work/validate.txt" 2>&1 ||
  fail "lv2_validate: $(cat "$work/validate.txt")"
grep -q "^Found 0 errors" "$work/validate.txt" || fail "lv2_validate: $(tail -5 "$work/validate.txt")"
! grep -qi "warn" "$work/validate.txt" || fail "lv2_validate warns: $(grep -i warn "$work/validate.txt")"

# The shifters: lv2apply and pitchshift shift write the same samples, bit
# for bit, for float files, one and two channels, positive and negative
# shifts.
cd "$work"
sox -D -n -r 44100 -c 1 -e float -b 32 mono-float.wav synth 2 sawtooth 150 vol 0.5
sox -D -n -r 44100 -c 2 -e float -b 32 stereo-float.wav synth 2 sawtooth 120 sine 1000 vol 0.5
sox -D -n -r 48000 -c 1 -e float -b 32 mono-48k.wav synth 2 sine 440 sine 3000 vol 0.4
# The default plugins run the recording shifter, as pitchshift shift does;
# the -bench ones the bench chain, as pitchshift shift --bench-chain.
for case in "mono-float shift-mono 37" "mono-48k shift-mono -1234.5" "stereo-float shift-stereo 37" \
  "stereo-float shift-stereo -500" "mono-float shift-mono-bench 37" \
  "mono-48k shift-mono-bench -1234.5" "stereo-float shift-stereo-bench -500"; do
  read -r name plugin hz <<<"$case"
  chain=()
  [[ $plugin == *-bench ]] && chain=(--bench-chain)
  lv2apply -i "$name.wav" -o "lv2-$name.wav" -c shift "$hz" "urn:pitchshift:lv2:$plugin" ||
    fail "lv2apply $plugin on $name"
  "$program" shift "$name.wav" "tool-$name.wav" --hz "$hz" "${chain[@]}" 2>/dev/null ||
    fail "pitchshift shift $name ${chain[*]}"
  same_samples "lv2-$name.wav" "tool-$name.wav" ||
    fail "lv2apply $plugin --hz $hz on $name differs from pitchshift"
  # A shift that does something: the output is not the input.
  ! same_samples "$name.wav" "lv2-$name.wav" 2>/dev/null || fail "$plugin left $name unchanged"
done

# 16-bit files: the plugin computes the same floats, but the two writers
# round them to integers differently (pitchshift asks libsndfile to clip,
# and its clipping conversion truncates; lv2apply's rounds), so samples may
# differ by one step, never more.
sox -D -n -r 48000 -c 1 -b 16 mono-16.wav synth 2 sine 440 sine 3000 vol 0.4
lv2apply -i mono-16.wav -o lv2-16.wav -c shift 250 urn:pitchshift:lv2:shift-mono-bench || fail "lv2apply on 16 bits"
"$program" shift mono-16.wav tool-16.wav --hz 250 --bench-chain 2>/dev/null || fail "pitchshift shift on 16 bits"
python3 - lv2-16.wav tool-16.wav <<'PY' || fail "16-bit outputs differ by more than one step"
import array, sys, wave
def samples(path):
    with wave.open(path) as w:
        return array.array("h", w.readframes(w.getnframes()))
a, b = samples(sys.argv[1]), samples(sys.argv[2])
assert len(a) == len(b) == 96000, (len(a), len(b))
worst = max(abs(x - y) for x, y in zip(a, b))
assert worst <= 1, worst
assert max(abs(x) for x in a) > 5000
PY

# The tracker passes the audio through untouched.
lv2apply -i mono-float.wav -o tracked.wav urn:pitchshift:lv2:track || fail "lv2apply track"
sox mono-float.wav -t f32 in.raw
sox tracked.wav -t f32 out.raw
[ -s in.raw ] && cmp in.raw out.raw || fail "the tracker changed the audio"
echo "lv2 tools: all passed"
