// The driver's own contract, which the C++ tests rely on when they spawn it:
// usage errors, join failures that end the process, and the command lines.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { after, before, describe, test } from 'node:test';

import { BrowserPeer, createRoom, startSignalServer, statsUntil } from '../lib/harness.mjs';

describe('wrong usage exits 2 without starting a browser', () => {
  const required = ['--origin', 'http://127.0.0.1:9', '--room', 'room', '--name', 'Ann'];
  const cases = [
    ['no arguments', []],
    ['no origin', ['--room', 'room', '--name', 'Ann']],
    ['no name', ['--origin', 'http://127.0.0.1:9', '--room', 'room']],
    ['an origin that is not a URL', ['--origin', '127.0.0.1:9', '--room', 'room', '--name', 'Ann']],
    ['an origin that is not http', ['--origin', 'ws://127.0.0.1:9', '--room', 'room', '--name', 'Ann']],
    ['an unknown codec', [...required, '--codec', 'av1']],
    ['an unknown pattern', [...required, '--pattern', '7']],
    ['a window size that is not WxH', [...required, '--window', 'full']],
    ['an unknown option', [...required, '--fast']],
  ];
  for (const [why, args] of cases) {
    test(why, async () => {
      const peer = new BrowserPeer({ name: why, args });
      assert.equal(await peer.exited, 2);
      assert.deepEqual(peer.events, []);
      assert.match(peer.stderr, /usage: node peer\.mjs/);
    });
  }
});

/** A loopback port that nothing listens on (it was free a moment ago). */
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

describe('a join that fails reports joinFailed and exits 1', () => {
  let server;
  before(async () => {
    server = await startSignalServer();
  });
  after(() => server.stop());

  test('an unknown room', async () => {
    const peer = new BrowserPeer({ origin: server.origin, roomId: 'nosuchroom', name: 'Ann' });
    assert.equal(await peer.exited, 1);
    assert.deepEqual(peer.events, [{
      event: 'joinFailed',
      error: 'Failed to join room: This meeting room does not exist or has expired.',
    }]);
  });

  test('a server that is not there', async () => {
    const peer = new BrowserPeer({ origin: `http://127.0.0.1:${await closedPort()}`, roomId: 'room', name: 'Ann' });
    assert.equal(await peer.exited, 1);
    assert.equal(peer.events.length, 1);
    assert.equal(peer.events[0].event, 'joinFailed');
    assert.match(peer.events[0].error, /^(Connection|Socket) error: /);
  });
});

describe('a peer alone in a room', () => {
  let server;
  let peer;
  before(async () => {
    server = await startSignalServer();
    peer = new BrowserPeer({ origin: server.origin, roomId: await createRoom(server.origin), name: 'Ann' });
    await peer.joined();
  });
  after(async () => {
    await peer.kill();
    await server.stop();
  });

  test('publishes its camera and microphone', async () => {
    const producers = await statsUntil(peer, ({ producers }) => {
      const sending = producers.filter((p) => p.packetsSent > 0);
      return sending.length === 2 ? producers : undefined;
    }, { what: 'two producers sending' });
    assert.deepEqual(producers.map(({ kind, source }) => ({ kind, source })).sort((a, b) => a.kind.localeCompare(b.kind)),
      [{ kind: 'audio', source: 'mic' }, { kind: 'video', source: 'webcam' }]);
    const video = producers.find((p) => p.kind === 'video');
    assert.deepEqual([video.width, video.height], [640, 480]);
    assert.deepEqual(peer.unpromptedErrors(), []);
  });

  test('tells how long its join took', async () => {
    const timing = await peer.ask('timing');
    assert.equal(timing.event, 'timing');
    for (const key of ['launchMs', 'localMediaMs', 'socketConnectedMs', 'roomJoinedMs', 'joinedMs', 'sendTransportConnectedMs']) {
      assert.equal(typeof timing[key], 'number', key);
    }
    // Nothing to receive, so nothing connected the receive transport or showed a frame.
    assert.equal(timing.recvTransportConnectedMs, null);
    assert.equal(timing.firstFrameMs, null);
  });

  test('answers lines that are no command with an error line', async () => {
    const cases = [
      ['not JSON', 'stats', { cmd: null, error: 'Expected a JSON object with a "cmd" text, got: stats' }],
      ['no cmd', '{"command":"stats"}', { cmd: null, error: 'Expected a JSON object with a "cmd" text, got: {"command":"stats"}' }],
      ['an unknown cmd', '{"cmd":"dance"}', { cmd: 'dance', error: 'Unknown command.' }],
      ['an inherited name', '{"cmd":"toString"}', { cmd: 'toString', error: 'Unknown command.' }],
    ];
    for (const [why, line, expected] of cases) {
      const from = peer.events.length;
      peer.send(line);
      const answer = await peer.waitForEvent('error', { from });
      assert.deepEqual(answer, { event: 'error', ...expected }, why);
    }
  });

  test('leaves when its input ends', async () => {
    peer.process.stdin.end();
    assert.equal(await peer.exited, 0);
    assert.equal(peer.events.at(-1).event, 'left');
  });
});

test('a receive-only peer in a window publishes nothing and presents what others send', async () => {
  const server = await startSignalServer();
  const roomId = await createRoom(server.origin);
  const sender = new BrowserPeer({ origin: server.origin, roomId, name: 'Ann' });
  // Headful only where a display is; the grid and the counting are the same headless.
  const window = process.env.DISPLAY ? { width: 640, height: 400 } : undefined;
  const viewer = new BrowserPeer({ origin: server.origin, roomId, name: 'Bea', receiveOnly: true, window });
  try {
    await Promise.all([sender.joined(), viewer.joined()]);
    const presented = (stats) => stats.consumers.find((c) => c.kind === 'video' && c.presentedFrames > 0);
    const first = await statsUntil(viewer, presented, { what: 'a presented picture' });
    await statsUntil(viewer, (stats) => (presented(stats)?.presentedFrames > first.presentedFrames ? true : undefined),
      { what: 'more presented pictures' });
    const { producers } = await viewer.ask('stats');
    assert.deepEqual(producers, []);
    const senderStats = await sender.ask('stats');
    assert.deepEqual(senderStats.consumers, [], 'the viewer sends nothing to consume');
    assert.deepEqual(viewer.unpromptedErrors(), []);
  } finally {
    await Promise.all([sender.kill(), viewer.kill()]);
    await server.stop();
  }
});

test('a server that goes away after the join is reported, and the peer still leaves cleanly', async () => {
  const server = await startSignalServer({ own: true });
  const peer = new BrowserPeer({ origin: server.origin, roomId: await createRoom(server.origin), name: 'Ann' });
  try {
    await peer.joined();
    await server.stop();
    const lost = await peer.waitForEvent('disconnected');
    assert.equal(typeof lost.reason, 'string');
    assert.equal((await peer.ask('stats')).event, 'stats');
    assert.equal(await peer.leave(), 0);
    assert.equal(peer.events.at(-1).event, 'left');
  } finally {
    await peer.kill();
    await server.stop();
  }
});
