// Camera pictures that tell peers apart (--pattern N): a solid colour per pattern
// with a white bar running along the top, played by Chromium's fake camera from a
// Y4M file. Receivers report the colour at the centre of what they decode, so a
// test sees whose picture arrived where.
import { existsSync, mkdirSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const PATTERN_COLORS = {
  1: [220, 40, 40], // red
  2: [40, 190, 60], // green
  3: [40, 70, 220], // blue
  4: [230, 210, 40], // yellow
  5: [210, 50, 210], // magenta
  6: [40, 210, 210], // cyan
};

export const PATTERN_SIZE = { width: 640, height: 480 };
const FRAME_RATE = 30;
const FRAMES = FRAME_RATE; // a one-second loop
const BAR = { width: 32, height: 48 };

/** BT.601 limited range, which Chromium assumes for I420 from a file. */
function yuv([r, g, b]) {
  const y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
  const u = 128 + (-37.797 * r - 74.203 * g + 112 * b) / 255;
  const v = 128 + (112 * r - 93.786 * g - 18.214 * b) / 255;
  return [y, u, v].map(Math.round);
}

function y4m(rgb) {
  const { width, height } = PATTERN_SIZE;
  const [y, u, v] = yuv(rgb);
  const white = yuv([255, 255, 255]);
  const header = Buffer.from(`YUV4MPEG2 W${width} H${height} F${FRAME_RATE}:1 Ip A1:1 C420jpeg\n`);
  const frameHeader = Buffer.from('FRAME\n');
  const lumaSize = width * height;
  const chromaSize = lumaSize / 4;
  const frames = [];
  for (let frame = 0; frame < FRAMES; frame++) {
    const planes = Buffer.alloc(lumaSize + 2 * chromaSize);
    planes.fill(y, 0, lumaSize);
    planes.fill(u, lumaSize, lumaSize + chromaSize);
    planes.fill(v, lumaSize + chromaSize);
    // Even, so the bar's chroma lines up with its luma.
    const barX = 2 * Math.floor((frame * (width - BAR.width)) / (FRAMES - 1) / 2);
    for (let row = 0; row < BAR.height; row++) {
      planes.fill(white[0], row * width + barX, row * width + barX + BAR.width);
    }
    for (let row = 0; row < BAR.height / 2; row++) {
      const start = row * (width / 2) + barX / 2;
      planes.fill(white[1], lumaSize + start, lumaSize + start + BAR.width / 2);
      planes.fill(white[2], lumaSize + chromaSize + start, lumaSize + chromaSize + start + BAR.width / 2);
    }
    frames.push(frameHeader, planes);
  }
  return Buffer.concat([header, ...frames]);
}

/** The Y4M file of pattern n in dir, written on first use. */
export function patternFile(n, dir) {
  const file = path.join(dir, `pattern-${n}.y4m`);
  if (!existsSync(file)) {
    mkdirSync(dir, { recursive: true });
    // Peers start side by side: each writes its own copy and renames it into place.
    const partial = `${file}.${process.pid}.partial`;
    writeFileSync(partial, y4m(PATTERN_COLORS[n]));
    renameSync(partial, file);
  }
  return file;
}

/** The pattern whose colour is nearest to a "#rrggbb" sample. */
export function nearestPattern(color) {
  const sample = [1, 3, 5].map((i) => parseInt(color.slice(i, i + 2), 16));
  let best = null;
  let bestDistance = Infinity;
  for (const [n, rgb] of Object.entries(PATTERN_COLORS)) {
    const distance = rgb.reduce((sum, channel, i) => sum + (channel - sample[i]) ** 2, 0);
    if (distance < bestDistance) {
      best = Number(n);
      bestDistance = distance;
    }
  }
  return best;
}
