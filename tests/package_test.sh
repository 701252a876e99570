#!/usr/bin/env bash
# The Windows package as a user gets it: unzipped into an empty folder, started under wine with
# nothing on WINEPATH and no ffmpeg but the zip's own, then a strict HLS job and a copy job from
# the command line and a strict HLS job typed into the window with the keyboard.
#   tests/package_test.sh ZIP BUNDLED_FFMPEG_DIR WINEPREFIX
# BUNDLED_FFMPEG_DIR is where the build took the zip's ffmpeg.exe and ffprobe.exe from.
# Needs an X display (Xvfb) for the real window, and xdotool to type into it.
set -euo pipefail
# printf turns \u escapes into characters only in a UTF-8 locale.
export LC_ALL=C.UTF-8

zip=$(realpath -m "$1") bundled=$(realpath -m "$2")
export WINEPREFIX=${WINEPREFIX:-$3}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -f "$zip" ] || fail "no package at $zip; build the target 'package' first"
[ -n "${DISPLAY:-}" ] || fail "no X display; run under xvfb-run"
command -v xdotool >/dev/null || fail "xdotool is not installed"

work=$(mktemp -d)
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# --- what the zip holds: the program, what it loads, and nothing else -----------------------
mkdir "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
top=$(find "$work/unzipped" -mindepth 1 -maxdepth 1)
[ "$(echo "$top" | wc -l)" -eq 1 ] || fail "the zip should hold one folder"
[ "$(basename "$top")" = "$(basename "$zip" .zip)" ] || fail "the folder should be named like the zip"
expected="LICENSES/GCC-exception-3.1.txt
LICENSES/GPL-3.0.txt
LICENSES/LGPL-3.0.txt
LICENSES/LICENSE-dav1d.txt
LICENSES/LICENSE-ffmpeg.txt
LICENSES/LICENSE-x264.txt
LICENSES/LICENSE-zlib.txt
LICENSES/README.txt
LICENSES/SOURCES.txt
LICENSES/build-ffmpeg-win64.sh
LICENSES/simple-slicer.txt
LICENSES/winpthreads.txt
Qt6Core.dll
Qt6Gui.dll
Qt6Widgets.dll
README.txt
ffmpeg.exe
ffprobe.exe
libgcc_s_seh-1.dll
libstdc++-6.dll
libwinpthread-1.dll
platforms/qwindows.dll
simple_slicer.exe
simple_slicer_cli.exe
styles/qwindowsvistastyle.dll
translations/qtbase_zh_CN.qm"
actual=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the zip holds
$actual
instead of
$expected"

# Every DLL a shipped file imports is shipped too, or is part of Windows (API sets such as
# api-ms-win-core-synch-l1-2-0.dll are names the loader resolves, not files).
system32="$WINEPREFIX/drive_c/windows/system32"
for binary in $(cd "$top" && find . -name '*.exe' -o -name '*.dll'); do
    for dll in $(x86_64-w64-mingw32-objdump -p "$top/$binary" | awk '/DLL Name:/ {print $3}'); do
        [ -e "$top/$dll" ] && continue
        [[ "${dll,,}" == api-ms-win-* ]] && continue
        [ -n "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
            fail "$binary needs $dll, which is neither shipped nor part of Windows"
    done
done
# The window is a GUI program, the command line a console one: started from a console, it writes
# there and Ctrl+C reaches it.
subsystem() {
    x86_64-w64-mingw32-objdump -p "$top/$1" | awk '$1 == "Subsystem" {print $3, $4}'
}
[ "$(subsystem simple_slicer.exe)" = "(Windows GUI)" ] || fail "simple_slicer.exe is not a GUI program"
[ "$(subsystem simple_slicer_cli.exe)" = "(Windows CUI)" ] ||
    fail "simple_slicer_cli.exe is not a console program: $(subsystem simple_slicer_cli.exe)"
# The command line links no GUI.
for dll in $(x86_64-w64-mingw32-objdump -p "$top/simple_slicer_cli.exe" | awk '/DLL Name:/ {print $3}'); do
    case "$dll" in Qt6Gui.dll | Qt6Widgets.dll) fail "simple_slicer_cli.exe loads $dll" ;; esac
done
cli_resources=$(x86_64-w64-mingw32-windres -i "$top/simple_slicer_cli.exe" -O rc)
grep -q '"OriginalFilename", "simple_slicer_cli.exe"' <<<"$cli_resources" ||
    fail "simple_slicer_cli.exe has no version resource of its own"
grep -qF 'longPathAware' <<<"$cli_resources" || fail "simple_slicer_cli.exe has no manifest"

