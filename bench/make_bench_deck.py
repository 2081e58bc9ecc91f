#!/usr/bin/env python3
"""Writes a 200-orbital benchmark deck: 22 transition-metal atoms with s, p
and a double-zeta d shell plus 2 hydrogens in a slab, 8 units and 100
k-points, band gradients on. Usage: make_bench_deck.py > kreno.dat

The slab is 6 Å thick in a cell 20 Å high, so layers do not interact; in the
plane, the units (1,0), (0,1), (1,1) and (1,-1) with their inverses reach all
eight neighbouring cells, and three farther units complete the eight. The
units then hold every interaction within the 12-bohr cut-off and S(k) stays
positive definite.

  make_bench_deck.py --complete   the same slab with the home unit alone and
                                  the switch on the terminator card that
                                  completes the lattice sum
  make_bench_deck.py --silicon [--complete]
                                  diamond-structure silicon (2 atoms, s/p),
                                  100 k-points, home unit alone: truncated
                                  without --complete, 21 translations added
                                  with it"""
import random
import sys

complete = '--complete' in sys.argv[1:]
if '--silicon' in sys.argv[1:]:
    lines = ['   0   0   0   0   0BENCH SILICON       ', '   2',
             '   1    0.00000   0.00000   0.00000',
             '   1    0.25000   0.25000   0.25000', '   0',
             'SI     2', '   3   0     1.38300  -1.27153', '   3   1     1.38300  -0.67619', '   0',
             '   0', '  8.0    0', '   1.75000   1.00000    0', '   0   0   0',
             '   3.84000   3.84000   3.84000  60.00000  60.00000  60.00000',
             '   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0',
             '  99.0   1.0' if complete else '  99.0']
    for i in range(100):  # L to Gamma to X
        t = i / 99
        k = (1 - 2 * t, 1 - 2 * t, 1 - 2 * t) if t <= 0.5 else (2 * t - 1, 0.0, 2 * t - 1)
        lines.append(''.join(('%.5f' % v).rjust(10) for v in k))
    lines += ['       2.0', '   0']
    print('\n'.join(lines))
    sys.exit(0)

RY = 13.6058
rnd = random.Random(20261215)
a, c = 9.0, 20.0
atoms = []
while len(atoms) < 24:
    p = [rnd.random(), rnd.random(), 0.35 + 0.3 * rnd.random()]
    # keep atoms at least 2.0 Å apart, through the in-plane boundaries
    def d2(q):
        dx = [min(abs(p[i] - q[i]), 1 - abs(p[i] - q[i])) * a for i in range(2)]
        return dx[0] ** 2 + dx[1] ** 2 + ((p[2] - q[2]) * c) ** 2
    if all(d2(q) > 4.0 for q in atoms):
        atoms.append(p)

def f(v, w=10):
    return ('%.5f' % v).rjust(w)

lines = ['   0   0   0   0   0BENCH 200 ORBITALS  ', '  24']
for i, p in enumerate(atoms):
    lines.append(('   1' if i < 22 else '   2') + ' ' + ''.join(f(x) for x in p))
lines.append('   0')
lines += ['TI     3',
          '   4   0  ' + f(1.8) + f(-8.97 / RY),
          '   4   1  ' + f(1.5) + f(-5.44 / RY),
          '   3   2  ' + ' ' * 10 + f(-10.81 / RY),
          '   2 ' + f(4.55) + f(0.4206) + f(1.40) + f(0.7839),
          '   0',
          'H      1',
          '   1   0  ' + f(1.3) + f(-13.6 / RY),
          '   0']
lines += ['   0', ' 90.0    0']
lines += [f(1.75) + f(1.0) + '    0', '   0   0   0']
lines += [f(a) + f(a) + f(c) + f(0) + f(0) + f(0)]
units = [(0, 0, 0)] if complete else [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0), (1, -1, 0), (2, 0, 0), (0, 2, 0),
                                     (2, 1, 0)]
for t in units:
    lines.append(''.join(('%.1f' % v).rjust(6) for v in (1, 0, 0, 0, 1, 0, 0, 0, 1) + t))
if complete:
    lines.append('  99.0   1.0')
for i in range(100):
    t = i / 99
    lines.append(f(t) + f(0.5 * t) + f(0.0))
lines += [f(2.0), '   0']
print('\n'.join(lines))
