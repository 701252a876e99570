#!/usr/bin/env bash
# The Chinese man pages as man shows them, at a narrow and a wide terminal: groff has nothing to
# say about them, and no space stands where Chinese has none (a line break in the source becomes
# a space on the page, and groff cannot break a line of Chinese it was not told it may break).
#   packaging/check_chinese_man_pages.sh PAGE...
set -uo pipefail
export LC_ALL=C.UTF-8

punct='\x{3000}-\x{303f}\x{ff00}-\x{ffef}'
han='\x{4e00}-\x{9fff}'
status=0
for page in "$@"; do
    for width in 60 80; do
        rendered=$(preconv -e UTF-8 "$page" | groff -man -Tutf8 -ww -rLL=${width}n 2>&1 >/dev/null)
        if [ -n "$rendered" ]; then
            echo "$page at $width columns: groff says: $rendered"
            status=1
        fi
        stray=$(preconv -e UTF-8 "$page" | groff -man -Tutf8 -rLL=${width}n 2>/dev/null |
            sed 's/.\x08//g' | grep -nP "[$punct] +\S|\S +[$punct]|[$han] +[$han]")
        if [ -n "$stray" ]; then
            printf '%s at %s columns has stray spaces:\n%s\n' "$page" "$width" "$stray"
            status=1
        fi
    done
done
exit "$status"
