#!/usr/bin/env bash
# The README's GNU parallel recipe, run as it is written there, on clips made with ffmpeg.
#   tests/cli/parallel_recipe.sh SIMPLE_SLICER_CLI FFMPEG
# Skipped (exit 77) where GNU parallel is not installed.
set -euo pipefail
export LC_ALL=C.UTF-8
command -v parallel >/dev/null || { echo "SKIP: GNU parallel is not installed"; exit 77; }
cli=$(realpath "$1") ffmpeg=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/videos"
ln -s "$cli" "$work/bin/simple_slicer_cli"
export PATH="$work/bin:$PATH"
# Says nothing of citing it, as it does on a first use.
export PARALLEL=--will-cite
for name in lecture01 lecture02 "lecture 03"; do
    "$ffmpeg" -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=4 \
        -f lavfi -i sine=duration=4 -c:v libx264 -preset ultrafast -c:a aac -shortest \
        "$work/videos/$name.mp4"
done
cd "$work"

# --- the recipe ---------------------------------------------------------------------------
parallel -j2 simple_slicer_cli -q --json -o out/{/.} {} ::: videos/*.mp4 > results.jsonl
# -----------------------------------------------------------------------------------------

[ "$(wc -l <results.jsonl)" -eq 3 ] || fail "results.jsonl should hold 3 lines: $(cat results.jsonl)"
[ "$(grep -c '"ok":true' results.jsonl)" -eq 3 ] || fail "not every job succeeded: $(cat results.jsonl)"
for name in lecture01 lecture02 "lecture 03"; do
    [ -f "out/$name/playlist.m3u8" ] || fail "no out/$name/playlist.m3u8"
    [ "$(ls "out/$name"/*.ts | wc -l)" -eq 2 ] || fail "out/$name holds $(ls "out/$name")"
done

# A video that cannot be sliced fails its job alone; the job log says which, by its exit code.
echo "not a video" >videos/broken.mp4
set +e
parallel -j2 --joblog jobs.tsv simple_slicer_cli -q --json -o out/{/.} {} ::: videos/*.mp4 \
    >results.jsonl 2>said.txt
status=$?
set -e
[ "$status" -eq 1 ] || fail "parallel should report one failed job, not $status: $(cat said.txt)"
awk -F'\t' 'NR > 1 && ($7 != ($9 ~ /broken/ ? 1 : 0)) { exit 1 }' jobs.tsv ||
    fail "the job log has other exit codes: $(cat jobs.tsv)"
grep -q '失败：ffmpeg 退出码' said.txt || fail "the failure was not said: $(cat said.txt)"
echo "PASS: the GNU parallel recipe"
