#!/usr/bin/env node
// Benchmark (not a test): the memory of a participant who stays while others come and go.
//   CORVANE_CLI=build/corvane-cli node bench/comings_and_goings.mjs [visitors]
// One `corvane-cli join` participant with the test camera and microphone (as
// CORVANE_FAKE_MEDIA=1) stays in a room of the bundled signal server (started here on a
// free port) while visitors (30 unless told) come one after another: each is a
// `corvane-cli join --send-only` with CORVANE_FAKE_MEDIA=replay (720p30 and sound), stays
// until the stayer decodes its picture, and leaves; the next comes once the stayer has
// heard of the departure. Prints the stayer's resident memory (VmRSS) and the consumers
// its "stats" lists after the 5th and after the last visitor left: the consumer count
// says whether the conference service closed those of the visitors who left.
// Needs a build tree (corvane-cli) and the server's npm packages.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import readline from 'node:readline';

import { CliPeer, createRoom, startSignalServer, statsUntil } from '../tests/e2e/browser_peer/lib/harness.mjs';

const visitors = Number(process.argv[2] ?? 30);
const firstMeasured = 5;
if (!Number.isInteger(visitors) || visitors <= firstMeasured) {
  console.error(`usage: node bench/comings_and_goings.mjs [visitors, more than ${firstMeasured}]`);
  process.exit(2);
}
const cli = process.env.CORVANE_CLI;
if (!cli) throw new Error('CORVANE_CLI must name the corvane-cli executable.');

function residentMiB(pid) {
  const kiB = Number(/^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  return kiB / 1024;
}

/** A send-only participant replaying the encoded test camera; resolves with its socket id once joined. */
async function visit(origin, roomId, name) {
  const child = spawn(cli, ['join', '--room', roomId, '--name', name, '--send-only'], {
    env: { ...process.env, CORVANE_SIGNAL_ORIGIN: origin, CORVANE_FAKE_MEDIA: 'replay' },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const exited = once(child, 'exit');
  for await (const line of readline.createInterface({ input: child.stdout })) {
    const event = JSON.parse(line);
    if (event.event === 'joinFailed') throw new Error(`${name} could not join: ${event.error}`);
    if (event.event !== 'joined') continue;
    // What it reports from now on is not needed, but must not fill the pipe.
    child.stdout.resume();
    // The end of its input makes it leave.
    return { socketId: event.socketId, leave: () => (child.stdin.end(), exited) };
  }
  throw new Error(`${name} ended before it joined`);
}

const server = await startSignalServer({ own: true });
let stayer;
try {
  const roomId = await createRoom(server.origin);
  stayer = new CliPeer({ origin: server.origin, roomId, name: 'Stayer' });
  await stayer.joined();
  const measured = [];
  for (let number = 1; number <= visitors; ++number) {
    const visitor = await visit(server.origin, roomId, `Visitor ${number}`);
    await statsUntil(
      stayer,
      (s) => (s.consumers.some((c) => c.peerId === visitor.socketId && c.kind === 'video' && c.framesDecoded > 0) ? true : undefined),
      { what: `the picture of visitor ${number}` },
    );
    const from = stayer.events.length;
    await visitor.leave();
    await stayer.waitFor((e) => e.event === 'peerDisconnected' && e.socketId === visitor.socketId, {
      from,
      what: `the departure of visitor ${number}`,
    });
    if (number === firstMeasured || number === visitors) {
      const { consumers } = await stayer.ask('stats');
      measured.push({ number, rss: residentMiB(stayer.process.pid), consumers: consumers.length });
    }
  }
  const [first, last] = measured;
  console.log(`${visitors} visitors one after another (corvane-cli join --send-only, CORVANE_FAKE_MEDIA=replay); the stayer: corvane-cli join --fake-media`);
  for (const { number, rss, consumers } of measured) {
    console.log(`after visitor ${String(number).padStart(2)}: stayer VmRSS ${rss.toFixed(1)} MiB, consumers in its stats: ${consumers}`);
  }
  console.log(`growth from visitor ${first.number} to ${last.number}: ${(last.rss - first.rss).toFixed(1)} MiB (${((last.rss - first.rss) / (last.number - first.number)).toFixed(2)} MiB a visitor)`);
} finally {
  await stayer?.leave();
  await server.stop();
}
