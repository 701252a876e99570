// What the runner reads of a page's playback: where the video is, what Chromium decoded, and
// what the page's player recorded in `playback` (its errors, by its own lights).
function measuring(video, playback) {
  window.measure = () => ({
    time: video.currentTime,
    frames: video.getVideoPlaybackQuality().totalVideoFrames,
    audioBytes: video.webkitAudioDecodedByteCount,
    videoBytes: video.webkitVideoDecodedByteCount,
    ended: video.ended,
    mediaError: video.error ? `${video.error.code} ${video.error.message}` : null,
    ...playback,
  });
}
