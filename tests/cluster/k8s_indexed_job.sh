#!/usr/bin/env bash
# examples/k8s-indexed-job.yaml, checked without a cluster: it parses as YAML with the fields the
# README names (an Indexed Job, podFailurePolicy with FailJob on exit 2 for the container that
# runs and Ignore on DisruptionTarget, per-index retries), and the script inside it, run here
# with each index as Kubernetes sets it, slices the video of that index into a folder of its own.
#   tests/cluster/k8s_indexed_job.sh SIMPLE_SLICER_CLI
# Needs ffmpeg and python3-yaml.
set -euo pipefail
export LC_ALL=C.UTF-8
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cli=$(realpath "$1")
manifest=$top/examples/k8s-indexed-job.yaml

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
work=$(mktemp -d /tmp/slicer-k8s.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 - "$manifest" "$work/script.sh" <<'PY' || fail "the manifest"
import sys, yaml
job = yaml.safe_load(open(sys.argv[1], encoding="utf-8"))
assert job["apiVersion"] == "batch/v1" and job["kind"] == "Job", job.get("kind")
job_spec = job["spec"]
assert job_spec["completionMode"] == "Indexed"
assert job_spec["completions"] >= 1 and job_spec["parallelism"] >= 1
assert job_spec["backoffLimitPerIndex"] >= 1
pod = job_spec["template"]["spec"]
# A podFailurePolicy is only taken with restartPolicy Never.
assert pod["restartPolicy"] == "Never"
(container,) = pod["containers"]
rules = job_spec["podFailurePolicy"]["rules"]
fail_job = [r for r in rules if r["action"] == "FailJob"]
assert len(fail_job) == 1, rules
codes = fail_job[0]["onExitCodes"]
assert codes["containerName"] == container["name"], codes
assert codes["operator"] == "In" and codes["values"] == [2], codes
ignore = [r for r in rules if r["action"] == "Ignore"]
assert [c["type"] for r in ignore for c in r["onPodConditions"]] == ["DisruptionTarget"], rules
env = {e["name"]: e["value"] for e in container["env"]}
mounts = {m["name"]: m["mountPath"] for m in container["volumeMounts"]}
assert set(mounts) == {v["name"] for v in pod["volumes"]}, (mounts, pod["volumes"])
assert sorted(mounts.values()) == sorted([env["VIDEOS"], env["OUT"]]), (mounts, env)
assert container["command"] == ["sh", "-c"] and len(container["args"]) == 1
script = container["args"][0]
assert "JOB_COMPLETION_INDEX" in script
open(sys.argv[2], "w", encoding="utf-8").write(script)
PY

# The volumes as the pod sees them, here.
mkdir -p "$work/videos/in" "$work/out" "$work/bin"
ln -s "$cli" "$work/bin/simple_slicer_cli"
names=("第 1 讲" "it's a&b (2)" "plain3")
for name in "${names[@]}"; do
    ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=4 \
        -f lavfi -i sine=duration=4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac \
        -shortest "$work/videos/in/$name.mp4"
    echo "in/$name.mp4" >>"$work/videos/videos.txt"
done
run_index() {
    (cd "$work" && env PATH="$work/bin:$PATH" VIDEOS="$work/videos" OUT="$work/out" \
        JOB_COMPLETION_INDEX="$1" sh "$work/script.sh")
}
for i in 0 1 2; do
    name=${names[$i]}
    run_index "$i" 2>"$work/said.txt" || fail "index $i: $(cat "$work/said.txt")"
    "$cli" check "$work/out/$name" >/dev/null 2>&1 || [ $? -eq 1 ] || fail "index $i's output"
    python3 - "$work/out/$name.json" "in/$name.mp4" <<'PY' || fail "index $i's document"
import json, sys
jobs = json.load(open(sys.argv[1], encoding="utf-8"))["jobs"]
assert len(jobs) == 1 and jobs[0]["ok"] and jobs[0]["given"] == sys.argv[2], jobs
PY
done
[ "$(ls "$work/out" | wc -l)" -eq 6 ] || fail "the output holds $(ls "$work/out")"
# An index past the list is refused with 2, which the FailJob rule does not retry.
status=0
run_index 3 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "an index past the list exited $status, not 2"
echo "PASS: the Kubernetes Indexed Job's manifest and its script"
