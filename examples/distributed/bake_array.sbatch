#!/bin/bash
# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# Bakes a list of light probes as a Slurm job array: each array task takes
# every Nth probe of the list (N the array's size) and bakes its share in one
# lumibl process, so the rotation table is read and the threads started once
# per task. Results land in OUT/<probe name>/ as with `lumibl bake --jobs`.
#
#   ls /data/skies/*.exr > probes.txt
#   sbatch --array=0-15 bake_array.sbatch probes.txt /data/baked
#
# A task exits non-zero when any of its probes failed (Slurm then marks that
# array element FAILED); its --json summary in OUT/summary-<task>.json names
# them and why. Re-running a failed element rebakes only its own share.
#SBATCH --job-name=lumibl-bake
#SBATCH --cpus-per-task=8
#SBATCH --mem=8G
#SBATCH --time=01:00:00
#SBATCH --output=lumibl-bake-%A_%a.log
set -euo pipefail

list=${1:?usage: sbatch --array=0-K bake_array.sbatch PROBE_LIST OUT}
out=${2:?usage: sbatch --array=0-K bake_array.sbatch PROBE_LIST OUT}
task=${SLURM_ARRAY_TASK_ID:-0}
tasks=${SLURM_ARRAY_TASK_COUNT:-1}
lumibl=${LUMIBL:-lumibl}

# This task's share: lines task, task + tasks, task + 2 tasks, ... (blank
# lines skipped); paths with spaces stay whole.
mapfile -t probes < <(grep -v '^[[:space:]]*$' "$list" | awk -v t="$task" -v n="$tasks" 'NR % n == t % n')
if [[ ${#probes[@]} -eq 0 ]]; then
  echo "task $task: no probe in its share of $list"
  exit 0
fi

mkdir -p "$out"
# Several probes bake as a batch into OUT/<name>/; a share of one probe is a
# single bake, so it is given its folder by name (its summary is then the
# single bake's document).
target=$out
if [[ ${#probes[@]} -eq 1 ]]; then
  name=$(basename "${probes[0]}")
  target=$out/${name%.*}
fi
# Two bakes at a time share the task's CPUs; the library's pool takes the
# CPUs Slurm gave the task (its affinity mask).
"$lumibl" --json bake --jobs 2 -o "$target" -- "${probes[@]}" > "$out/summary-$task.json"
