// Our client (corvane-cli, the same conference service as the app) and headless
// Chromium running mediasoup-client in one room of the real bundled server: each side
// must decode the other's video and hear its audio, through screen shares, long calls,
// browsers coming and going, and three-party rooms.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { BrowserPeer, CliPeer, createRoom, startSignalServer, statsUntil } from '../browser_peer/lib/harness.mjs';

let server;
const running = new Set();

before(async () => {
  server = await startSignalServer();
});

after(async () => {
  await Promise.all([...running].map((peer) => peer.kill()));
  await server.stop();
});

async function join(Kind, options) {
  const peer = new Kind({ origin: server.origin, ...options });
  running.add(peer);
  await peer.joined();
  return peer;
}

/** Stats of `peer` once its consumer of `from`'s `kind` shows `accept`. */
function consumerOf(peer, from, kind, accept, what) {
  return statsUntil(
    peer,
    (stats) => {
      const consumer = stats.consumers.find((c) => c.peerId === from.socketId && c.kind === kind);
      return consumer && accept(consumer) ? consumer : undefined;
    },
    { what: `${what} (${peer.name} from ${from.name})`, timeoutMs: 30000 },
  );
}

const decodingVideo = (width, height, frames = 30) => (c) =>
  c.framesDecoded >= frames && (width === undefined || (c.width === width && c.height === height));
const receivingAudio = (c) => c.packetsReceived > 50;

/** Video from `from` still arrives at `peer`: more frames two seconds later. */
async function stillDecoding(peer, from) {
  const first = await consumerOf(peer, from, 'video', decodingVideo(), 'decoded video');
  await new Promise((resolve) => setTimeout(resolve, 2000));
  await consumerOf(peer, from, 'video', (c) => c.framesDecoded > first.framesDecoded + 20, 'video still flowing');
}

async function leaveAll(...peers) {
  for (const peer of peers) {
    assert.equal(await peer.leave(), 0, `${peer.name} left cleanly`);
    running.delete(peer);
  }
}

