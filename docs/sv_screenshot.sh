#!/usr/bin/env bash
# The guide's Sonic Visualiser picture: an espeak-ng sentence opened in
# Sonic Visualiser under Xvfb, a melodic-range spectrogram added, the
# plugin's pitch output run on it as a layer over the spectrogram, and the
# screen captured with ImageMagick's import.
#   docs/sv_screenshot.sh [VAMP_DIR [OUT.png]]
# VAMP_DIR holds pitchshift_vamp.so (default: build/default/vamp/plugins);
# OUT.png defaults to docs/sv_contour.png. Needs Debian's sonic-visualiser,
# xvfb, imagemagick and espeak-ng.
#
# Sonic Visualiser is driven by a script of its OSC commands
# (--osc-script): /open, /add, /transform, /zoom, /jump. It runs with a
# settings folder of its own (XDG_CONFIG_HOME), so the user's settings are
# neither read nor changed, and with its network use declined up front, so
# no welcome dialog waits for an answer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vamp_dir=$(realpath "${1:-$here/../build/default/vamp/plugins}")
out=$(realpath -m "${2:-$here/sv_contour.png}")
[ -f "$vamp_dir/pitchshift_vamp.so" ] || { echo "no pitchshift_vamp.so in $vamp_dir" >&2; exit 1; }
for tool in sonic-visualiser Xvfb import espeak-ng; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
xvfb_pid=
sv_pid=
finish() {
  [ -n "$sv_pid" ] && kill "$sv_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

espeak-ng -w "$work/speech.wav" "A quick look at the pitch of a sentence, drawn over its spectrogram."
version=$(sonic-visualiser --version 2>&1 | grep -o '^[0-9][0-9.]*' | head -1 || true)
[ -n "$version" ] || { echo "sonic-visualiser --version printed no version" >&2; exit 1; }
mkdir -p "$work/config/sonic-visualiser"
cat >"$work/config/sonic-visualiser/Sonic Visualiser.conf" <<CONF
[Preferences]
network-permission-$version=false
run-vamp-plugins-in-process=true
CONF
cat >"$work/script.txt" <<OSC
/resize 1280 800
1
/open $work/speech.wav
3
/add melodicrange
2
/transform vamp:pitchshift_vamp:contour:pitch
5
/zoom 110
1
/jump 1.9
2
OSC

# A display of its own: Xvfb picks a free number and writes it to fd 3.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
exec 3>&-
display=":$(cat "$work/display")"
DISPLAY=$display XDG_CONFIG_HOME=$work/config VAMP_PATH=$vamp_dir \
  sonic-visualiser --no-audio --no-splash --osc-script "$work/script.txt" >"$work/sv.log" 2>&1 &
sv_pid=$!
for _ in $(seq 120); do
  grep -q 'OSCScript: .*finished' "$work/sv.log" && break
  kill -0 "$sv_pid" 2>/dev/null || break
  sleep 0.5
done
grep -q 'OSCScript: .*finished' "$work/sv.log" || { cat "$work/sv.log" >&2; echo "the script did not finish" >&2; exit 1; }
if grep -q 'Transform failed' "$work/sv.log"; then
  cat "$work/sv.log" >&2
  echo "the plugin's transform failed" >&2
  exit 1
fi
sleep 1
DISPLAY=$display import -window root "$out"
echo "wrote $out"
