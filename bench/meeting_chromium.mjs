#!/usr/bin/env node
// The anchor of the meeting benchmark: Chromium running mediasoup-client (the browser
// peer, headful on $DISPLAY) shows the same kind of meeting as our app does in
// bench/meeting_bench.cpp: remote peers replaying the 720p30 test camera
// (`corvane-cli join --send-only`, CORVANE_FAKE_MEDIA=replay, at the lowest priority
// once joined), shown as a square grid of video elements in a window of the app's size,
// with no camera of its own. Prints Chromium's CPU over all its processes, its memory,
// and the pictures each video presented per second (requestVideoFrameCallback); with
// --ours, the file of our benchmark's figures, also our figures' ratios to these.
//
//   CORVANE_CLI=build/corvane-cli node bench/meeting_chromium.mjs [--seconds S] [--peers N] [--window WxH] [--ours FILE]
//
// bench/meeting.sh runs it after our app, under a virtual display of the same size.
import { readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import { parseArgs } from 'node:util';

import { BrowserPeer, CliPeer, createRoom, startSignalServer, statsUntil } from '../tests/e2e/browser_peer/lib/harness.mjs';
import { TICKS_PER_SECOND, treeUsage } from './process_usage.mjs';

const PICTURES_LIMIT_MS = 180000;
const SETTLE_MS = 2000;
const PEER_NICENESS = 19;
const MIB = 1048576 / 1e6;

const { values } = parseArgs({
  options: {
    seconds: { type: 'string', default: '20' },
    peers: { type: 'string', default: '9' },
    window: { type: 'string', default: '1280x820' },
    ours: { type: 'string' },
  },
});
const seconds = Number(values.seconds);
const peerCount = Number(values.peers);
const windowSize = /^(\d+)x(\d+)$/.exec(values.window);
if (!(seconds >= 1 && peerCount >= 1 && windowSize)) {
  console.error('usage: node bench/meeting_chromium.mjs [--seconds S] [--peers N] [--window WxH] [--ours FILE]');
  process.exit(2);
}

/** Like the app benchmark's peers: they stand in for other machines, so the measured side comes first. */
function yieldToTheMeasured(peer) {
  // Niceness belongs to each thread; threads started later inherit it.
  for (const thread of readdirSync(`/proc/${peer.process.pid}/task`)) {
    try {
      os.setPriority(Number(thread), PEER_NICENESS);
    } catch {}
  }
}

function minimum(list) {
  return list.length === 0 ? 0 : Math.min(...list);
}

function mean(list) {
  return list.length === 0 ? 0 : list.reduce((sum, value) => sum + value, 0) / list.length;
}

/** The browser's video consumers once all `count` of them have presented a picture. */
function allShowing(count) {
  return (stats) => {
    const videos = stats.consumers.filter((c) => c.kind === 'video');
    return videos.length === count && videos.every((c) => c.presentedFrames > 0) ? videos : undefined;
  };
}

/** Per-video rates between two stats answers, by producer (a video that came or went is left out). */
function rates(before, after, key, wallSeconds) {
  const earlier = new Map(before.consumers.filter((c) => c.kind === 'video').map((c) => [c.producerId, c[key]]));
  return after.consumers
    .filter((c) => c.kind === 'video' && earlier.has(c.producerId))
    .map((c) => (c[key] - earlier.get(c.producerId)) / wallSeconds);
}

/** Our benchmark's figures, read from its printed lines. */
function ourFigures(file) {
  const text = readFileSync(file, 'utf8');
  const number = (pattern) => {
    const found = pattern.exec(text);
    return found ? Number(found[1]) : null;
  };
  return {
    cpu: number(/^app CPU: ([\d.]+) %/m),
    ownCameraCpu: number(/^  own camera and microphone \(capture, encoding\): ([\d.]+) %/m),
    rssMib: number(/^app memory: VmRSS ([\d.]+) MiB/m),
    slowest: number(/^remote tile pictures: slowest ([\d.]+)\/s/m),
    mean: number(/^remote tile pictures: slowest [\d.]+\/s, mean ([\d.]+)\/s/m),
  };
}

const server = await startSignalServer({ own: true });
const peers = [];
let browser = null;
try {
  const roomId = await createRoom(server.origin);
  const window = { width: Number(windowSize[1]), height: Number(windowSize[2]) };
  browser = new BrowserPeer({ origin: server.origin, roomId, name: 'Chromium', receiveOnly: true, window });
  await browser.joined();
  // One after another, as in the app's benchmark.
  for (let i = 1; i <= peerCount; ++i) {
    const peer = new CliPeer({ origin: server.origin, roomId, name: `Peer ${i}`, replaying: true });
    peers.push(peer);
    await peer.joined();
    yieldToTheMeasured(peer);
  }
  const waitStart = Date.now();
  // A starved browser may never show them all: it is then measured as it is, as ours is.
  const allPresenting = await statsUntil(browser, allShowing(peerCount), { timeoutMs: PICTURES_LIMIT_MS, intervalMs: 500, what: `${peerCount} videos presenting pictures` })
    .then(() => true, () => false);
  const waited = (Date.now() - waitStart) / 1000;
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));

  const browserPid = browser.process.pid;
  const statsBefore = await browser.ask('stats');
  const usageBefore = treeUsage(browserPid, { withRoot: false });
  const peersBefore = peers.map((peer) => treeUsage(peer.process.pid).ticks);
  const started = performance.now();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const usageAfter = treeUsage(browserPid, { withRoot: false });
  const wall = (performance.now() - started) / 1000;
  const peersCpu = peers.reduce((sum, peer, i) => sum + (treeUsage(peer.process.pid).ticks - peersBefore[i]), 0) / TICKS_PER_SECOND / wall * 100;
  const statsAfter = await browser.ask('stats');
  // Frames presented over the time between the two stats answers, which is about `wall`.
  const presented = rates(statsBefore, statsAfter, 'presentedFrames', wall);
  const decoded = rates(statsBefore, statsAfter, 'framesDecoded', wall);
  const cpu = (usageAfter.ticks - usageBefore.ticks) / TICKS_PER_SECOND / wall * 100;
  const pssMib = usageAfter.pssMb / MIB;
  const rssMib = usageAfter.rssMb / MIB;
  const columns = Math.ceil(Math.sqrt(peerCount));
  const load = os.loadavg()[0];

  console.log(`Chromium (mediasoup-client, headful, ${columns}x${Math.ceil(peerCount / columns)} grid of video elements in a ${window.width}x${window.height} window, no own camera) with ${peerCount} remote peers, measured over ${wall.toFixed(1)} s (${allPresenting ? 'all videos presenting' : 'time limit reached, not all videos presenting'} ${waited.toFixed(1)} s after the last peer joined)`);
  console.log(`Chromium CPU: ${cpu.toFixed(1)} % of one core (all its processes)`);
  console.log(`Chromium memory: PSS ${pssMib.toFixed(1)} MiB over all its processes (RSS summed ${rssMib.toFixed(1)} MiB)`);
  console.log(`Chromium videos decoded: slowest ${minimum(decoded).toFixed(1)}/s, mean ${mean(decoded).toFixed(1)}/s (${decoded.length} videos)`);
  console.log(`Chromium videos presented: slowest ${minimum(presented).toFixed(1)}/s, mean ${mean(presented).toFixed(1)}/s (${presented.length} videos)`);
  console.log(`machine: ${os.availableParallelism()} cores, peers' CPU ${peersCpu.toFixed(1)} % of one core together (niceness ${PEER_NICENESS}), load average ${load.toFixed(1)} at the end`);
  if (values.ours !== undefined) {
    const ours = ourFigures(values.ours);
    const ratio = (a, b) => (a === null || !(b > 0) ? 'n/a' : (a / b).toFixed(2));
    // Chromium sends nothing: the fair comparison leaves out our own camera's work.
    const withoutCamera = ours.cpu === null || ours.ownCameraCpu === null ? null : ours.cpu - ours.ownCameraCpu;
    console.log(`ours / Chromium: CPU ${ratio(ours.cpu, cpu)} (without our own camera and microphone: ${ratio(withoutCamera, cpu)}), memory ${ratio(ours.rssMib, pssMib)} (our VmRSS / its PSS),`
      + ` pictures per tile: mean ${ratio(ours.mean, mean(presented))}, slowest ${ratio(ours.slowest, minimum(presented))}`);
  }
} finally {
  await browser?.leave().catch(() => {});
  for (const peer of peers) peer.send({ cmd: 'leave' });
  await Promise.all(peers.map((peer) => Promise.race([peer.exited, new Promise((resolve) => setTimeout(resolve, 10000))])));
  await Promise.all(peers.map((peer) => peer.kill()));
  await browser?.kill();
  await server.stop();
}
