#!/usr/bin/env bash
# Makes the fuzz harnesses' seeds in SEEDS (one folder a harness, named after it) with the ffmpeg
# and ffprobe on PATH: real segments, playlists and ffmpeg output of every kind the check meets,
# command lines, names and a private folder's record. tools/setup fuzz calls it.
#   tests/fuzz/make_seeds.sh SEEDS
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: tests/fuzz/make_seeds.sh SEEDS" >&2
    exit 2
fi
seeds=$1
# Made again when the kinds below change.
if [ ! -f "$seeds/.made-3" ]; then
    rm -rf "$seeds"
    mkdir -p "$seeds"/{fuzz_ts_segment,fuzz_playlist,fuzz_ffmpeg_output,fuzz_source_probe}
    # Real segments of every kind the check meets, and the playlist and the output
    # ffmpeg writes while cutting them.
    src=(-f lavfi -i testsrc=size=96x64:rate=25:duration=1 -f lavfi -i sine=duration=1)
    for kind in "h264:-c:v libx264 -pix_fmt yuv420p -c:a aac" \
        "hevc:-c:v libx265 -c:a aac" "ac3:-c:v libx264 -c:a ac3" \
        "mpeg2:-c:v mpeg2video -pix_fmt yuv422p -c:a mp2" \
        "audio:-vn -c:a aac" "b-frames:-c:v libx264 -bf 3 -c:a aac" \
        "h264-10:-c:v libx264 -pix_fmt yuv420p10le -c:a libmp3lame" \
        "hevc-10:-c:v libx265 -pix_fmt yuv422p10le -c:a eac3" \
        "mpeg1:-c:v mpeg1video -c:a mp2 -ac 1" "pcm:-c:v libx264 -c:a pcm_s16le" \
        "dts:-c:v libx264 -c:a dca -strict -2"; do
        name=${kind%%:*}
        # shellcheck disable=SC2086
        ffmpeg -nostdin -v info -y "${src[@]}" ${kind#*:} -shortest -f hls -hls_time 0.5 \
            -hls_segment_filename "$seeds/$name-%d.ts" "$seeds/$name.m3u8" \
            2>"$seeds/fuzz_ffmpeg_output/$name.txt" || true
        mv "$seeds/$name".m3u8 "$seeds/fuzz_playlist/" 2>/dev/null || true
        for ts in "$seeds/$name"-*.ts; do
            [ -f "$ts" ] && mv "$ts" "$seeds/fuzz_ts_segment/"
        done
    done
    # Bare streams for the parameter-set and frame-header readers the harness calls
    # directly.
    for kind in "h264|-an -c:v libx264|h264" \
        "h264-444|-an -c:v libx264 -pix_fmt yuv444p10le|h264" \
        "hevc|-an -c:v libx265 -pix_fmt yuv420p10le|hevc" \
        "adts|-vn -c:a aac -profile:a aac_main|adts" "mp2|-vn -c:a mp2|mp2" \
        "mp3|-vn -c:a libmp3lame|mp3" "ac3|-vn -c:a ac3|ac3" "eac3|-vn -c:a eac3|eac3" \
        "dts|-vn -c:a dca -strict -2|dts"; do
        IFS='|' read -r name codec format <<<"$kind"
        # shellcheck disable=SC2086
        ffmpeg -nostdin -v error -y "${src[@]}" $codec -t 0.2 -x265-params log-level=error \
            -f "$format" "$seeds/fuzz_ts_segment/bare-$name" || true
    done
    # What ffprobe says of sources, for the source probe's reader.
    for ts in "$seeds"/fuzz_ts_segment/*-0.ts; do
        ffprobe -v error -show_streams -show_format -of json "$ts" \
            >"$seeds/fuzz_source_probe/$(basename "$ts").json" || true
    done
    touch "$seeds/.made-3"
fi
# Command lines as scripts write them (words separated by NUL), and names as file
# systems give them (UTF-16, separated by a zero unit).
mkdir -p "$seeds"/{fuzz_arguments,fuzz_json_report}
printf -- '-t\0\x34\0--json\0-o\0out\0a.mp4\0b c.mkv' >"$seeds/fuzz_arguments/slice"
printf -- 'check\0--json\0-t\0\x32\0out/playlist.m3u8' >"$seeds/fuzz_arguments/check"
printf -- '--copy\0--random\0-j\0\x33\0--\0-dash.mp4' >"$seeds/fuzz_arguments/operands"
printf '%s\0%s\0%s\0%s' 'clip_00000.ts' '第 3 讲 "a\b".ts' 'x%d.ts' $'\xef\xbb\xbfbom.ts' |
    iconv -f UTF-8 -t UTF-16LE \
    >"$seeds/fuzz_json_report/names"
# A private folder's record as a job writes it, after the byte that says what else the
# folder holds.
mkdir -p "$seeds/fuzz_recovery"
printf '\001simple-slicer private folder 1\nc\nts\np.m3u8\nc\nts\np.m3u8\n' \
    >"$seeds/fuzz_recovery/record"
printf '\001simple-slicer private folder 1\n%%E7%%89%%87\nts\nx.m3u8\nslice\nts\nx.m3u8\n' \
    >"$seeds/fuzz_recovery/escaped"
