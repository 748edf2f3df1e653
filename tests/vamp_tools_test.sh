#!/usr/bin/env bash
# The Vamp plugin library in Debian's host (vamp-examples): installed under
# PREFIX/lib/vamp with its description files, listed by vamp-simple-host,
# and every output of the pitch contour equal to the matching column of
# `pitchshift pitch` on the same recording, made by sox.
#   vamp_tools_test.sh PITCHSHIFT_PROGRAM BUILD_DIR
set -euo pipefail
program=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
lib="$work/prefix/lib/vamp"
for f in pitchshift_vamp.so pitchshift_vamp.cat pitchshift_vamp.n3; do
  [ -f "$lib/$f" ] || fail "no $f under PREFIX/lib/vamp"
done
# Self-contained: the SDK inside, and only the entry point exported.
! ldd "$lib/pitchshift_vamp.so" | grep -q vamp || fail "the plugin needs a Vamp library at run time"
exported=$(nm -D --defined-only "$lib/pitchshift_vamp.so" | awk '{print $3}' | tr '\n' ' ')
[ "$exported" = "vampGetPluginDescriptor " ] || fail "the plugin exports: $exported"
export VAMP_PATH="$lib"
outputs="pitch voicing confidence block-pitch mistuning"
offset_outputs="offset confidence file-offset file-confidence"
listed=$(vamp-simple-host --list-outputs | grep '^vamp:pitchshift_vamp:' | tr '\n' ' ')
want=$(for o in $outputs; do printf 'vamp:pitchshift_vamp:contour:%s ' "$o"; done
  for o in $offset_outputs; do printf 'vamp:pitchshift_vamp:offset:%s ' "$o"; done)
[ "$listed" = "$want" ] || fail "vamp-simple-host lists: $listed"
# The category file names the plugin's key; the RDF parses as Turtle
# (sordi, from the LV2 tools) and describes every parameter and output.
for plugin in contour offset; do
  grep -qx "vamp:pitchshift_vamp:$plugin::Low Level Features" "$lib/pitchshift_vamp.cat" ||
    fail "the .cat file: $(cat "$lib/pitchshift_vamp.cat")"
done
sordi "$lib/pitchshift_vamp.n3" "file://$lib/pitchshift_vamp.n3" >"$work/triples.nt" 2>"$work/sordi.err" ||
  fail "the .n3 file does not parse: $(cat "$work/sordi.err")"
for id in min-hz max-hz hop-ms frame-ms $outputs range every memory $offset_outputs; do
  grep -q "<http://purl.org/ontology/vamp/identifier> \"$id\"" "$work/triples.nt" ||
    fail "the .n3 file does not describe $id"
done

cd "$work"
# Voiced and unvoiced stretches, silent blocks, several rates, a stereo
# mixdown, 16-bit and float samples.
sox -D -n -r 44100 -c 1 -b 16 glide.wav synth 1.5 sine 120-480 vol 0.5
sox -D -n -r 8000 -c 1 -b 16 tone.wav synth 1 sawtooth 200 vol 0.4
sox -D -n -r 8000 -c 1 -b 16 noise.wav synth 0.5 whitenoise vol 0.1
sox -D -n -r 8000 -c 1 -b 16 gap.wav trim 0 0.3
sox -D tone.wav noise.wav gap.wav tone.wav speech-like.wav
sox -D -n -r 48000 -c 2 -e float -b 32 stereo.wav synth 1.2 sawtooth 150 sine 330 vol 0.5
for name in glide speech-like stereo; do
  "$program" pitch "$name.wav" >"$name.csv" 2>/dev/null || fail "pitchshift pitch $name"
  for o in $outputs; do
    vamp-simple-host "pitchshift_vamp:contour:$o" "$name.wav" -o "$name.$o.txt" 2>"$name.$o.err" ||
      fail "vamp-simple-host $o on $name: $(cat "$name.$o.err")"
  done
  python3 - "$name" <<'PY' || fail "vamp-simple-host and pitchshift pitch differ on $name"
