#!/bin/sh
# pip install as a Python user does it, without a network: a wheel built
# from a copy of the sources (setuptools and pybind11 of the interpreter,
# no build isolation), installed into a fresh virtual environment that sees
# the system's NumPy, and the README's Python example run from there with
# the output the README shows; an interpreter that lacks a build
# requirement is told which.
#   wheel_install.sh SOURCE_DIR PYTHON WORK_DIR
set -eu
source_dir=$1
python=$2
work=$3
rm -rf "$work"
mkdir -p "$work/source" "$work/elsewhere"
fail() {
  echo "wheel_install: $*" >&2
  exit 1
}
# The sources as a clone has them, without any build tree.
(cd "$source_dir" && tar --exclude=./build --exclude=./.git --exclude='*.egg-info' -cf - .) |
  (cd "$work/source" && tar -xf -)

"$python" -m build --wheel --no-isolation --outdir "$work/wheels" "$work/source" >"$work/build.log" 2>&1 ||
  { tail -30 "$work/build.log" >&2; fail "the wheel does not build"; }
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-index --quiet "$work"/wheels/pitchshift-*.whl ||
  fail "the wheel does not install"

# An interpreter without the wheel package (a venv that does not see the
# system's packages has pip and setuptools alone) is told what it lacks
# before anything is built, not "invalid command 'bdist_wheel'".
"$python" -m venv "$work/bare"
if "$work/bare/bin/pip" install --no-build-isolation --no-index "$work/source" >"$work/bare.log" 2>&1; then
  fail "an interpreter without the wheel package installed the module"
fi
grep -q "cannot build the pitchshift module; it lacks:" "$work/bare.log" &&
  grep -q -- "- the wheel package" "$work/bare.log" ||
  { tail -20 "$work/bare.log" >&2; fail "no word on the missing wheel package"; }
! grep -q "invalid command" "$work/bare.log" || fail "setuptools' own error came first"

# The README's example and the output it shows, as printed there.
# The example is the README's one python block, its output the block
# right after it.
awk '/^```python$/ { block = 1; next } block && /^```/ { block++; next }
     block == 1 { print > "'"$work"'/example.py" }
     block == 3 { print > "'"$work"'/expected.txt" }
     block == 4 { exit }' "$source_dir/README.md"
[ -s "$work/example.py" ] && [ -s "$work/expected.txt" ] || fail "no Python example in the README"
cd "$work/elsewhere"
"$work/venv/bin/python" -c 'import pitchshift, sys; sys.exit(0 if pitchshift.__file__.startswith(sys.prefix) else pitchshift.__file__ + " is not from the virtual environment")'
"$work/venv/bin/python" "$work/example.py" >"$work/got.txt" || fail "the README's example fails"
diff -u "$work/expected.txt" "$work/got.txt" >&2 || fail "the README's example prints something else"
echo "wheel built, installed and the README's example runs"
