#!/usr/bin/env bash
# The programs of the working tree against those of an older commit, built
# the same way beside it: whole-process wall time, medians of RUNS paired
# runs (old, new, old, new, ...), and the ratio old / new of each pair.
#
# Usage: bench/compare.sh [BASE_COMMIT] [RUNS]
#   BASE_COMMIT defaults to 631c126 (the speed issue's reference), RUNS to 7.
#   The base is checked out with `git worktree` under build-bench/ and built
#   there (Release, no tests); the working tree's programs come from build/.
#
# Cases, all as they stood at the base commit:
#   silicon      examples/silicon (80 k-points, the 12-bohr lattice sum; now
#                examples/silicon-12bohr)
#   reo3         examples/reo3 (listed units)
#   si32         a 32-atom silicon cell (2 x 2 x 1 conventional cubes, 128
#                orbitals, gradients off, the 80-point path kreno-deck writes)
#   dos-si24     kreno-dos --mesh 24 24 24 --bonds 2.4 on the silicon deck
# and, on two processors or more, the working tree's kreno-dos on one thread
# against two (old_s is one thread, new_s two):
#   dos-si24-1:2 the same run of kreno-dos
#   slab-1:2     the 200-orbital slab of make_bench_deck.py, --mesh 8 8 1
# Each ratio is printed beside its target.
set -euo pipefail
export LC_ALL=C  # a point in EPOCHREALTIME
base=${1:-631c126}
runs=${2:-7}
root=$(cd "$(dirname "$0")/.." && pwd)
new=$root/build
old=$root/build-bench/base
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -d "$old/src" ]; then
  mkdir -p "$root/build-bench"
  git -C "$root" worktree add --detach "$old" "$base" >/dev/null
fi
git -C "$old" checkout -q --detach "$base"
cmake -S "$old" -B "$old/build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$old/build" -j2 --target kreno kreno-dos kreno-deck >/dev/null
cmake --build "$new" -j2 --target kreno kreno-dos kreno-deck >/dev/null

# The decks, from the base commit.
mkdir -p "$work/silicon" "$work/reo3" "$work/si32" "$work/dos-old" "$work/dos-new"
git -C "$old" show "$base:examples/silicon/kreno.dat" > "$work/silicon/kreno.dat"
git -C "$old" show "$base:examples/reo3/kreno.dat" > "$work/reo3/kreno.dat"
cp "$work/silicon/kreno.dat" "$work/dos-old/kreno.dat"
cp "$work/silicon/kreno.dat" "$work/dos-new/kreno.dat"
python3 - "$work/si32/si32.vasp" <<'EOF'
import sys
a = 5.43
base = [(0, 0, 0), (0, .5, .5), (.5, 0, .5), (.5, .5, 0), (.25, .25, .25), (.25, .75, .75), (.75, .25, .75), (.75, .75, .25)]
pos = [((x + i) / 2, (y + j) / 2, z) for i in range(2) for j in range(2) for (x, y, z) in base]
with open(sys.argv[1], "w") as f:
    f.write("Si32\n1.0\n%.4f 0 0\n0 %.4f 0\n0 0 %.4f\nSi\n%d\nDirect\n" % (2 * a, 2 * a, a, len(pos)))
    f.writelines("%.6f %.6f %.6f\n" % p for p in pos)
EOF
"$old/build/kreno-deck" "$work/si32/si32.vasp" -o "$work/si32/kreno.dat" 2>/dev/null

# One run: wall seconds of the command in folder DIR, to the microsecond
# (bash's EPOCHREALTIME; /usr/bin/time's 10 ms would be a sixth of a
# silicon run).
wall() {
  local dir=$1
  shift
  local t0 t1
  cd "$dir"
  t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  t1=$EPOCHREALTIME
  cd - >/dev/null
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

# Paired runs, the old program in DIR_A and the new one in DIR_B (each
# writes its own files); prints "median_old median_new median_ratio".
pairs() {
  local da=$1 db=$2 a=$3 b=$4
  shift 4
  for _ in $(seq "$runs"); do
    local x y
    x=$(wall "$da" "$a" "$@")
    y=$(wall "$db" "$b" "$@")
    echo "$x $y"
  done | awk '{o[NR]=$1; n[NR]=$2; r[NR]=($2 > 0 ? $1 / $2 : 0)}
    function med(v, k,   i, j, t) { for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t } return v[int((k + 1) / 2)] }
    END { printf "%.4f %.4f %.2f\n", med(o, NR), med(n, NR), med(r, NR) }'
}

# Each ratio beside the speed issue's target for it.
printf "%-12s %10s %10s %8s %8s\n" case old_s new_s old/new target
for c in silicon reo3 si32; do
  mkdir -p "$work/$c-new"
  cp "$work/$c/kreno.dat" "$work/$c-new/"
  read -r o n r < <(pairs "$work/$c" "$work/$c-new" "$old/build/kreno" "$new/kreno")
  case $c in silicon) t=5 ;; reo3) t=3 ;; si32) t=2.5 ;; esac
  printf "%-12s %10s %10s %8s %8s\n" "$c" "$o" "$n" "$r" ">= $t"
done
read -r o n r < <(pairs "$work/dos-old" "$work/dos-new" "$old/build/kreno-dos" "$new/kreno-dos" --deck kreno.dat --mesh 24 24 24 --bonds 2.4 -o out)
printf "%-12s %10s %10s %8s %8s\n" dos-si24 "$o" "$n" "$r" ">= 3"

# kreno-dos of the working tree on one thread against two (old_s: one
# thread, new_s: two), on the silicon deck and on the 200-orbital slab of
# make_bench_deck.py on an 8 x 8 x 1 mesh; meaningful on two processors or more.
if [ "$(nproc)" -ge 2 ]; then
  for t in 1 2; do
    printf '#!/bin/sh\nexec "%s" --threads %s "$@"\n' "$new/kreno-dos" "$t" > "$work/threads-$t"
    chmod +x "$work/threads-$t"
  done
  mkdir -p "$work/slab-1" "$work/slab-2"
  python3 "$root/bench/make_bench_deck.py" > "$work/slab-1/kreno.dat"
  cp "$work/slab-1/kreno.dat" "$work/slab-2/"
  read -r o n r < <(pairs "$work/dos-old" "$work/dos-new" "$work/threads-1" "$work/threads-2" --deck kreno.dat --mesh 24 24 24 --bonds 2.4 -o out)
  printf "%-12s %10s %10s %8s %8s\n" dos-si24-1:2 "$o" "$n" "$r" ">= 1.8"
  read -r o n r < <(pairs "$work/slab-1" "$work/slab-2" "$work/threads-1" "$work/threads-2" --deck kreno.dat --mesh 8 8 1 -o out)
  printf "%-12s %10s %10s %8s %8s\n" slab-1:2 "$o" "$n" "$r" ">= 1.8"
fi
