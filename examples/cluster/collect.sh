#!/usr/bin/env bash
# Gathers the results of many kreno runs, one per folder, into one place:
#   DEST/<folder name>.en1.dat   the energy file of each run
#   DEST/summary.tsv             one line per folder: its exit status and
#                                the number of k-points computed
# usage: collect.sh FOLDER_LIST DEST     (FOLDER_LIST: one folder per line)
# Exit status 0 when every run ended with status 0, 1 otherwise.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: collect.sh FOLDER_LIST DEST" >&2; exit 2; }
list=$1
dest=$2
mkdir -p "$dest"
summary="$dest/summary.tsv"
printf '# folder\tstatus\tkpoints\n' > "$summary"
bad=0
while IFS= read -r dir || [ -n "$dir" ]; do
  [ -n "$dir" ] || continue
  dir=${dir%/}
  name=$(basename "$dir")
  status=$(cat "$dir/kreno.status" 2>/dev/null || echo missing)
  kpoints=0
  [ -f "$dir/en1.dat" ] && cp "$dir/en1.dat" "$dest/$name.en1.dat"
  # The report closes every computed k-point with one such line.
  [ -f "$dir/kreno.out" ] && kpoints=$(grep -c 'END OF ONE POINT' "$dir/kreno.out" || true)
  printf '%s\t%s\t%s\n' "$dir" "$status" "$kpoints" >> "$summary"
  [ "$status" = 0 ] || bad=1
done < "$list"
exit $bad
