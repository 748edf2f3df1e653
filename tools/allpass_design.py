#!/usr/bin/env python3
"""The recording shifter's allpass pair, designed from its two parameters.

The pair is an elliptic half-band filter written as two allpass branches,
H(z) = (A0(z^2) + z^-1 A1(z^2)) / 2, moved by a quarter of the rate (z^-2
becomes -z^-2), so that the branches' phases differ by 90 degrees. Each
section is (a - z^-2) / (1 - a z^-2); with the coefficients in increasing
order, the even-numbered ones form branch 0 and the odd-numbered ones
branch 1, fed one sample later. The other sideband's level below the
wanted tone, tan(e / 2) for a phase error e, equals the half-band filter's
stopband ripple, and its band runs from about half the transition width
to half the rate less that.

The coefficients come from the elliptic functions of the half-band
modulus k = tan^2(pi (1 - 2 t) / 4), t the transition width as a fraction
of the rate: with q the nome of k (mpmath.qfrom) and N = 2 n + 1 for n
coefficients, coefficient i (1-based) is (1 - x) / (1 + x) with

  w = q^(1/4) sum_m (-1)^m q^(m (m + 1)) sin((2 m + 1) i pi / N)
      / (1/2 + sum_{m >= 1} (-1)^m q^(m^2) cos(2 m i pi / N)),
  x = sqrt((1 - w^2 k) (1 - w^2 / k)) / (1 + w^2).

Everything is computed with 256-bit mpmath numbers and each coefficient
rounded to the nearest double once, so the table is the same on any
machine.

  allpass_design.py                 prints the table (C++ hex literals)
  allpass_design.py --check FILE    exits 0 when FILE's table (the hex
                                    literals of `allpass[...] = {...}`)
                                    holds these bits, 1 otherwise
  allpass_design.py --response      prints the suppression and the group
                                    delay at a few frequencies and rates
"""

import re
import sys

import mpmath as mp
from mpmath.libmp import to_float

# The design the shifter runs: 20 coefficients (10 sections a branch) and a
# transition of 0.0004 of the rate, which puts the other sideband at least
# 100 dB down from 0.0002 to 0.4998 of the rate.
COEFFICIENTS = 20
TRANSITION = mp.mpf(4) / 10000

mp.mp.prec = 256


def design(count, transition):
    """The coefficients, increasing, as mpmath numbers."""
    k = mp.tan((1 - 2 * transition) * mp.pi / 4) ** 2
    q = mp.qfrom(m=k * k)
    order = 2 * count + 1
    small = mp.mpf(2) ** -300
    result = []
    for i in range(1, count + 1):
        num = mp.mpf(0)
        m = 0
        while True:
            power = q ** (m * (m + 1))
            num += (-1) ** m * power * mp.sin((2 * m + 1) * i * mp.pi / order)
            m += 1
            if power < small:
                break
        num *= q ** (mp.mpf(1) / 4)
        den = mp.mpf(1) / 2
        m = 1
        while True:
            power = q ** (m * m)
            den += (-1) ** m * power * mp.cos(2 * m * i * mp.pi / order)
            m += 1
            if power < small:
                break
        w2 = (num / den) ** 2
        x = mp.sqrt((1 - w2 * k) * (1 - w2 / k)) / (1 + w2)
        result.append((1 - x) / (1 + x))
    return result


def nearest_double(value):
    return to_float(value._mpf_, rnd="n")


def table():
    return [nearest_double(a) for a in design(COEFFICIENTS, TRANSITION)]


def response(coefficients, f):
    """Suppression of the other sideband (dB) and the group delay of branch
    1 (samples) at f cycles per sample, in mpmath arithmetic."""
    w = 2 * mp.pi * f
    z2 = mp.expj(-2 * w)
    a0 = mp.mpc(1)
    a1 = mp.expj(-w)
    delay = mp.mpf(1)
    for i, a in enumerate(coefficients):
        h = (a - z2) / (1 - a * z2)
        if i % 2 == 0:
            a0 *= h
        else:
            a1 *= h
            delay += 2 * (1 - a * a) / (1 - 2 * a * mp.cos(2 * w) + a * a)
    error = abs(mp.arg(a0 / a1)) - mp.pi / 2
    return 20 * mp.log10(abs(mp.tan(error / 2))), delay


def main(argv):
    coefficients = table()
    hexes = [float.hex(a) for a in coefficients]
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], encoding="utf-8") as f:
            text = f.read()
        found = re.search(r"allpass\[[^\]]*\]\s*=\s*\{([^}]*)\}", text)
        if found is None:
            print(f"allpass_design: no table in {argv[2]}", file=sys.stderr)
            return 1
        held = re.findall(r"0x[0-9a-fA-F.]+p[-+]?\d+", found.group(1))
        if [float.fromhex(h) for h in held] != coefficients:
            print(f"allpass_design: {argv[2]}'s table differs from the design:", file=sys.stderr)
            for i in range(max(len(held), len(hexes))):
                want = hexes[i] if i < len(hexes) else "-"
                got = held[i] if i < len(held) else "-"
                mark = "" if want == got else "  <- differs"
                print(f"  {i:2d} {got:24s} {want}{mark}", file=sys.stderr)
            return 1
        print(f"allpass_design: {argv[2]} holds the design's {len(hexes)} coefficients")
        return 0
    if len(argv) == 2 and argv[1] == "--response":
        print("rate     Hz        suppression dB  group delay (samples)")
        for rate in (16000, 44100, 48000, 96000):
            for hz in (20, 40, 1000, 0.45 * rate):
                s, d = response(coefficients, mp.mpf(hz) / rate)
                print(f"{rate:6d} {hz:9.1f}  {float(-s):14.1f}  {float(d):10.1f}")
        return 0
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    for i in range(0, len(hexes), 4):
        print("    " + " ".join(h + "," for h in hexes[i : i + 4]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
