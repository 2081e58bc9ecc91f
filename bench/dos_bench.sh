#!/usr/bin/env bash
# kreno-dos against kreno: whole-process times on one and two processors, and
# the cost of a mesh point against kreno's cost of a k-point on the same deck.
#
# Usage: bench/dos_bench.sh BUILD_DIR [RUNS]
#   BUILD_DIR holds kreno and kreno-dos; RUNS (default 3) runs per figure, the
#   median is printed. Decks: the 200-orbital slab of make_bench_deck.py on an
#   8 x 8 x 1 mesh, and, when examples/silicon exists, silicon with the
#   lattice-sum option on 24 x 24 x 24.
#
# A point's cost is (T(many points) - T(two points)) / (points - 2) of user
# time, so the reading of the deck and the real-space matrices drop out.
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# median of RUNS whole-process runs: prints "wall user". With REPS set, one
# run is REPS runs of the command in a row and the figures are per run (for
# commands shorter than the clock's 10 ms resolution).
measure() {
  local cpus=$1 dir=$2 reps=${REPS:-1}
  shift 2
  for _ in $(seq "$runs"); do
    (cd "$dir" && /usr/bin/time -f "%e %U" -o "$work/t" taskset -c "$cpus" \
      sh -c 'i=0; while [ $i -lt '"$reps"' ]; do "$@" >/dev/null 2>&1 || exit 1; i=$((i+1)); done' sh "$@") || true
    tail -1 "$work/t"
  done | sort -n | awk -v n="$runs" -v r="$reps" '{w[NR]=$1; u[NR]=$2} END {m=int((n+1)/2); printf "%.4f %.4f\n", w[m] / r, u[m] / r}'
}

row() { printf '%-34s %-6s %9s %9s\n' "$@"; }
row "case" "cpus" "wall_s" "user_s"

# kreno on 100 and on 2 k-points of the deck's job 1 (cards from kreno-kpath),
# kreno-dos on the mesh and on a 2 x 1 x 1 mesh (2 points).
bench_deck() {
  local name=$1 deck=$2 mesh=$3 reps=${4:-1}
  mkdir -p "$work/$name" "$work/$name-2"
  "$build/kreno-kpath" --deck "$deck" --path "G 0 0 0, X 1 0.5 0" --per-segment 99 --whole-deck -o "$work/$name/kreno.dat"
  "$build/kreno-kpath" --deck "$deck" --path "G 0 0 0, X 1 0.5 0" --per-segment 1 --whole-deck -o "$work/$name-2/kreno.dat"
  local k2 kn d2 dn
  for cpus in 0 0,1; do
    kn=$(measure $cpus "$work/$name" "$build/kreno")
    row "$name kreno (100 k-points)" "$cpus" $kn
    dn=$(measure $cpus "$work/$name" "$build/kreno-dos" --mesh $mesh -o out)
    row "$name kreno-dos --mesh $mesh" "$cpus" $dn
  done
  k2=$(REPS=$reps measure 0 "$work/$name-2" "$build/kreno")
  kn=$(REPS=$reps measure 0 "$work/$name" "$build/kreno")
  d2=$(measure 0 "$work/$name" "$build/kreno-dos" --mesh 2 1 1 -o two)
  dn=$(measure 0 "$work/$name" "$build/kreno-dos" --mesh $mesh -o out)
  local points
  points=$(sed -n 's/^# mesh: .*, \([0-9]*\) irreducible.*/\1/p' "$work/$name/out.dos")
  awk -v k2="${k2#* }" -v kn="${kn#* }" -v d2="${d2#* }" -v dn="${dn#* }" -v nd="$points" -v name="$name" \
    'BEGIN {pk=(kn-k2)/98; pd=(dn-d2)/(nd-2);
            printf "%s: user time per point on one processor: kreno %.6f s, kreno-dos %.6f s (%d points), ratio %.3f\n", name, pk, pd, nd, pd/pk}'
}

python3 "$here/make_bench_deck.py" > "$work/slab.dat"
bench_deck slab "$work/slab.dat" "8 8 1"
if [ -f "$here/../examples/silicon/kreno.dat" ]; then
  bench_deck silicon "$here/../examples/silicon/kreno.dat" "24 24 24" 30
fi
