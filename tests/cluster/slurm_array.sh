#!/usr/bin/env bash
# examples/slurm-array.sbatch, submitted as the README prints it, to a Slurm cluster made on this
# machine: munged, slurmctld in a head network namespace and three slurmd, each in a namespace of
# its own on a bridge, all started here and stopped by pid. One task is requeued mid-job (SIGTERM,
# as a preemption does) and must run again and come out identical to an undisturbed run; a task
# whose video is missing must end with 2 and not run again.
#   tests/cluster/slurm_array.sh SIMPLE_SLICER_CLI
# Needs root, slurm-wlm, munge, ffmpeg and iproute2.
set -euo pipefail
export LC_ALL=C.UTF-8
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cli=$(realpath "$1")
recipe=$top/examples/slurm-array.sbatch

fail() {
    echo "FAIL: $*" >&2
    local log
    for log in "$work"/slurm/*.log; do
        echo "--- $log" >&2
        tail -n 20 "$log" >&2
    done
    exit 1
}
say() { echo "slurm_array: $*"; }

work=$(mktemp -d /tmp/slicer-slurm.XXXXXX)
chmod 755 "$work"
tag=s31$$
head_ns=${tag}c
nodes=(1 2 3)
pids=()
cleanup() {
    set +e
    local p
    # The daemons first (slurmd ends its tasks' steps), then whatever is left in the namespaces.
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do
        for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null
    done
    for ns in "$head_ns" "${tag}n1" "${tag}n2" "${tag}n3"; do
        for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
        ip netns del "$ns" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# --- munge, the network, Slurm -----------------------------------------------------------------
mkdir -p "$work/munge" "$work/slurm/state" "$work/bin" "$work/run/videos" "$work/run/out"
chmod 700 "$work/munge"
head -c 1024 /dev/urandom >"$work/munge/munge.key"
chmod 600 "$work/munge/munge.key"
munged -F -f --socket="$work/munge/socket" --key-file="$work/munge/munge.key" \
    --log-file="$work/munge/munged.log" --pid-file="$work/munge/munged.pid" \
    --seed-file="$work/munge/seed" 2>>"$work/munge/munged.err" &
pids+=($!)
for _ in $(seq 300); do [ -S "$work/munge/socket" ] && break; sleep 0.1; done
[ -S "$work/munge/socket" ] || fail "munged did not start: $(cat "$work/munge/munged.err")"

ip netns add "$head_ns"
ip -n "$head_ns" link set lo up
ip -n "$head_ns" link add br0 type bridge
ip -n "$head_ns" addr add 10.232.0.1/24 dev br0
ip -n "$head_ns" link set br0 up
for n in "${nodes[@]}"; do
    ns=${tag}n$n
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$head_ns" link add "n$n" type veth peer name eth0 netns "$ns"
    ip -n "$head_ns" link set "n$n" master br0 up
    ip -n "$ns" addr add "10.232.0.1$n/24" dev eth0
    ip -n "$ns" link set eth0 up
done

host=$(hostname -s)
conf=$work/slurm/slurm.conf
cat >"$conf" <<CONF
ClusterName=slicertest
SlurmctldHost=$host(10.232.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool-%n
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd-%n.pid
SlurmctldLogFile=$work/slurm/slurmctld.log
SlurmdLogFile=$work/slurm/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
ReturnToService=2
# The nodes share this machine's CPUs: each offers two of them.
SlurmdParameters=config_overrides
MpiDefault=none
KillWait=30
MinJobAge=3600
NodeName=node1 NodeAddr=10.232.0.11 CPUs=2 State=UNKNOWN
NodeName=node2 NodeAddr=10.232.0.12 CPUs=2 State=UNKNOWN
NodeName=node3 NodeAddr=10.232.0.13 CPUs=2 State=UNKNOWN
PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$conf
ip netns exec "$head_ns" slurmctld -D -i -f "$conf" 2>>"$work/slurm/slurmctld.err" &
pids+=($!)
for n in "${nodes[@]}"; do
    # nsenter rather than `ip netns exec`, which mounts a /sys of its own without the cgroups
    # that slurmd looks for.
    nsenter --net="/run/netns/${tag}n$n" slurmd -D -N "node$n" -f "$conf" \
        2>>"$work/slurm/slurmd-node$n.err" &
    pids+=($!)
done
ln -s "$cli" "$work/bin/simple_slicer_cli"
# sbatch hands its environment to the tasks: there the program is found on PATH, as installed.
export PATH="$work/bin:$PATH"
in_head() { (cd "$work/run" && ip netns exec "$head_ns" "$@"); }
up=
for _ in $(seq 600); do
    if [ "$(in_head sinfo -h -o '%D %t' 2>/dev/null)" = "3 idle" ]; then
        up=1
        break
    fi
    sleep 0.1
done
[ -n "$up" ] || fail "the nodes did not come up: $(in_head sinfo 2>&1)"
say "slurmctld and three slurmd up"

# --- the videos --------------------------------------------------------------------------------
# The third is long enough to be caught mid-job.
names=("第 1 讲" "a&b 2" "long 3" "it's (4)" "[5]")
for name in "${names[@]}"; do
    seconds=6
    [ "$name" = "long 3" ] && seconds=40
    ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=640x360:rate=25:duration=$seconds" \
        -f lavfi -i "sine=duration=$seconds" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest \
        "$work/run/videos/$name.mp4"
    echo "videos/$name.mp4" >>"$work/run/videos.txt"
done
echo "videos/missing 6.mp4" >>"$work/run/videos.txt"
# What an undisturbed run makes of them.
(cd "$work/run" && for name in "${names[@]}"; do
    "$cli" -q -o "$work/reference/$name" "videos/$name.mp4" 2>/dev/null
done)

# --- the recipe, as the README prints it, with task 3 requeued mid-job -------------------------
job=$(in_head sh -c "mkdir -p out && sbatch --parsable --array=1-\$(wc -l <videos.txt) '$recipe'")
job=${job%%;*}
say "job $job submitted"
# Task 3 is preempted once ffmpeg writes into its private folder.
caught=
for _ in $(seq 3000); do
    if compgen -G "$work/run/out/long 3/.slicer-*/*.ts" >/dev/null; then
        caught=1
        break
    fi
    sleep 0.05
done
[ -n "$caught" ] || fail "task 3 was never seen at work"
in_head scontrol requeue "${job}_3"
say "task 3 requeued mid-job"

task_field() { # task field
    in_head scontrol -o show job "${job}_$1" | tr ' ' '\n' | sed -n "s/^$2=//p"
}
# Slurm makes a requeued task wait two minutes before it may start again; the test does not.
for _ in $(seq 600); do
    [ "$(task_field 3 JobState)" = PENDING ] && [ "$(task_field 3 Restarts)" = 1 ] && break
    sleep 0.1
done
in_head scontrol update JobId="${job}_3" StartTime=now
done_=
for _ in $(seq 6000); do
    if [ -z "$(in_head squeue -h -j "$job" 2>/dev/null)" ]; then
        done_=1
        break
    fi
    sleep 0.1
done
[ -n "$done_" ] || fail "the array did not finish: $(in_head squeue -j "$job")"

# --- what it did -------------------------------------------------------------------------------
for i in 1 2 3 4 5; do
    name=${names[$((i - 1))]}
    [ "$(task_field "$i" JobState)" = COMPLETED ] || fail "task $i: $(task_field "$i" JobState)"
    [ "$(task_field "$i" ExitCode)" = 0:0 ] || fail "task $i exited $(task_field "$i" ExitCode)"
    diff -r "$work/reference/$name" "$work/run/out/$name" >"$work/diff.txt" ||
        fail "task $i's output differs from an undisturbed run: $(head "$work/diff.txt")"
    python3 - "$work/run/out/$name.json" "videos/$name.mp4" <<'PY' || fail "task $i's document"
import json, sys
jobs = json.load(open(sys.argv[1], encoding="utf-8"))["jobs"]
assert len(jobs) == 1 and jobs[0]["ok"] and jobs[0]["given"] == sys.argv[2], jobs
PY
done
restarts=$(task_field 3 Restarts)
[ "$restarts" -ge 1 ] || fail "task 3 was not run again (Restarts=$restarts)"
for i in 1 2 4 5; do
    [ "$(task_field "$i" Restarts)" = 0 ] || fail "task $i ran $(task_field "$i" Restarts) more times"
done
[ "$(task_field 6 JobState)" = FAILED ] || fail "task 6: $(task_field 6 JobState)"
[ "$(task_field 6 ExitCode)" = 2:0 ] || fail "task 6 exited $(task_field 6 ExitCode), not 2"
[ "$(task_field 6 Restarts)" = 0 ] || fail "the refused task 6 ran again"
say "tasks on $(for i in 1 2 3 4 5; do task_field "$i" NodeList; done | sort -u | tr '\n' ' ')"
echo "PASS: the Slurm job array, task 3 requeued $restarts time(s) and identical to an undisturbed run"
