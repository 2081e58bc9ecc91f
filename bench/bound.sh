#!/usr/bin/env bash
# kreno against the lower bound of its band loop on the 200-orbital, 8-unit,
# 100-k-point deck (gradients on): whole-process wall times, kreno and the
# bound (bench_bound: OpenBLAS zhegvd with vectors, the Bloch sums and a BLAS-3
# band gradient) taken in turn, on one processor and on two, with the median
# of each and the ratio kreno / bound.
#
#   bench/bound.sh [build-dir] [runs]      (default: build, 5 runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-5}
for t in kreno bench_bound; do
  [ -x "$build/$t" ] || { echo "bound.sh: $build/$t missing (cmake --build $build --target kreno bench_bound)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_bench_deck.py" > "$work/kreno.dat"

# Wall seconds of one run of "$@" in the deck's folder. A run that fails is
# repeated (at most 20 times) and counted: Debian's OpenBLAS 0.3.21 crashes now
# and then inside its threaded zgemv (SkylakeX kernel) on two processors.
wall() {
  local t0 t1 try
  for try in $(seq 20); do
    t0=$(date +%s.%N)
    if (cd "$work" && "$@" >/dev/null 2>&1); then
      t1=$(date +%s.%N)
      awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
      return
    fi
    echo "bound.sh: $* failed; repeated" >&2
  done
  echo "bound.sh: $* failed 20 times" >&2
  exit 1
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

cpus=$(nproc)
printf '%-12s %10s %10s %8s\n' processors kreno bound ratio
for cpu in 0 0,1; do
  n=$(( $(tr -cd , <<<"$cpu" | wc -c) + 1 ))
  [ "$n" -le "$cpus" ] || continue
  k=() b=()
  wall taskset -c "$cpu" "$build/kreno" >/dev/null  # warm-up
  for ((r = 0; r < runs; r++)); do
    k+=("$(wall taskset -c "$cpu" "$build/kreno")")
    b+=("$(wall taskset -c "$cpu" "$build/bench_bound")")
  done
  mk=$(printf '%s\n' "${k[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  printf '%-12s %9.2fs %9.2fs %8.2f\n' "$n" "$mk" "$mb" "$(awk -v a="$mk" -v b="$mb" 'BEGIN {print a / b}')"
done
