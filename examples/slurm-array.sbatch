#!/bin/sh
# One task a video: task N slices line N of videos.txt into out/NAME/ and writes its JSON
# document to out/NAME.json. Submit it from the folder that holds videos.txt:
#   mkdir -p out && sbatch --array=1-$(wc -l <videos.txt) slurm-array.sbatch
# A task preempted or requeued (`scontrol requeue`) is ended by SIGTERM and runs again from the
# start; one that exits 2 (the video or a setting refused) is not worth running again.
#SBATCH --job-name=slice
#SBATCH --requeue
#SBATCH --cpus-per-task=1
#SBATCH --output=out/slurm-%A_%a.log
set -eu
video=$(sed -n "${SLURM_ARRAY_TASK_ID}p" videos.txt)
if [ -z "$video" ]; then
    echo "videos.txt has no line $SLURM_ARRAY_TASK_ID (the array starts at 1)" >&2
    exit 2
fi
stem=$(basename "$video")
stem=${stem%.*}
# exec: the program itself gets Slurm's SIGTERM, and its exit code is the task's.
exec simple_slicer_cli -q --json -o "out/$stem" "$video" >"out/$stem.json"
