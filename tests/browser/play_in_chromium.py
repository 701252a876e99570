#!/usr/bin/python3
"""Plays real job output in headless Chromium through hls.js and shaka-player, as web pages do.

Each case makes a 6 s clip with ffmpeg, cuts it with the real job (browser_job) into 2 s HLS
segments, serves the folder over 127.0.0.1 and plays its playlist. It counts as played only when
the video's time moves on past the first segment and the browser decoded video frames and audio.
The job's own check must say the same: no warning for what plays, its warning for what does not.
shaka-player plays the segments that a player cannot begin with, from the start and from the
second segment on, and the check must find them not independent exactly when shaka fails.

    play_in_chromium.py --job build/tests/browser/browser_job --hls path/to/hls.min.js \
        --shaka path/to/shaka-player.compiled.js

Run by tools/setup browser, which installs Chromium, its driver, Selenium, hls.js and shaka-player
first.
"""

import argparse
import functools
import http.server
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

HERE = pathlib.Path(__file__).resolve().parent
CLIP_SECONDS = 6
SEGMENT_SECONDS = 2
# Past the first segment boundary: the player had to fetch, append and play a second segment.
PLAYED_SECONDS = 2.5
WAIT_SECONDS = 20

H264 = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"]
AAC = ["-c:a", "aac"]

# name, mode, video and audio encoding of the source, what the browser must do, and what the
# job's check must say ("" for no warning at all).
CASES = [
    ("H.264 + AAC, strict", "strict", H264, AAC, "played", ""),
    ("H.264 + AAC, copy", "copy", H264, AAC, "played", ""),
    ("H.264 + AC-3, copy", "copy", H264, ["-c:a", "ac3"], "no audio decoded", "没有声音"),
    ("H.264 + MP3, copy", "copy", H264, ["-c:a", "libmp3lame"], "played", ""),
    ("H.264 + MP2 mono 384 kbit/s, copy", "copy", H264, ["-c:a", "mp2", "-ac", "1",
                                                         "-b:a", "384k"], "fails", "MP2"),
    ("HEVC + AAC, copy", "copy", ["-c:v", "libx265", "-pix_fmt", "yuv420p",
                                  "-x265-params", "log-level=error"], AAC, "fails", "HEVC/H.265"),
    ("MPEG-2 + AC-3, copy", "copy", ["-c:v", "mpeg2video"], ["-c:a", "ac3"], "fails", "MPEG-2"),
    # 10 bits play in Chromium, not elsewhere: copy mode warns; strict mode converts them to
    # 8-bit 4:2:0, with a note and no warning.
    ("H.264 High 10, copy", "copy", ["-c:v", "libx264", "-pix_fmt", "yuv420p10le"], AAC,
     "played", "High 10（10 位）"),
    ("H.264 High 10, strict", "strict", ["-c:v", "libx264", "-pix_fmt", "yuv420p10le"], AAC,
     "played", ""),
]

# x264's open GOP: every keyframe after the first is a recovery-point I-frame, not an IDR frame,
# and only IDR frames carry the SPS and PPS in MPEG-TS. Copy mode starts segments on them.
OPEN_GOP = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-bf", "3",
            "-x264-params", "open-gop=1:keyint=25:min-keyint=25:scenecut=0"]

# name, mode, video encoding of the source (audio is AAC), what shaka does, and whether the
# job's check must find segments that cannot be decoded on their own (not_independent).
SHAKA_CASES = [
    ("open-GOP H.264 + AAC, copy", "copy", OPEN_GOP, "fails", True),
    ("open-GOP H.264 + AAC, strict", "strict", OPEN_GOP, "played", False),
    ("H.264 + AAC, copy", "copy", H264, "played", False),
]
# Where shaka starts: at the beginning, and at the second segment, as a viewer who seeks there.
SHAKA_STARTS = [0, SEGMENT_SECONDS]

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--autoplay-policy=no-user-gesture-required", "--mute-audio",
]


def make_clip(path, video, audio):
    subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc=size=320x240:rate=25:duration={CLIP_SECONDS}",
         "-f", "lavfi", "-i", f"sine=frequency=440:duration={CLIP_SECONDS}",
         *video, "-g", "25", *audio, "-shortest", str(path)],
        check=True)