describe('our client and a browser in one room', () => {
  for (const codec of ['vp8', 'h264']) {
    test(`each decodes the other's video and hears its audio (browser sends ${codec})`, async () => {
      const roomId = await createRoom(server.origin);
      const ours = await join(CliPeer, { roomId, name: 'Ada' });
      const browser = await join(BrowserPeer, { roomId, name: 'Bea', codec });

      // Sizes as sent: our camera goes out at 1280x720, Chromium's fake camera at 640x480.
      await consumerOf(ours, browser, 'video', decodingVideo(640, 480), 'decoded video');
      await consumerOf(ours, browser, 'audio', receivingAudio, 'audio');
      await consumerOf(browser, ours, 'video', decodingVideo(1280, 720), 'decoded video');
      await consumerOf(browser, ours, 'audio', (c) => c.totalSamplesReceived > 0, 'audio');
      assert.deepEqual(browser.unpromptedErrors(), []);
      await leaveAll(browser, ours);
    });
  }

  test('camera, microphone and screen share switch on the one video producer', async () => {
    const roomId = await createRoom(server.origin);
    const ours = await join(CliPeer, { roomId, name: 'Ada' });
    const browser = await join(BrowserPeer, { roomId, name: 'Bea' });
    await consumerOf(browser, ours, 'video', decodingVideo(), 'decoded video');
    const stateOf = (matches) =>
      browser.waitFor((e) => e.event === 'peerMediaStateChanged' && e.socketId === ours.socketId && matches(e), {
        from: browser.events.length,
        what: 'the media state',
      });

    let state = stateOf((e) => e.screenSharing === true);
    assert.equal((await ours.command({ cmd: 'screenShare', enabled: true })).event, 'result');
    await state;
    await stillDecoding(browser, ours);

    state = stateOf((e) => e.screenSharing === false && e.videoEnabled === false);
    await ours.command({ cmd: 'screenShare', enabled: false });
    await ours.command({ cmd: 'camera', enabled: false });
    await state;

    state = stateOf((e) => e.videoEnabled === true && e.isMuted === true);
    await ours.command({ cmd: 'camera', enabled: true });
    await ours.command({ cmd: 'microphone', enabled: false });
    await state;
    await stillDecoding(browser, ours);

    const stats = await ours.ask('stats');
    assert.deepEqual(stats.producers.map((p) => p.kind).sort(), ['audio', 'video'], 'still one producer per kind');
    await leaveAll(browser, ours);
  });

  test('a 90-second call keeps media flowing both ways, and a latecomer gets a picture at once', async () => {
    const roomId = await createRoom(server.origin);
    const ours = await join(CliPeer, { roomId, name: 'Ada' });
    const browser = await join(BrowserPeer, { roomId, name: 'Bea' });
    await consumerOf(browser, ours, 'video', decodingVideo(), 'decoded video');
    await new Promise((resolve) => setTimeout(resolve, 30000));

    // Our encoder only makes key frames on request: the latecomer's request must reach it.
    const late = await join(BrowserPeer, { roomId, name: 'Cem', pattern: 3 });
    await consumerOf(late, ours, 'video', decodingVideo(undefined, undefined, 1), 'a first frame');
    await leaveAll(late);

    // Past the point where a transport without consent checks would be dropped.
    await new Promise((resolve) => setTimeout(resolve, 60000));
    await stillDecoding(browser, ours);
    await stillDecoding(ours, browser);
    await consumerOf(ours, browser, 'audio', receivingAudio, 'audio');
    assert.deepEqual(browser.unpromptedErrors(), []);
    assert.deepEqual(ours.unpromptedErrors(), []);
    await leaveAll(browser, ours);
  });

  // Browsers often leave before their first picture gets through: what our client set
  // up for them must not hold back the pictures of those who come after.
  test('a browser that joins and leaves 20 times is consumed every time', async () => {
    const roomId = await createRoom(server.origin);
    const ours = await join(CliPeer, { roomId, name: 'Ada' });
    const browser = await join(BrowserPeer, { roomId, name: 'Bea' });
    for (let round = 1; round <= 20; ++round) {
      const from = ours.events.length;
      const browserFrom = browser.events.length;
      const gone = browser.socketId;
      browser.send({ cmd: 'rejoin' });
      await browser.waitForEvent('left', { from: browserFrom });
      await browser.joined({ from: browserFrom });
      await ours.waitFor((e) => e.event === 'peerDisconnected' && e.socketId === gone, { from, what: `round ${round}: the departure` });
      for (const kind of ['audio', 'video']) {
        await ours.waitFor((e) => e.event === 'remoteStream' && e.peerId === browser.socketId && e.kind === kind, {
          from,
          what: `round ${round}: the ${kind} of the new browser`,
        });
        // Both sides consumed before the next round, or its departure races the consume.
        await browser.waitFor((e) => e.event === 'remoteStream' && e.peerId === ours.socketId && e.kind === kind, {
          from: browserFrom,
          what: `round ${round}: our ${kind}`,
        });
      }
    }
    await consumerOf(ours, browser, 'video', decodingVideo(640, 480), 'decoded video after 20 rounds');
    await consumerOf(browser, ours, 'video', decodingVideo(1280, 720), 'decoded video after 20 rounds');
    assert.deepEqual(ours.unpromptedErrors(), []);
    await leaveAll(browser, ours);
  });

  test('two browsers sending different sizes show on the right participants', async () => {
    const roomId = await createRoom(server.origin);
    const ours = await join(CliPeer, { roomId, name: 'Ada' });
    const large = await join(BrowserPeer, { roomId, name: 'Bea', size: { width: 640, height: 480 } });
    const small = await join(BrowserPeer, { roomId, name: 'Cem', size: { width: 320, height: 240 } });
    // A stream routed to the wrong participant shows the other browser's size there.
    await consumerOf(ours, large, 'video', decodingVideo(640, 480), 'decoded video at its size');
    await consumerOf(ours, small, 'video', decodingVideo(320, 240), 'decoded video at its size');
    const stats = await ours.ask('stats');
    assert.deepEqual(
      stats.consumers.filter((c) => c.kind === 'video').map((c) => [c.peerId, c.width, c.height]).sort(),
      [[large.socketId, 640, 480], [small.socketId, 320, 240]].sort(),
      'one video per browser, each at the size that browser sends',
    );
    assert.deepEqual(ours.unpromptedErrors(), []);
    await leaveAll(small, large, ours);
  });

  test('two of our clients and a browser all see each other', async () => {
    const roomId = await createRoom(server.origin);
    const ada = await join(CliPeer, { roomId, name: 'Ada' });
    const bea = await join(BrowserPeer, { roomId, name: 'Bea', pattern: 2 });
    const cem = await join(CliPeer, { roomId, name: 'Cem' });
    const peers = [ada, bea, cem];
    for (const viewer of peers) {
      for (const sender of peers) {
        if (viewer !== sender) await consumerOf(viewer, sender, 'video', decodingVideo(), 'decoded video');
      }
    }
    const left = cem.socketId;
    await leaveAll(cem);
    await ada.waitFor((e) => e.event === 'peerDisconnected' && e.socketId === left, { what: 'the departure' });
    await bea.waitFor((e) => e.event === 'peerDisconnected' && e.socketId === left, { what: 'the departure' });
    await stillDecoding(ada, bea);
    await leaveAll(bea, ada);
  });
});
