#!/bin/bash
# A Slurm job array that converts the files named in a list, one per task: task N converts the
# file on line N into OUTDIR under the same name, answering the 16-bit question with y. The task
# ends with the program's status, so a failed conversion is a FAILED task. Submit it from the folder
# that holds the list, with one task per line:
#
#   mkdir -p out && sbatch --array=1-$(wc -l <list.txt) zorcvt-array.sbatch list.txt out
#
#SBATCH --job-name=zorcvt
#SBATCH --output=zorcvt-%A_%a.log
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=256M
#SBATCH --time=00:30:00
set -u
list=${1:?usage: sbatch --array=1-N zorcvt-array.sbatch LIST OUTDIR}
outdir=${2:?usage: sbatch --array=1-N zorcvt-array.sbatch LIST OUTDIR}
input=$(sed -n "${SLURM_ARRAY_TASK_ID:?not a task of a job array}p" "$list")
if [ -z "$input" ]; then
  echo "zorcvt-array: $list has no line $SLURM_ARRAY_TASK_ID" >&2
  exit 2
fi
echo y | ZORCVT "$input" "$outdir/${input##*/}"
