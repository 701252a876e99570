#!/usr/bin/env bash
# examples/parallel-ssh.sh, run as the README prints it, across three nodes made on this machine:
# network namespaces on a bridge, each with its own sshd, host key and home (so --transferfile
# and --return really copy), and a head namespace that runs parallel. No address outside these
# namespaces is ever used. Then the faults: a node's sshd killed mid-run, a node's link down for
# a minute, one job SIGKILLed on its node followed by the retry line.
#   tests/cluster/parallel_ssh.sh SIMPLE_SLICER_CLI [FIGURES_FILE]
# Needs root, GNU parallel, openssh-server, rsync, ffmpeg and iproute2.
set -euo pipefail
export LC_ALL=C.UTF-8 PARALLEL=--will-cite
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cli=$(realpath "$1")
figures=${2:-}
recipe=$top/examples/parallel-ssh.sh

fail() {
    echo "FAIL: $*" >&2
    if [ -f "$work/run/jobs.tsv" ]; then
        echo "--- jobs.tsv" >&2
        cut -f 1-8 "$work/run/jobs.tsv" >&2
    fi
    exit 1
}
say() { echo "parallel_ssh: $*"; }

work=$(mktemp -d /tmp/slicer-parallel.XXXXXX)
tag=s31$$
head_ns=${tag}h
nodes=(1 2 3)
declare -A sshd_pid
made_run_sshd=
# Everything this test started is ended by its pid and every namespace it made is removed, on
# success and failure alike.
cleanup() {
    set +e
    for n in "${!sshd_pid[@]}"; do
        kill "${sshd_pid[$n]}" 2>/dev/null
    done
    for n in "${nodes[@]}"; do
        # What is left in a node's namespace are the sessions of the sshd started there.
        for p in $(ip netns pids "${tag}n$n" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
        ip netns del "${tag}n$n" 2>/dev/null
    done
    for p in $(ip netns pids "$head_ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
    ip netns del "$head_ns" 2>/dev/null
    [ -n "$made_run_sshd" ] && rmdir /run/sshd 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# --- the nodes --------------------------------------------------------------------------------
mkdir -p "$work/bin" "$work/head/.ssh" "$work/run/videos"
ln -s "$cli" "$work/bin/simple_slicer_cli"
# The head runs the check on what came back.
export PATH="$work/bin:$PATH"
if [ ! -d /run/sshd ]; then
    mkdir -m 755 /run/sshd
    made_run_sshd=1
fi
ip netns add "$head_ns"
ip -n "$head_ns" link set lo up
ip -n "$head_ns" link add br0 type bridge
ip -n "$head_ns" addr add 10.231.0.1/24 dev br0
ip -n "$head_ns" link set br0 up
ssh-keygen -q -t ed25519 -N '' -C slicer-test -f "$work/head/.ssh/id_ed25519"
for n in "${nodes[@]}"; do
    ns=${tag}n$n home=$work/node$n
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$head_ns" link add "n$n" type veth peer name eth0 netns "$ns"
    ip -n "$head_ns" link set "n$n" master br0 up
    ip -n "$ns" addr add "10.231.0.1$n/24" dev eth0
    ip -n "$ns" link set eth0 up
    mkdir -p "$home/.ssh"
    cp "$work/head/.ssh/id_ed25519.pub" "$home/.ssh/authorized_keys"
    # The node's programs: the one under test and Debian's (ffmpeg, rsync, perl for parallel).
    echo "PATH=$work/bin:/usr/bin:/bin" >"$home/.ssh/environment"
    ssh-keygen -q -t ed25519 -N '' -f "$work/host$n"
    printf 'node%s,10.231.0.1%s %s\n' "$n" "$n" "$(cut -d' ' -f1,2 "$work/host$n.pub")" \
        >>"$work/head/.ssh/known_hosts"
    printf 'Host node%s\n    HostName 10.231.0.1%s\n' "$n" "$n" >>"$work/head/.ssh/config"
    cat >"$work/sshd$n.conf" <<CONF
ListenAddress 10.231.0.1$n
HostKey $work/host$n
PidFile none
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitUserEnvironment yes
MaxStartups 100
MaxSessions 100
LogLevel ERROR
Subsystem sftp internal-sftp
CONF
done
cat >>"$work/head/.ssh/config" <<CONF
Host *
    User root
    IdentityFile /root/.ssh/id_ed25519
    UserKnownHostsFile /root/.ssh/known_hosts
    StrictHostKeyChecking yes
    BatchMode yes
CONF

# Each node sees its own folder as root's home; so does the head.
start_sshd() {
    local n=$1
    ip netns exec "${tag}n$n" unshare -m sh -c 'mount --bind "$1" /root && shift && exec "$@"' \
        sh "$work/node$n" /usr/sbin/sshd -D -e -f "$work/sshd$n.conf" 2>>"$work/sshd$n.log" &
    sshd_pid[$n]=$!
}
in_head() {
    ip netns exec "$head_ns" unshare -m sh -c \
        'mount --bind "$1" /root && cd "$2" && shift 2 && exec "$@"' sh "$work/head" "$work/run" "$@"
}
for n in "${nodes[@]}"; do start_sshd "$n"; done
for n in "${nodes[@]}"; do
    ok=
    for _ in $(seq 300); do
        if in_head ssh -o ConnectTimeout=5 "node$n" true 2>/dev/null; then
            ok=1
            break
        fi
        sleep 0.1
    done
    [ -n "$ok" ] || fail "node$n's sshd does not answer: $(cat "$work/sshd$n.log")"
done
say "three nodes up"

# --- the videos -------------------------------------------------------------------------------
names=(lecture01 lecture02 lecture03 lecture04 "第 5 讲" "a b 6" "it's 7" "a&b 8" "[x] 9"
    "(y) 10" "混合 'q' & [z] (w) 11" "章节 12")
for name in "${names[@]}"; do
    ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=4 \
        -f lavfi -i sine=duration=4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest \
        "$work/run/videos/$name.mp4"
done
# What a local run makes of them, for the nodes' output to equal.
(cd "$work/run" && "$cli" -q -j 4 -o "$work/reference" videos/*.mp4 2>/dev/null)

# --- checks -----------------------------------------------------------------------------------
# Every output back whole (names and bytes of the local run), nothing left in any node's home but
# its keys, and in results.jsonl one ok document per video naming it as given: the last one for
# each after a retry, exactly one after a run undisturbed ($2 = once).
require_whole() {
    local what=$1
    diff -r "$work/reference" "$work/run/out" >"$work/diff.txt" ||
        fail "$what: the output differs from a local run: $(head -n 20 "$work/diff.txt")"
    python3 - "$work/run/results.jsonl" "${2:-}" "${names[@]}" <<'PY' || fail "$what: results.jsonl"
import json, sys
given = sorted(f"videos/{n}.mp4" for n in sys.argv[3:])
docs = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
last = {job["given"]: job["ok"] for doc in docs for job in doc["jobs"]}
if sorted(last) != given or not all(last.values()) or (sys.argv[2] and len(docs) != len(given)):
    print(f"{len(docs)} documents: {last}", file=sys.stderr)
    sys.exit(1)
PY
    for n in "${nodes[@]}"; do
        left=$(cd "$work/node$n" && find . -mindepth 1 -not -path './.ssh*' -not -path './.parallel' \
            -not -path './.parallel/tmp' | sed -n 1,10p)
        [ -z "$left" ] || fail "$what: node$n keeps $left"
    done
    for d in "$work/run/out"/*/; do
        "$cli" check "$d" >/dev/null 2>&1 || [ $? -eq 1 ] || fail "$what: the check fails on $d"
    done
}
fresh_run() {
    rm -rf "$work/run/out" "$work/run/results.jsonl" "$work/run/jobs.tsv" "$work/run/last.tsv" \
        "$work/run/videos.txt"
    printf '2/node%s\n' "$@" >"$work/run/nodes.txt"
}
# The processes of a program in a namespace, by their command's name (which the kernel cuts at
# 15 bytes).
processes_in() {
    local ns=$1 name=${2:0:15} p
    for p in $(ip netns pids "$ns"); do
        [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$name" ] && echo "$p"
    done
    return 0
}
# Waits, for two minutes at most, until a job of the program runs on node $1; prints its pid.
job_on() {
    local p until=$(($(date +%s) + 120))
    while [ "$(date +%s)" -lt "$until" ]; do
        p=$(processes_in "${tag}n$1" simple_slicer_cli)
        if [ -n "$p" ]; then
            echo "${p%%$'\n'*}"
            return 0
        fi
        sleep 0.05
    done
    fail "no job started on node$1"
}

# Waits for the recipe started in the background ($run); when it did not exit 0 (or always),
# runs the retry line once, which must. Says in $outcome how it went.
then_retry() {
    local what=$1 status=0
    wait "$run" || status=$?
    outcome="the run exited $status"
    if [ "$status" -ne 0 ] || [ -n "${2:-}" ]; then
        in_head sh "$recipe" --retry >>"$work/said.txt" 2>&1 ||
            fail "$what: the retry line failed: $(grep -v 警告 "$work/said.txt" | tail)"
        # grep -c says 0 and fails when parallel's own --retries left nothing to run again.
        outcome="$outcome, the retry line ran $(grep -c . "$work/run/videos.txt" || true) again"
    fi
    outcome="$outcome; every video whole"
}

# A job cut off from its ssh runs on to its end on the node, and parallel's --cleanup cannot
# reach the node then: its work folder stays, for the node's owner to remove.
forget_node() {
    local until=$(($(date +%s) + 120))
    while [ "$(date +%s)" -lt "$until" ] && [ -n "$(processes_in "${tag}n$1" simple_slicer_cli)" ]; do
        sleep 0.1
    done
    rm -rf "$work/node$1/.parallel/tmp"/*
}

# --- undisturbed, on 1, 2 and 3 nodes ---------------------------------------------------------
declare -A seconds
for count in 1 2 3; do
    fresh_run $(seq "$count")
    start=$(date +%s.%N)
    in_head sh "$recipe" >"$work/said.txt" 2>&1 || fail "$count node(s): $(grep -v 警告 "$work/said.txt" | tail)"
    seconds[$count]=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    require_whole "$count node(s)" once
    say "$count node(s): ${seconds[$count]} s for ${#names[@]} videos"
done
{
    echo "GNU parallel over ssh, ${#names[@]} videos, 2 jobs a node, on one machine of $(nproc) CPUs:"
    for count in 1 2 3; do
        awk -v n="$count" -v s="${seconds[$count]}" -v one="${seconds[1]}" -v v="${#names[@]}" \
            'BEGIN { printf "  %d node(s): %.1f s, %.1f videos/min, %.2f x one node\n",
                     n, s, v * 60 / s, one / s }'
    done
} | tee -a "${figures:-/dev/null}"

# --- a node's sshd killed mid-run -------------------------------------------------------------
fresh_run 1 2 3
in_head sh "$recipe" >"$work/said.txt" 2>&1 &
run=$!
job_on 2 >/dev/null
# The daemon and every session it holds, as when it crashes or is restarted badly.
# shellcheck disable=SC2046
kill "${sshd_pid[2]}" $(processes_in "${tag}n2" sshd) 2>/dev/null || true
wait "${sshd_pid[2]}" 2>/dev/null || true
unset 'sshd_pid[2]'
then_retry "sshd killed"
forget_node 2
require_whole "sshd killed"
start_sshd 2
say "a node's sshd killed mid-run: $outcome"

# --- a node's link down for a minute ----------------------------------------------------------
for _ in $(seq 300); do in_head ssh node2 true 2>/dev/null && break; sleep 0.1; done
fresh_run 1 2 3
in_head sh "$recipe" >"$work/said.txt" 2>&1 &
run=$!
job_on 3 >/dev/null
ip -n "${tag}n3" link set eth0 down
down_at=$(date +%s)
# The link comes back after a minute, or when the run has ended without it.
for _ in $(seq 600); do
    [ $(($(date +%s) - down_at)) -ge 60 ] && break
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
done
ip -n "${tag}n3" link set eth0 up
then_retry "link down"
took=$(($(date +%s) - down_at))
forget_node 3
require_whole "link down"
say "a node's link down for a minute: $outcome, ${took} s after the link went down"

# --- one job SIGKILLed on its node, then the retry line ---------------------------------------
fresh_run 1 2 3
in_head sh "$recipe" >"$work/said.txt" 2>&1 &
run=$!
victim=$(job_on 1)
# A short job may have ended between being seen and the kill; the retry line runs either way.
killed=yes
kill -9 "$victim" 2>/dev/null || killed="no, it had ended first"
then_retry "SIGKILL" always
require_whole "SIGKILL and the retry line"
say "one job SIGKILLed ($killed): $outcome"
echo "PASS: the GNU parallel recipe across three nodes"
