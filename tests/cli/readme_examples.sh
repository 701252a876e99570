#!/usr/bin/env bash
# The README shows every recipe in examples/ verbatim, so that what the cluster tests run is
# what a reader copies: each file has a block in the README, marked by a comment naming it, that
# holds exactly the file; every marked block names a file that exists.
#   tests/cli/readme_examples.sh REPOSITORY
set -euo pipefail
export LC_ALL=C.UTF-8
top=$1
readme=$top/README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes each marked block into $work/NAME (the path's slashes made "_").
awk -v out="$work" '
    /^<!-- examples\/[^ ]+ -->$/ { name = $2; gsub("/", "_", name); want = 1; next }
    want && /^```/ { want = 0; inside = 1; file = out "/" name; printf "" > file; next }
    want { print "a marker not followed by a block: " name > "/dev/stderr"; exit 1 }
    inside && /^```$/ { inside = 0; close(file); next }
    inside { print > file }
' "$readme"

status=0
for f in "$top"/examples/*; do
    name=examples/$(basename "$f")
    block=$work/${name//\//_}
    if [ ! -f "$block" ]; then
        echo "FAIL: the README has no block marked <!-- $name -->" >&2
        status=1
    elif ! diff -u "$f" "$block" >&2; then
        echo "FAIL: the README's block of $name is not the file" >&2
        status=1
    fi
done
for block in "$work"/*; do
    [ -e "$block" ] || continue
    name=$(basename "$block")
    [ -f "$top/examples/${name#examples_}" ] || {
        echo "FAIL: the README marks a block for ${name/_//}, which is not in the repository" >&2
        status=1
    }
done
[ "$status" -eq 0 ] && echo "PASS: the README shows every example as it is"
exit "$status"
