#!/usr/bin/env bash
# Slurm job array: one kreno run per folder. Each folder holds its own
# kreno.dat and receives kreno.out, en1.dat and kreno.status (the exit status).
#
#   ls -d runs/*/ > folders.txt
#   sbatch --array=1-$(wc -l < folders.txt) examples/cluster/kreno-array.sbatch
#   bash examples/cluster/collect.sh folders.txt collected
#
# kreno computes on every processor its task may use, so --cpus-per-task is
# the number of threads of one run. Throttle with --array=1-500%50.
#SBATCH --job-name=kreno
#SBATCH --cpus-per-task=2
#SBATCH --time=01:00:00
#SBATCH --output=kreno-%A_%a.log
set -euo pipefail

list=${FOLDERS:-folders.txt}
task=${SLURM_ARRAY_TASK_ID:?"run as a job array (sbatch --array=1-N), or set SLURM_ARRAY_TASK_ID"}
dir=$(sed -n "${task}p" "$list")
[ -n "$dir" ] || { echo "kreno-array: line $task of $list is empty or missing" >&2; exit 2; }
cd "$dir"
rc=0
"${KRENO:-kreno}" || rc=$?
echo "$rc" > kreno.status
exit "$rc"