# Explorer and the taskbar take the program file's icon from its resources, in every size drawn.
resources=$(x86_64-w64-mingw32-windres -i "$top/simple_slicer.exe" -O rc)
grep -q 'Type: group icon' <<<"$resources" || fail "simple_slicer.exe has no icon for Explorer"
[ "$(grep -c 'RT_ICON \*/' <<<"$resources")" -eq 6 ] ||
    fail "simple_slicer.exe should carry the icon in six sizes"
# Explorer's Properties and Task Manager show the version resource. windres prints a text that is
# not ASCII as L"\x89c6...", which printf turns back into characters.
version=$(basename "$zip" .zip)
version=${version#simple-slicer-}
version=${version%-win64}
IFS=. read -ra numbers <<<"$version.0.0.0"
file_version="${numbers[0]}, ${numbers[1]}, ${numbers[2]}, ${numbers[3]}"
version_info=$(sed -n '/ VERSIONINFO$/,/^END$/p' <<<"$resources")
[ -n "$version_info" ] || fail "simple_slicer.exe has no version resource"
grep -qx " FILEVERSION $file_version" <<<"$version_info" ||
    fail "the file version is not $file_version: $version_info"
grep -qx " PRODUCTVERSION $file_version" <<<"$version_info" ||
    fail "the product version is not $file_version: $version_info"
value() {
    local text
    text=$(sed -n "s/^ *VALUE \"$1\", L\?\"\(.*\)\"$/\1/p" <<<"$version_info")
    # shellcheck disable=SC2059 # the escapes are the point
    printf "${text//\\x/\\u}"
}
while IFS='|' read -r name wanted; do
    [ "$(value "$name")" = "$wanted" ] ||
        fail "the version resource's $name is \"$(value "$name")\", not \"$wanted\""
done <<END_OF_VALUES
ProductName|视频切片工具
FileDescription|视频切片工具
ProductVersion|$version
FileVersion|$version
OriginalFilename|simple_slicer.exe
CompanyName|
END_OF_VALUES

# The manifest, which windres prints as C strings, one a line, with quotes doubled.
manifest=$(sed -n '/^1 24 \/\* RT_MANIFEST \*\/$/,/^END$/p' <<<"$resources" |
    sed -n 's/^ *"\(.*\)\\n"$/\1/p' | sed 's/""/"/g')
[ -n "$manifest" ] || fail "simple_slicer.exe has no application manifest"
while read -r wanted; do
    grep -qF "$wanted" <<<"$manifest" || fail "the manifest lacks $wanted"
done <<'END_OF_LINES'
<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>
<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>
<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
<requestedExecutionLevel level="asInvoker" uiAccess="false"/>
END_OF_LINES

# The zip's ffmpeg is the very build its SOURCES.txt describes, not stripped or changed on the way.
for exe in ffmpeg.exe ffprobe.exe; do
    cmp -s "$top/$exe" "$bundled/$exe" || fail "$exe in the zip is not $bundled/$exe"
done

# Every text is for Notepad: Windows line ends, and a byte-order mark on those that are not ASCII
# (Notepad before Windows 10 1903 reads a file without one in the ANSI code page).
for text in $(cd "$top" && find . -name '*.txt'); do
    if grep -qv $'\r$' "$top/$text"; then fail "$text has lines without Windows line ends"; fi
    if LC_ALL=C grep -q '[^[:print:][:space:]]' "$top/$text"; then
        head -c 3 "$top/$text" | cmp -s - <(printf '\xef\xbb\xbf') ||
            fail "$text is not ASCII and has no UTF-8 byte-order mark"
    fi
done

# The licences, each known by a line of its own text.
while IFS='|' read -r file wanted; do
    grep -qF "$wanted" "$top/LICENSES/$file" || fail "LICENSES/$file does not say \"$wanted\""
done <<'END_OF_LINES'
simple-slicer.txt|MIT License
simple-slicer.txt|Copyright (c) 2026 The Simple Slicer developers
LGPL-3.0.txt|GNU LESSER GENERAL PUBLIC LICENSE
LGPL-3.0.txt|Version 3, 29 June 2007
GPL-3.0.txt|GNU GENERAL PUBLIC LICENSE
GPL-3.0.txt|Version 3, 29 June 2007
GCC-exception-3.1.txt|GCC RUNTIME LIBRARY EXCEPTION
GCC-exception-3.1.txt|Version 3.1, 31 March 2009
winpthreads.txt|Copyright (c) 2011-2016 mingw-w64 project
README.txt|qt6-base 源码包 6.4.2+dfsg-10
README.txt|apt-get source qt6-base=6.4.2+dfsg-10
LICENSE-ffmpeg.txt|GNU GENERAL PUBLIC LICENSE
LICENSE-ffmpeg.txt|Version 2, June 1991
LICENSE-x264.txt|GNU GENERAL PUBLIC LICENSE
LICENSE-x264.txt|Version 2, June 1991
LICENSE-dav1d.txt|VideoLAN and dav1d authors
LICENSE-zlib.txt|Upstream-Name: zlib
SOURCES.txt|apt-get source ffmpeg=7:5.1.9-0+deb12u1 x264=2:0.164.3095+gitbaee400-3
README.txt|GPL 第 2 版
README.txt|apt-get source ffmpeg=7:5.1.9-0+deb12u1 x264=2:0.164.3095+gitbaee400-3
README.txt|dav1d=1.0.0-2+deb12u1 libz-mingw-w64=1.2.13+dfsg-1
END_OF_LINES
# The index names every shipped DLL and program, and every other file of LICENSES/, so that none
# goes without its licence or its source.
for file in $(cd "$top" && find . \( -name '*.dll' -o -name 'ff*.exe' \) -printf '%f\n') \
    $(cd "$top/LICENSES" && find . -type f ! -name README.txt -printf '%f\n'); do
    grep -qF "$file" "$top/LICENSES/README.txt" || fail "LICENSES/README.txt does not name $file"
done

# README.txt tells a Chinese user on Windows what the program does, on which Windows it runs, how
# to get past SmartScreen, that ffmpeg comes with it and how to get a newer one, and where the
# segments go.
while read -r wanted; do
    grep -qF "$wanted" "$top/README.txt" || fail "README.txt does not say \"$wanted\""
done <<'END_OF_LINES'
把一个视频切成一段接一段、时长相同的小片段
Windows 10 和 Windows 11（64 位）
点“更多信息”，再点“仍要运行”
winget install Gyan.FFmpeg
scoop install ffmpeg
ffmpeg.exe 和 ffprobe.exe
已经在压缩包里
不需要再安装别的东西
日志的第一行
程序所在文件夹下的 out_slices 文件夹
LICENSES 文件夹
END_OF_LINES

# --- started from its folder, as a user starts it ---------------------------------------------
# The prefix's registry sets the offscreen platform for the tests; the user has the real one.
# Nothing is added: the zip's own ffmpeg makes the clip and cuts it.
mkdir "$work/in"
# wine's output goes to files: a wine service started along with a program keeps that program's
# standard handles open, and a pipe to CTest or to $(...) would then never close.
wine "$top/ffmpeg.exe" -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=6 \
    -f lavfi -i sine=frequency=440:duration=6 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -g 75 -c:a aac \
    -shortest "Z:${work//\//\\}\\in\\clip.mp4" </dev/null >"$work/ffmpeg.log" 2>&1 ||
    cat "$work/ffmpeg.log" >&2
[ -s "$work/in/clip.mp4" ] || fail "could not make the input clip"

# --- the command line, from its folder, with the ffmpeg.exe beside it --------------------------
top_win="Z:${top//\//\\}"
mkdir "$work/cli"
(cd "$work/cli" && exec wine "$top/simple_slicer_cli.exe" --version </dev/null >version.txt 2>&1)
[ "$(tr -d '\r' <"$work/cli/version.txt")" = "simple_slicer_cli（视频切片工具）$version" ] ||
    fail "simple_slicer_cli.exe --version said: $(cat "$work/cli/version.txt")"
(cd "$work/cli" && exec wine "$top/simple_slicer_cli.exe" --json \
    "Z:${work//\//\\}\\in\\clip.mp4" </dev/null >result.json 2>said.txt) ||
    fail "simple_slicer_cli.exe failed: $(cat "$work/cli/said.txt")"
grep -q '"ok":true' "$work/cli/result.json" || fail "no successful job in $(cat "$work/cli/result.json")"
grep -qF "完成：切片已保存到 out_slices" "$work/cli/said.txt" ||
    fail "simple_slicer_cli.exe said: $(cat "$work/cli/said.txt")"
grep -qF "$top_win\\ffmpeg.exe -y " "$work/cli/said.txt" ||
    fail "the command line did not run the zip's ffmpeg: $(cat "$work/cli/said.txt")"
grep -qF -- "-c:v libx264" "$work/cli/said.txt" || fail "not a strict job: $(cat "$work/cli/said.txt")"
[ "$(cd "$work/cli/out_slices" && ls clip_*.ts | wc -l)" -eq 2 ] ||
    fail "the command line wrote $(ls "$work/cli/out_slices")"
grep -q '#EXT-X-ENDLIST' "$work/cli/out_slices/playlist.m3u8" ||
    fail "the command line's playlist is not a finished VOD list"
# A copy job as well: the zip's ffmpeg copies the streams of the clip it made, cut at its key
# frames, every 3 s.
(cd "$work/cli" && exec wine "$top/simple_slicer_cli.exe" --copy --json -o copied \
    "Z:${work//\//\\}\\in\\clip.mp4" </dev/null >copied.json 2>copied.txt) ||
    fail "simple_slicer_cli.exe --copy failed: $(cat "$work/cli/copied.txt")"
grep -q '"ok":true' "$work/cli/copied.json" || fail "no successful copy job in $(cat "$work/cli/copied.json")"
grep -qF -- "-c:v copy -c:a copy" "$work/cli/copied.txt" ||
    fail "not a copy job: $(cat "$work/cli/copied.txt")"
[ "$(cd "$work/cli/copied" && ls clip_*.ts | wc -l)" -eq 2 ] ||
    fail "the copy job wrote $(ls "$work/cli/copied")"

report=$work/report.txt
mkdir "$work/cwd"
(cd "$work/cwd" && SIMPLE_SLICER_STARTUP_REPORT="Z:${report//\//\\}" \
    exec wine "$top/simple_slicer.exe" -platform windows </dev/null >"$work/program.log" 2>&1) &
program_pid=$!

title="视频切片工具（HLS m3u8 可选 / 随机文件名可选 / 严格切片）"
window=
for _ in $(seq 1 360); do
    window=$(xdotool search --name "^视频切片工具（" 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && [ -s "$report" ] && break
    sleep 0.25
done
[ -n "$window" ] || fail "no window titled $title appeared; the program said: $(cat "$work/program.log")"
[ -s "$report" ] || fail "the program wrote no start-up report"
cat "$report"
grep -qxF "title=$title" "$report" || fail "wrong title"
grep -qx "exposed=yes" "$report" || fail "the window was never on screen"
grep -qx "platform=windows" "$report" || fail "not the windows platform plugin"
grep -qx "style=windowsvista" "$report" || fail "not the windowsvista style"
grep -qx "qt_ok=确定" "$report" || fail "Qt's Chinese translation is not loaded"
# With no ffmpeg on PATH, the one beside the program, and the log says so first.
grep -qxF "log_first_line=已找到 ffmpeg：$top_win\\ffmpeg.exe" "$report" ||
    fail "the log does not begin with the zip's ffmpeg"
# The window with its title bar and borders lies on the screen.
read -r fx fy fw fh < <(sed -n 's/^frame=\(-\?[0-9]*\),\(-\?[0-9]*\) \([0-9]*\)x\([0-9]*\)$/\1 \2 \3 \4/p' "$report")
read -r ax ay aw ah < <(sed -n 's/^available=\(-\?[0-9]*\),\(-\?[0-9]*\) \([0-9]*\)x\([0-9]*\)$/\1 \2 \3 \4/p' "$report")
[ -n "${fh:-}" ] && [ -n "${ah:-}" ] || fail "the report gives no frame or screen"
((fx >= ax && fy >= ay && fx + fw <= ax + aw && fy + fh <= ay + ah)) ||
    fail "the window's frame $fx,$fy ${fw}x$fh runs past the screen's $ax,$ay ${aw}x$ah"

# --- a strict HLS job, typed in -------------------------------------------------------------
# The input entry has the focus; output folder (out_slices in the working folder), duration,
# extension, playlist and strict mode keep their defaults, and ffmpeg is the zip's. Tab order: 13 stops from the input entry to 开始切片.
xdotool windowfocus --sync "$window"
xdotool type --delay 20 "Z:${work//\//\\}\\in\\clip.mp4"
xdotool key --delay 50 $(printf 'Tab %.0s' $(seq 1 13)) space

done_dialog=
for _ in $(seq 1 240); do
    done_dialog=$(xdotool search --name '^完成$' 2>/dev/null | head -n1 || true)
    [ -n "$done_dialog" ] && break
    if xdotool search --name '^(结束|错误)$' >/dev/null 2>&1; then
        fail "the job did not finish; files: $(ls -R "$work/cwd")"
    fi
    sleep 0.25
done
[ -n "$done_dialog" ] || fail "no 完成 dialog; files: $(ls -R "$work/cwd")"

out=$work/cwd/out_slices
segments=$(cd "$out" && ls clip_*.ts | wc -l)
[ "$segments" -eq 2 ] || fail "expected 2 segments of 3 s, found: $(ls "$out")"
[ -f "$out/playlist.m3u8" ] || fail "no playlist"
grep -q '#EXT-X-ENDLIST' "$out/playlist.m3u8" || fail "the playlist is not a finished VOD list"
wine "$top/ffprobe.exe" -v error -show_entries format=duration -of csv=p=0 \
    "Z:${out//\//\\}\\playlist.m3u8" </dev/null >"$work/duration.txt" 2>&1
duration=$(tr -d '\r' <"$work/duration.txt")
awk -v d="$duration" 'BEGIN { exit !(d > 5.9 && d < 6.1) }' ||
    fail "the playlist plays for $duration s instead of 6"

xdotool windowfocus --sync "$done_dialog" key Return
echo "PASS: the package runs from an empty folder and slices with its own ffmpeg.exe alone"
