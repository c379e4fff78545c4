#!/usr/bin/env python3
"""Independent check of the library's decimal results with Python's decimal module.

Reads one case per line from the file named on the command line:
    op mode P S a b result rounded
op is parse, add, sub, mul, div, mod or round (for round, b is the scale);
P and S are the result type; result is the library's text ("NaN" when it
reported NaN), rounded 1 when it reported the rounded flag. Prints every
mismatch and a summary line "cases N mismatches M".
"""
import decimal
import sys
from decimal import Decimal

MODES = [decimal.ROUND_HALF_UP, decimal.ROUND_CEILING, decimal.ROUND_FLOOR,
         decimal.ROUND_UP, decimal.ROUND_DOWN]

exact = decimal.Context(prec=600, rounding=decimal.ROUND_DOWN, Emax=10**6, Emin=-10**6)


def fit(value, p, s, mode):
    """Rounds value at scale s; None when it does not fit p - s integer digits."""
    if value.is_zero():
        return Decimal(0).scaleb(-s, exact), False
    q = value.quantize(Decimal(1).scaleb(-s), rounding=MODES[mode], context=exact)
    if abs(q) >= Decimal(10) ** (p - s):
        return None, False
    rounded = q != value
    if q.is_zero():
        q = abs(q)
    return q, rounded


def text(value, s):
    """The library's text of a value of scale s with flags 0."""
    if s >= 0:
        t = format(value.quantize(Decimal(1).scaleb(-s), context=exact), 'f')
    else:
        t = format(value.to_integral_value(context=exact), 'f')
        if value.is_zero():
            t = '0'
    if t.startswith('-') and Decimal(t).is_zero():
        t = t[1:]
    return t


def main():
    cases = mismatches = 0
    for line in open(sys.argv[1]):
        op, mode, p, s, a, b, result, rounded = line.split()
        mode, p, s, rounded = int(mode), int(p), int(s), rounded == '1'
        cases += 1
        if op == 'round':
            r = int(b)
            q, was_rounded = fit(Decimal(a), p - s + r, r, mode)
            if q is not None:
                q = q.quantize(Decimal(1).scaleb(-s), context=exact)
        else:
            x = Decimal(a)
            y = Decimal(b) if b != '-' else None
            if op == 'parse':
                v = x
            elif op == 'add':
                v = exact.add(x, y)
            elif op == 'sub':
                v = exact.subtract(x, y)
            elif op == 'mul':
                v = exact.multiply(x, y)
            elif op in ('div', 'mod'):
                if y.is_zero():
                    v = None
                elif op == 'div':
                    # Truncated far below the result scale, with a sticky digit
                    # when the quotient does not end there.
                    v = exact.divide(x, y)
                    if exact.multiply(v, y) != x:
                        v = exact.add(v, Decimal(1).scaleb(v.adjusted() - 590) * (1 if v > 0 else -1))
                else:
                    v = exact.remainder(x, y)
            q, was_rounded = (None, False) if v is None else fit(v, p, s, mode)
        want = 'NaN' if q is None else text(q, s)
        want_rounded = was_rounded if q is not None else rounded
        if want != result or want_rounded != rounded:
            mismatches += 1
            if mismatches <= 20:
                print('mismatch:', line.strip(), 'expected', want, int(want_rounded))
    print('cases', cases, 'mismatches', mismatches)
    return 0


if __name__ == '__main__':
    sys.exit(main())
