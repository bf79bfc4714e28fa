// One received consumer, played in a media element as an application would, so
// Chromium really decodes and renders it, and its numbers for the stats line.
import { TimecodeReader } from './timecode.js';

// The centre quarter of a picture is averaged: the test patterns keep their moving
// bar out of it, so the colour says which pattern arrived.
const COLOR_SAMPLE_SIZE = 8;

function hex(value) {
  return Math.round(value).toString(16).padStart(2, '0');
}

function inboundRtp(report, kind) {
  for (const stats of report.values()) {
    if (stats.type === 'inbound-rtp' && stats.kind === kind) return stats;
  }
  return {};
}

/** The mime type of the codec an RTP stream's stats entry uses, or null before it is known. */
function mimeType(report, rtpStats) {
  return report.get(rtpStats.codecId)?.mimeType ?? null;
}

export class RemoteMedia {
  constructor(consumer, peerId, { onFirstFrame, readTimecode }) {
    this.consumer = consumer;
    this.peerId = peerId;
    const video = consumer.kind === 'video';
    this.element = document.createElement(video ? 'video' : 'audio');
    this.element.autoplay = true;
    this.element.muted = video;
    this.stream = new MediaStream([consumer.track]);
    this.element.srcObject = this.stream;
    document.body.append(this.element);
    this.closed = false;
    // The autoplay policy switch lets this start without a gesture; a refusal
    // shows up as frames or samples that never arrive in the stats. Closing
    // interrupts a play() still under way, which is no failure.
    this.element.play().catch((error) => {
      if (!this.closed) console.error(`Playback of ${consumer.id} refused: ${error}`);
    });
    // Pictures actually composited, as the browser counts them (decoded ones may be dropped).
    this.presentedFrames = 0;
    if (video) {
      const presented = (now, metadata) => {
        if (this.presentedFrames === 0) onFirstFrame();
        this.presentedFrames = metadata.presentedFrames;
        if (!this.closed) this.element.requestVideoFrameCallback(presented);
      };
      this.element.requestVideoFrameCallback(presented);
    }
    this.timecode = video && readTimecode ? new TimecodeReader(this.element) : null;
  }

  close() {
    this.closed = true;
    this.timecode?.stop();
    this.consumer.close();
    this.element.srcObject = null;
    this.element.remove();
  }

  async stats() {
    const { consumer } = this;
    const report = await consumer.getStats();
    const inbound = inboundRtp(report, consumer.kind);
    // The keys of our desktop client's stats line, for either kind, then the extras.
    const entry = {
      peerId: this.peerId,
      kind: consumer.kind,
      framesDecoded: null,
      width: null,
      height: null,
      packetsReceived: inbound.packetsReceived ?? 0,
      producerId: consumer.producerId,
      mimeType: mimeType(report, inbound),
    };
    if (consumer.kind === 'audio') {
      entry.totalSamplesReceived = inbound.totalSamplesReceived ?? 0;
    } else {
      entry.framesDecoded = inbound.framesDecoded ?? 0;
      entry.width = inbound.frameWidth ?? 0;
      entry.height = inbound.frameHeight ?? 0;
      entry.presentedFrames = this.presentedFrames;
      entry.color = this._centreColor();
      entry.timecodeLatencyMs = this.timecode?.latestMs() ?? null;
    }
    return entry;
  }

  /** "#rrggbb" averaged over the centre of the picture on screen now, or null before the first frame. */
  _centreColor() {
    const { videoWidth: width, videoHeight: height } = this.element;
    if (width === 0 || height === 0) return null;
    const canvas = new OffscreenCanvas(COLOR_SAMPLE_SIZE, COLOR_SAMPLE_SIZE);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(this.element, (width * 3) / 8, (height * 3) / 8, width / 4, height / 4,
      0, 0, COLOR_SAMPLE_SIZE, COLOR_SAMPLE_SIZE);
    const { data } = context.getImageData(0, 0, COLOR_SAMPLE_SIZE, COLOR_SAMPLE_SIZE);
    const sum = [0, 0, 0];
    for (let i = 0; i < data.length; i += 4) {
      sum[0] += data[i];
      sum[1] += data[i + 1];
      sum[2] += data[i + 2];
    }
    const pixels = data.length / 4;
    return `#${sum.map((channel) => hex(channel / pixels)).join('')}`;
  }
}

/** The stats line's entry for one of our producers. */
export async function producerStats(producer) {
  const entry = {
    id: producer.id,
    kind: producer.kind,
    source: producer.appData.source,
    packetsSent: 0,
    mimeType: null,
  };
  const report = await producer.getStats();
  for (const stats of report.values()) {
    if (stats.type !== 'outbound-rtp') continue;
    entry.packetsSent += stats.packetsSent ?? 0;
    entry.mimeType = mimeType(report, stats);
    if (producer.kind === 'video') {
      entry.width = stats.frameWidth ?? 0;
      entry.height = stats.frameHeight ?? 0;
    }
  }
  return entry;
}
