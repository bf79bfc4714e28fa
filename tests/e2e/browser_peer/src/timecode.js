// The picture code our desktop client's fake camera paints with
// CORVANE_FAKE_MEDIA=timecode (platform/webrtc/timecode.h has the layout): a band
// across the top of two rows of 32 square cells, the first carrying the low 32 bits
// of Date.now() (most significant bit first, light for 1), the second their
// complement. This page paints it into a canvas it sends as its camera, and reads
// it back from the pictures it receives, for glass-to-glass latency.

const CELLS = 32;
const FRAME_RATE = 30;
// What a received band is scaled to for reading: SAMPLE pixels per cell.
const SAMPLE = 8;
// The least difference between a cell and its complement (0-255), as our client reads.
const LEAST_CONTRAST = 48;
const BAR_COLORS = ['#c0c0c0', '#c0c000', '#00c0c0', '#00c000', '#c000c0', '#c00000', '#0000c0', '#101010'];

function cellSize(width, height) {
  const cell = Math.floor(width / CELLS);
  return cell >= 2 && 2 * cell <= height ? cell : 0;
}

/**
 * A video track of width x height at 30 fps whose pictures carry the time they were
 * painted: colour bars scrolling sideways (the content our fake camera sends) under
 * the code. stop() ends the painting and the track.
 */
export function timecodeCamera({ width, height }) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  // Frames are taken when asked for, right after each painting.
  const [track] = canvas.captureStream(0).getVideoTracks();
  const cell = cellSize(width, height);
  const barWidth = width / BAR_COLORS.length;
  let offset = 0;
  const paint = () => {
    offset = (offset + 4) % width;
    for (let i = -1; i < BAR_COLORS.length; i++) {
      context.fillStyle = BAR_COLORS[(i + BAR_COLORS.length) % BAR_COLORS.length];
      context.fillRect(offset + i * barWidth, 0, barWidth + 1, height);
    }
    const code = Date.now() >>> 0;
    for (let index = 0; index < CELLS; index++) {
      const one = ((code >>> (CELLS - 1 - index)) & 1) === 1;
      context.fillStyle = one ? '#ffffff' : '#000000';
      context.fillRect(index * cell, 0, cell, cell);
      context.fillStyle = one ? '#000000' : '#ffffff';
      context.fillRect(index * cell, cell, cell, cell);
    }
    track.requestFrame();
  };
  const timer = setInterval(paint, 1000 / FRAME_RATE);
  paint();
  return {
    track,
    stop() {
      clearInterval(timer);
      track.stop();
    },
  };
}

/** The code a picture on `video` carries now (Date.now() modulo 2^32), or null. */
function readCode(video, context) {
  const { videoWidth: width, videoHeight: height } = video;
  const cell = cellSize(width, height);
  if (cell === 0) return null;
  context.drawImage(video, 0, 0, CELLS * cell, 2 * cell, 0, 0, CELLS * SAMPLE, 2 * SAMPLE);
  const { data } = context.getImageData(0, 0, CELLS * SAMPLE, 2 * SAMPLE);
  const cellLuma = (index, row) => {
    let sum = 0;
    let count = 0;
    for (let y = row * SAMPLE + SAMPLE / 4; y < (row + 1) * SAMPLE - SAMPLE / 4; y++) {
      for (let x = index * SAMPLE + SAMPLE / 4; x < (index + 1) * SAMPLE - SAMPLE / 4; x++) {
        const i = 4 * (y * CELLS * SAMPLE + x);
        sum += 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2];
        count++;
      }
    }
    return sum / count;
  };
  let code = 0;
  for (let index = 0; index < CELLS; index++) {
    const difference = cellLuma(index, 0) - cellLuma(index, 1);
    if (Math.abs(difference) < LEAST_CONTRAST) return null;
    code = ((code << 1) | (difference > 0 ? 1 : 0)) >>> 0;
  }
  return code;
}

/**
 * Reads the code of every picture `video` shows, as it is shown. latestMs() is the age
 * of the latest one read (from its painting to its showing), null before any.
 */
export class TimecodeReader {
  constructor(video) {
    this.video = video;
    this.context = new OffscreenCanvas(CELLS * SAMPLE, 2 * SAMPLE).getContext('2d', { willReadFrequently: true });
    this.latest = null;
    this.stopped = false;
    const onPicture = () => {
      if (this.stopped) return;
      const code = readCode(video, this.context);
      // Modulo 2^32, as the code wraps.
      if (code !== null) this.latest = (((Date.now() >>> 0) - code) | 0);
      video.requestVideoFrameCallback(onPicture);
    };
    video.requestVideoFrameCallback(onPicture);
  }

  latestMs() {
    return this.latest;
  }

  stop() {
    this.stopped = true;
  }
}
