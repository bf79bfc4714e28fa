// A peer that leaves and joins again and again: every stay is consumed by the
// peer that stays and consumes it in turn, and nothing piles up or fails.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { BrowserPeer, createRoom, startSignalServer, statsUntil } from '../lib/harness.mjs';

const ROUNDS = 20;

describe(`a browser peer that leaves and joins ${ROUNDS} times`, () => {
  let server;
  let ann;
  let ben;

  // Waited for before Ben leaves again: a producer that goes while it is being
  // consumed rightly ends in a consume error.
  async function consumedEachOther(round, { annFrom = 0, benFrom = 0 } = {}) {
    for (const kind of ['audio', 'video']) {
      await ann.waitFor((e) => e.event === 'remoteStream' && e.peerId === ben.socketId && e.kind === kind,
        { from: annFrom, what: `Ben's ${kind} in round ${round}` });
      await ben.waitFor((e) => e.event === 'remoteStream' && e.peerId === ann.socketId && e.kind === kind,
        { from: benFrom, what: `Ann's ${kind} in round ${round}` });
    }
  }

  before(async () => {
    server = await startSignalServer();
    const roomId = await createRoom(server.origin);
    ann = new BrowserPeer({ origin: server.origin, roomId, name: 'Ann' });
    await ann.joined();
    ben = new BrowserPeer({ origin: server.origin, roomId, name: 'Ben' });
    await ben.joined();
    await consumedEachOther(0);
  });
  after(async () => {
    await Promise.all([ann?.kill(), ben?.kill()]);
    await server?.stop();
  });

  test('is consumed every time and consumes every time', async () => {
    for (let round = 1; round <= ROUNDS; round++) {
      const annFrom = ann.events.length;
      const benFrom = ben.events.length;
      const previousId = ben.socketId;
      ben.send({ cmd: 'rejoin' });
      await ben.waitForEvent('left', { from: benFrom });
      const joined = await ben.waitFor((e) => e.event === 'joined' || e.event === 'joinFailed',
        { from: benFrom, what: `the end of join ${round}` });
      assert.equal(joined.event, 'joined', `round ${round}: ${joined.error}`);
      assert.notEqual(joined.socketId, previousId);
      ben.socketId = joined.socketId;

      await ann.waitFor((e) => e.event === 'peerDisconnected' && e.socketId === previousId,
        { from: annFrom, what: `Ben's departure in round ${round}` });
      await consumedEachOther(round, { annFrom, benFrom });
    }

    // Only the last round's consumers are left, and they play.
    const consumers = await statsUntil(ann, (s) => {
      const video = s.consumers.find((c) => c.kind === 'video');
      return video?.framesDecoded > 0 ? s.consumers : undefined;
    }, { what: "decoded video from Ben's last round" });
    assert.deepEqual(consumers.map((c) => `${c.peerId} ${c.kind}`).sort(),
      [`${ben.socketId} audio`, `${ben.socketId} video`]);
    await statsUntil(ben, (s) => s.consumers.find((c) => c.kind === 'video' && c.framesDecoded > 0),
      { what: 'decoded video from Ann after the last round' });
    for (const peer of [ann, ben]) assert.deepEqual(peer.unpromptedErrors(), [], `${peer.name}: ${peer.stderr}`);
  });
});
