#!/bin/bash
# A Slurm job array that converts the files named in a list, one per task: task N converts the
# file on line N into OUTDIR under the same name, answering the 16-bit question with y. Each task
# has a log of its own, zorcvt-JOB_N.log, whose first line names the input; the task ends with the
# program's status, so a failed conversion is a FAILED task. Copy this file into the folder that
# holds the list and submit it from there, with one task per line:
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
if [ $# -ne 2 ]; then
  echo "usage: sbatch --array=1-N zorcvt-array.sbatch LIST OUTDIR" >&2
  exit 2
fi
list=$1 outdir=$2
if [ -z "${SLURM_ARRAY_TASK_ID-}" ]; then
  echo "zorcvt-array: not a task of a job array (SLURM_ARRAY_TASK_ID is not set):" \
       "submit it with sbatch --array=1-N zorcvt-array.sbatch $list $outdir" >&2
  exit 2
fi
input=$(sed -n "${SLURM_ARRAY_TASK_ID}p" "$list") || exit 2
if [ -z "$input" ]; then
  echo "zorcvt-array: $list has no line $SLURM_ARRAY_TASK_ID" >&2
  exit 2
fi
echo "zorcvt-array: task $SLURM_ARRAY_TASK_ID converts $input" >&2
ZORCVT -y "$input" "$outdir/${input##*/}"
