#!/usr/bin/env node
// Benchmark (not a test): our client against Chromium running mediasoup-client, doing
// the same work on the same bundled server in one run.
//   CORVANE_CLI=build/corvane-cli node bench/call.mjs [rounds]
// Both send their camera the same way: 30 fps, as two simulcast layers (a third of the
// size and the full size), at 1280x720 for the joins and at each size of SIZES for
// the calls; each decodes the other's full layer.
// Join: from the start of the join (local camera included) to joined. First frame:
// from process start to the first remote frame, polled every 20 ms. Call: a two-party
// call of 20 s once both have shown a picture for SETTLE_SECONDS, CPU (% of one core) and resident memory of each side, and how many
// pictures a second of each side the other decoded (both should show 30).
import { BrowserPeer, CliPeer, createRoom, startSignalServer, statsUntil } from '../tests/e2e/browser_peer/lib/harness.mjs';
import { TICKS_PER_SECOND, treeUsage } from './process_usage.mjs';

const rounds = Number(process.argv[2] ?? 5);
const JOIN_SIZE = { width: 1280, height: 720 };
const SIZES = [{ width: 640, height: 480 }, JOIN_SIZE];
const SETTLE_SECONDS = 5;
// The same picture, the same layers, from either kind of peer.
const peerOf = (Kind, options) => new Kind({ ...options, simulcast: true });

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function firstFrameMs(peer, from, started) {
  await statsUntil(peer, (s) => (s.consumers.some((c) => c.peerId === from.socketId && c.kind === 'video' && c.framesDecoded > 0) ? true : undefined), {
    intervalMs: 20,
    timeoutMs: 30000,
  });
  return Date.now() - started;
}

async function measureJoins(server, Kind) {
  const joins = [];
  const frames = [];
  for (let round = 0; round < rounds; ++round) {
    const roomId = await createRoom(server.origin);
    const host = peerOf(Kind, { origin: server.origin, roomId, name: 'Host', size: JOIN_SIZE });
    await host.joined();
    const started = Date.now();
    const guest = peerOf(Kind, { origin: server.origin, roomId, name: 'Guest', size: JOIN_SIZE });
    const joined = await guest.joined();
    joins.push(joined.joinMs ?? (await guest.ask('timing')).joinedMs);
    frames.push(await firstFrameMs(guest, host, started));
    await guest.leave();
    await host.leave();
  }
  return { join: median(joins), firstFrame: median(frames) };
}

// Pictures of `from`'s camera that `peer` has decoded so far, and the last one's width.
async function framesDecoded(peer, from) {
  const stats = await peer.ask('stats');
  const consumer = stats.consumers.find((c) => c.peerId === from.socketId && c.kind === 'video');
  return { frames: consumer?.framesDecoded ?? 0, width: consumer?.width ?? 0 };
}

async function measureCall(server, size) {
  const roomId = await createRoom(server.origin);
  const ours = peerOf(CliPeer, { origin: server.origin, roomId, name: 'Ours', size });
  const browser = peerOf(BrowserPeer, { origin: server.origin, roomId, name: 'Browser', size });
  await Promise.all([ours.joined(), browser.joined()]);
  await firstFrameMs(ours, browser, Date.now());
  await firstFrameMs(browser, ours, Date.now());
  // The server starts a receiver on the small layer and moves it up as its bandwidth
  // estimate grows: the window is the call as it goes on, not its first seconds.
  await new Promise((resolve) => setTimeout(resolve, SETTLE_SECONDS * 1000));
  const decoded = async () => [await framesDecoded(ours, browser), await framesDecoded(browser, ours)];
  const framesBefore = await decoded();
  const before = [treeUsage(ours.process.pid), treeUsage(browser.process.pid)];
  const seconds = 20;
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const after = [treeUsage(ours.process.pid), treeUsage(browser.process.pid)];
  const framesAfter = await decoded();
  await ours.leave();
  await browser.leave();
  const cpu = (i) => ((after[i].ticks - before[i].ticks) / TICKS_PER_SECOND / seconds) * 100;
  // What each side's pictures amount to at the other: the proof that both sent alike.
  const fps = (i) => (framesAfter[i].frames - framesBefore[i].frames) / seconds;
  return {
    ours: { cpu: cpu(0), rssMb: after[0].rssMb, fpsSent: fps(1), widthSent: framesAfter[1].width },
    browser: { cpu: cpu(1), rssMb: after[1].rssMb, fpsSent: fps(0), widthSent: framesAfter[0].width },
  };
}

const server = await startSignalServer({ own: true });
try {
  const ours = await measureJoins(server, CliPeer);
  const browser = await measureJoins(server, BrowserPeer);
  const ratio = (a, b) => (a / b).toFixed(2);
  console.log(`join (median of ${rounds}):          ours ${ours.join} ms, Chromium ${browser.join} ms, ratio ${ratio(ours.join, browser.join)}`);
  console.log(`first remote frame (median):    ours ${ours.firstFrame} ms, Chromium ${browser.firstFrame} ms (from process start; Chromium's includes its launch)`);
  for (const size of SIZES) {
    const call = await measureCall(server, size);
    const at = `${size.width}x${size.height}`;
    console.log(`two-party call ${at}, CPU (% core):   ours ${call.ours.cpu.toFixed(0)}, Chromium ${call.browser.cpu.toFixed(0)}, ratio ${ratio(call.ours.cpu, call.browser.cpu)}`);
    const sent = (side) => `${side.fpsSent.toFixed(1)}/s at width ${side.widthSent}`;
    console.log(`two-party call ${at}, pictures decoded of each:   ours ${sent(call.ours)}, Chromium ${sent(call.browser)}`);
    console.log(`two-party call ${at}, memory (RSS):   ours ${call.ours.rssMb.toFixed(0)} MB, Chromium ${call.browser.rssMb.toFixed(0)} MB, ratio ${ratio(call.ours.rssMb, call.browser.rssMb)}`);
  }
} finally {
  await server.stop();
}
