#!/bin/sh
# Slices videos/*.mp4 on the machines listed in nodes.txt (one parallel sshlogin a line, such as
# 2/alice@node1) and brings each video's folder back into out/, one JSON document a line into
# results.jsonl. Exits non-zero when a video failed or did not come back.
#   parallel-ssh.sh          the whole run
#   parallel-ssh.sh --retry  again only those, adding to out/ and results.jsonl
set -eu
# parallel quotes --return's folder for the remote shell that rsync before 3.2.4 went through;
# a newer rsync then finds no folder whose name has a space, a quote or non-ASCII in it.
export RSYNC_OLD_ARGS=1
if [ "${1-}" = --retry ]; then
    # What failed or never ran, what did not come back (parallel counts a job as done when its
    # --return found nothing to copy; the check reads nothing there) and what holds a private
    # folder (a killed try sent it back, and the next try's files went beside it).
    cp jobs.tsv last.tsv
    {
        parallel --resume-failed --joblog last.tsv echo {} :::: videos.txt
        parallel '{ simple_slicer_cli check out/{/.} >/dev/null 2>&1 || [ $? -eq 1 ]; } &&
            ! ls -d out/{/.}/.slicer-* >/dev/null 2>&1 || echo {}' :::: videos.txt
    } | sort -u >again.txt
    mv again.txt videos.txt
    rm last.tsv
    # --return only adds files: what a failed job sent back would stay beside the new output.
    parallel rm -rf out/{/.} :::: videos.txt
else
    printf '%s\n' videos/*.mp4 >videos.txt
    : >results.jsonl
fi
# A job whose node is lost (sshd gone, link down: the keepalives notice in 10 s) runs again on
# another node instead of failing.
parallel --sshloginfile nodes.txt --retries 2 \
    --ssh 'ssh -o ConnectTimeout=10 -o ServerAliveInterval=5 -o ServerAliveCountMax=2' \
    --workdir ... --transferfile {} --return out/{/.} --cleanup --joblog jobs.tsv \
    simple_slicer_cli -q --json -o out/{/.} {} :::: videos.txt >>results.jsonl
# The check can read nothing (exit 2) in a folder that did not come back; warnings (exit 1) are
# only advice.
parallel 'simple_slicer_cli check out/{/.} >/dev/null 2>&1 || [ $? -eq 1 ]' :::: videos.txt