import csv, math, sys
name = sys.argv[1]
rows = list(csv.DictReader(open(name + ".csv")))
def step(text):
    # The unit of the last digit printed.
    text = text.strip()
    mantissa, _, exponent = text.lower().partition("e")
    decimals = len(mantissa.partition(".")[2])
    return 10.0 ** (-decimals + (int(exponent) if exponent else 0))
def features(output):
    out = []
    for line in open(f"{name}.{output}.txt"):
        time, _, value = line.partition(":")
        out.append((time.strip(), value.split()[0]))
    return out
def column(time_key, value_key, keep, once=False):
    out, seen = [], set()
    for r in rows:
        if not keep(r) or (once and r[time_key] in seen):
            continue
        seen.add(r[time_key])
        out.append((r[time_key], r[value_key]))
    return out
voiced = lambda r: r["voiced"] == "1"
estimate = lambda r: r["block_pitch_hz"] != ""
wanted = {
    "pitch": column("time_s", "pitch_hz", voiced),
    "voicing": column("time_s", "voiced", lambda r: True),
    "confidence": column("time_s", "confidence", lambda r: True),
    "block-pitch": column("block_time_s", "block_pitch_hz", estimate, once=True),
    "mistuning": column("block_time_s", "mistuning_hz", estimate, once=True),
}
assert sum(voiced(r) for r in rows) > 20 and len(wanted["block-pitch"]) > 10, "too few rows"
if name == "speech-like":
    assert any(not voiced(r) for r in rows), "no unvoiced frame"
    assert any(r["silent"] == "1" for r in rows), "no silent block"
for output, want in wanted.items():
    got = features(output)
    assert len(got) == len(want), f"{output}: {len(got)} features, {len(want)} rows"
    for (gt, gv), (wt, wv) in zip(got, want):
        # Equal at the coarser of the two printed precisions.
        for g, w in ((gt, wt), (gv, wv)):
            assert abs(float(g) - float(w)) <= (step(g) + step(w)) / 2 * 1.0001, \
                f"{output}: host {gt}: {gv}, tool {wt}: {wv}"
print(name, {o: len(w) for o, w in wanted.items()})
PY
done
echo "vamp-simple-host gives pitchshift pitch's rows"

# The offset plugin on speech moved 73 Hz up: its readings every second are
# the rows of pitchshift offset --track 1, its offset for the recording the
# row of pitchshift offset.
espeak-ng -w speech.wav "the quick brown fox jumps over the lazy dog, and then it runs far away" ||
  fail "espeak-ng"
"$program" shift speech.wav mistuned.wav --hz 73 -q || fail "pitchshift shift"
"$program" offset mistuned.wav >offset.csv || fail "pitchshift offset"
"$program" offset mistuned.wav --track 1 >track.csv || fail "pitchshift offset --track"
for o in offset file-offset; do
  vamp-simple-host "pitchshift_vamp:offset:$o" mistuned.wav -o "mistuned.$o.txt" 2>"$o.err" ||
    fail "vamp-simple-host $o: $(cat "$o.err")"
done
python3 <<'PY' || fail "the offset plugin and pitchshift offset differ"
import csv
whole = list(csv.DictReader(open("offset.csv")))
track = [r for r in csv.DictReader(open("track.csv")) if r["offset_hz"] != ""]
readings = [line.partition(":") for line in open("mistuned.offset.txt")]
file_offset = [line.partition(":") for line in open("mistuned.file-offset.txt")]
assert len(whole) == 1 and whole[0]["offset_hz"] != "", whole
assert abs(float(whole[0]["offset_hz"]) - 73) < 5, whole
assert len(file_offset) == 1, file_offset
assert abs(float(file_offset[0][2].split()[0]) - float(whole[0]["offset_hz"])) <= 0.0051
assert len(track) >= 3 and len(readings) == len(track), (len(readings), len(track))
for (t, _, v), r in zip(readings, track):
    assert abs(float(t) - float(r["time_s"])) < 1e-6, (t, r["time_s"])
    assert abs(float(v.split()[0]) - float(r["offset_hz"])) <= 0.0051, (v, r["offset_hz"])
print("offset plugin:", len(readings), "readings")
PY
echo "vamp-simple-host gives pitchshift offset's rows"
