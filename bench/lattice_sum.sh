#!/usr/bin/env bash
# The converged lattice sum against the 12-bohr sum: whole-process wall and
# user time (medians) and peak memory of kreno on silicon (100 k-points) and
# rock-salt NaCl (the 8-atom cube of the file, which kreno-deck reduces to
# its 2-atom primitive cell; 80 k-points), with the units and atom
# pairs the report counts.
#
# Usage: bench/lattice_sum.sh BUILD_DIR [RUNS]
#   BUILD_DIR holds kreno and kreno-deck; RUNS (default 7) runs per figure.
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-7}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/nacl.vasp" <<'POSCAR'
NaCl rock salt
1.0
5.69 0 0
0 5.69 0
0 0 5.69
Na Cl
4 4
Direct
0 0 0
0 0.5 0.5
0.5 0 0.5
0.5 0.5 0
0.5 0.5 0.5
0.5 0 0
0 0.5 0
0 0 0.5
POSCAR

# median of RUNS runs: "wall user maxrss_kb"
measure() {
  local dir=$1
  for _ in $(seq "$runs"); do
    (cd "$dir" && /usr/bin/time -f "%e %U %M" -o "$work/t" "$build/kreno" >/dev/null 2>&1) || true
    tail -1 "$work/t"
  done | sort -n | awk -v n="$runs" '{w[NR]=$1; u[NR]=$2; m[NR]=$3} END {k=int((n+1)/2); printf "%.3f %.3f %d\n", w[k], u[k], m[k]}'
}

printf "%-8s %-10s %6s %7s %8s %8s %9s\n" deck sum units pairs wall_s user_s peak_MB
for case in "silicon $here/../examples/structures/si.vasp 100" "nacl $work/nacl.vasp 80"; do
  set -- $case
  for mode in converged 12-bohr; do
    dir="$work/$1-$mode"
    mkdir -p "$dir"
    opt=""
    [ "$mode" = 12-bohr ] && opt="--cutoff-12"
    "$build/kreno-deck" "$2" --total "$3" $opt -o "$dir/kreno.dat" 2>/dev/null
    (cd "$dir" && "$build/kreno" >/dev/null 2>&1) || true
    units=$(grep -o 'NUNIT= *[0-9]*' "$dir/kreno.out" | head -1 | tr -dc '0-9')
    pairs=$(grep -o '[0-9]* ATOM PAIRS' "$dir/kreno.out" | tr -dc '0-9' || true)
    read -r wall user rss < <(measure "$dir")
    printf "%-8s %-10s %6s %7s %8s %8s %9.1f\n" "$1" "$mode" "$units" "${pairs:--}" "$wall" "$user" "$(echo "$rss / 1024" | bc -l)"
  done
done