def run_job(job, clip, out, mode):
    out.mkdir()
    done = subprocess.run([job, shutil.which("ffmpeg"), str(clip), str(out), mode,
                           str(SEGMENT_SECONDS), "clip"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"the job failed:\n{done.stdout}{done.stderr}")
    lines = done.stdout.splitlines()
    check = [line for line in lines if line.startswith(("检查：", "警告："))]
    # "finding KIND SEVERITY SEGMENTS", after the log: the segments of each kind found.
    findings = {}
    for line in lines:
        if line.startswith("finding "):
            _, kind, _, *segments = line.split(" ", 3)
            findings.setdefault(kind, set()).update(filter(None, ",".join(segments).split(",")))
    return check, findings


def serve(root):
    handler = functools.partial(QuietHandler, directory=str(root))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t"}

    def log_message(self, *args):
        pass


def play(driver, url, until=PLAYED_SECONDS):
    driver.get(url)
    deadline = time.monotonic() + WAIT_SECONDS
    m = driver.execute_script("return window.measure()")
    while time.monotonic() < deadline:
        m = driver.execute_script("return window.measure()")
        fatal = any("(fatal)" in e for e in m["errors"]) or m["mediaError"]
        if m["time"] >= until or m["ended"] or fatal:
            break
        time.sleep(0.25)
    # A little longer, for the decoders' counts to catch up with the time.
    time.sleep(0.5)
    return driver.execute_script("return window.measure()")


def verdict(m, until=PLAYED_SECONDS):
    """ "played", or what was missing, as "; "-joined reasons."""
    if m["audioBytes"] is None or m["videoBytes"] is None:
        raise RuntimeError("this Chromium does not report decoded bytes")
    missing = []
    if m["time"] < until:
        missing.append(f"video time did not advance (stopped at {m['time']:.2f} s)")
    if m["frames"] == 0:
        missing.append("no video frames decoded")
    if m["audioBytes"] == 0:
        missing.append("no audio decoded")
    return "; ".join(missing) if missing else "played"


def holds(expected, got):
    if expected == "fails":
        return got != "played"
    return got == expected


def report(title, got, m, player, notes, problems):
    """Prints what one case did and what was wrong with it; whether it held."""
    print(f"{'FAIL' if problems else 'ok'}: {title}: {got}")
    codecs = f", codecs {m['codecs']}" if "codecs" in m else ""
    print(f"    time {m['time']:.2f} s, {m['frames']} frames, {m['audioBytes']} audio bytes"
          f"{codecs}")
    for e in m["errors"][:5]:
        print(f"    {player}: {e}")
    if m["mediaError"]:
        print(f"    media error: {m['mediaError']}")
    for line in notes + problems:
        print(f"    {line}")
    return not problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--job", required=True)
    parser.add_argument("--hls", required=True, help="hls.min.js")
    parser.add_argument("--shaka", required=True, help="shaka-player.compiled.js")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    args = parser.parse_args()

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="slicer-browser-") as tmp:
        tmp = pathlib.Path(tmp)
        site = tmp / "site"
        site.mkdir()
        shutil.copy(HERE / "page.html", site / "index.html")
        shutil.copy(args.hls, site / "hls.min.js")
        shutil.copy(HERE / "shaka.html", site / "shaka.html")
        shutil.copy(HERE / "measure.js", site / "measure.js")
        shutil.copy(args.shaka, site / "shaka-player.compiled.js")
        server = serve(site)
        options = webdriver.ChromeOptions()
        options.binary_location = args.chromium
        for flag in CHROMIUM_FLAGS + [f"--user-data-dir={tmp / 'profile'}"]:
            options.add_argument(flag)
        # The driver is named, so that Selenium never looks for one to download.
        driver = webdriver.Chrome(service=Service(args.chromedriver, log_path=os.devnull),
                                  options=options)
        try:
            driver.get(f"http://127.0.0.1:{server.server_port}/index.html")
            hls_version = driver.execute_script("return Hls.version")
            driver.get(f"http://127.0.0.1:{server.server_port}/shaka.html")
            print(f"Chromium {driver.capabilities.get('browserVersion')}, hls.js {hls_version}, "
                  f"shaka-player {driver.execute_script('return shaka.Player.version')}")
            for number, (name, mode, video, audio, expected, warning) in enumerate(CASES):
                case = site / f"case{number}"
                clip = tmp / f"case{number}.mkv"
                make_clip(clip, video, audio)
                check, _ = run_job(args.job, clip, case, mode)
                warnings = [line for line in check if line.startswith("警告：")]
                m = play(driver, f"http://127.0.0.1:{server.server_port}/index.html"
                                 f"?src=case{number}/playlist.m3u8")
                got = verdict(m)
                problems = []
                if not holds(expected, got):
                    problems.append(f"expected {expected}")
                if warning and not any(warning in w for w in warnings):
                    problems.append(f"the check did not warn with {warning!r}")
                if not warning and warnings:
                    problems.append("the check warned")
                if report(name, got, m, "hls.js", check, problems):
                    passed += 1
                else:
                    failed += 1
            for number, (name, mode, video, expected, dependent) in enumerate(SHAKA_CASES):
                case = site / f"shaka{number}"
                clip = tmp / f"shaka{number}.mkv"
                make_clip(clip, video, AAC)
                check, findings = run_job(args.job, clip, case, mode)
                flagged = "not_independent" in findings
                named = findings.get("not_independent", set())
                for start in SHAKA_STARTS:
                    # Played on past the next segment boundary from wherever it started.
                    until = start + PLAYED_SECONDS
                    m = play(driver, f"http://127.0.0.1:{server.server_port}/shaka.html"
                                     f"?src=shaka{number}/playlist.m3u8&start={start}", until)
                    got = verdict(m, until)
                    if m["fatal"]:
                        got = f"shaka error {', '.join(map(str, m['codes']))}; {got}"
                    problems = []
                    if not holds(expected, got):
                        problems.append(f"expected {expected}")
                    # The segment shaka gave up on is one the check named.
                    failed_on = {segment for e in m["errors"]
                                 for segment in re.findall(r"[\w.-]+\.ts\b", e)}
                    if failed_on - named:
                        problems.append(f"shaka failed on {', '.join(sorted(failed_on - named))}, "
                                        "which the check did not name")
                    if flagged != dependent:
                        problems.append("the check found not_independent" if flagged else
                                        "the check did not find not_independent")
                    notes = check + [f"findings: {' '.join(sorted(findings)) or 'none'}"]
                    if named:
                        notes.append(f"not independent: {', '.join(sorted(named))}")
                    if report(f"shaka, {name}, from {start} s", got, m, "shaka", notes, problems):
                        passed += 1
                    else:
                        failed += 1
        finally:
            driver.quit()
            server.shutdown()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
