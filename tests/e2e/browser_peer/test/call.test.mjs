// Two browser peers in one room through the real bundled server: each decodes
// and hears the other, with each video codec, and sees the other leave.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { nearestPattern, PATTERN_SIZE } from '../lib/patterns.mjs';
import { BrowserPeer, createRoom, startSignalServer, statsUntil } from '../lib/harness.mjs';

function consumerOf(stats, sender, kind) {
  return stats.consumers.find((c) => c.peerId === sender.socketId && c.kind === kind);
}

for (const [codec, mimeType] of [['vp8', 'video/VP8'], ['h264', 'video/H264']]) {
  describe(`two browser peers in one room, video in ${codec}`, () => {
    let server;
    let ann;
    let ben;
    before(async () => {
      server = await startSignalServer();
      const roomId = await createRoom(server.origin);
      // One after the other: Ben finds Ann's producers in "getProducers", Ann hears
      // of Ben's through "newProducer".
      ann = new BrowserPeer({ origin: server.origin, roomId, name: 'Ann', codec, pattern: 1 });
      await ann.joined();
      ben = new BrowserPeer({ origin: server.origin, roomId, name: 'Ben', codec, pattern: 2 });
      await ben.joined();
    });
    after(async () => {
      await Promise.all([ann?.kill(), ben?.kill()]);
      await server?.stop();
    });

    test("each decodes the other's picture, at the size it was sent", async () => {
      for (const [viewer, sender, pattern] of [[ann, ben, 2], [ben, ann, 1]]) {
        const sent = await statsUntil(sender, (s) => s.producers.find((p) => p.kind === 'video' && p.packetsSent > 0),
          { what: 'its video going out' });
        assert.deepEqual([sent.width, sent.height, sent.mimeType], [PATTERN_SIZE.width, PATTERN_SIZE.height, mimeType]);
        const first = await statsUntil(viewer, (s) => {
          const video = consumerOf(s, sender, 'video');
          return video?.framesDecoded > 0 && video.color !== null ? video : undefined;
        }, { what: `decoded video from ${sender.name}` });
        const later = await statsUntil(viewer, (s) => {
          const video = consumerOf(s, sender, 'video');
          return video?.framesDecoded > first.framesDecoded ? video : undefined;
        }, { what: `more decoded video from ${sender.name}` });
        assert.deepEqual([later.width, later.height, later.mimeType], [sent.width, sent.height, mimeType]);
        assert.equal(nearestPattern(later.color), pattern, `${viewer.name} sees ${later.color}`);
      }
    });

    test("each hears the other's microphone", async () => {
      for (const [listener, sender] of [[ann, ben], [ben, ann]]) {
        const first = await statsUntil(listener, (s) => {
          const audio = consumerOf(s, sender, 'audio');
          return audio?.packetsReceived > 0 && audio.totalSamplesReceived > 0 ? audio : undefined;
        }, { what: `audio from ${sender.name}` });
        await statsUntil(listener, (s) => {
          const audio = consumerOf(s, sender, 'audio');
          return audio?.totalSamplesReceived > first.totalSamplesReceived ? audio : undefined;
        }, { what: `more audio from ${sender.name}` });
      }
    });

    test("each was told of the other's streams and media state", () => {
      for (const [viewer, sender] of [[ann, ben], [ben, ann]]) {
        const streams = viewer.events.filter((e) => e.event === 'remoteStream' && e.peerId === sender.socketId);
        assert.deepEqual(streams.map((e) => e.kind).sort(), ['audio', 'video']);
        for (const stream of streams) assert.deepEqual({ ...stream, kind: 'any' },
          { event: 'remoteStream', peerId: sender.socketId, peerName: sender.name, rotation: 0, kind: 'any' });
        const state = viewer.events.find((e) => e.event === 'peerMediaStateChanged' && e.socketId === sender.socketId);
        assert.deepEqual(state, {
          event: 'peerMediaStateChanged',
          socketId: sender.socketId,
          name: sender.name,
          isMuted: false,
          videoEnabled: true,
          screenSharing: false,
          rotation: 0,
        });
      }
    });

    test('a peer that leaves shows up as peerDisconnected, and its media goes', async () => {
      assert.equal(await ben.leave(), 0);
      assert.equal(ben.events.at(-1).event, 'left');
      await ann.waitFor((e) => e.event === 'peerDisconnected' && e.socketId === ben.socketId,
        { what: "Ben's departure" });
      const stats = await ann.ask('stats');
      assert.deepEqual(stats.consumers, []);
      assert.deepEqual([...ann.unpromptedErrors(), ...ben.unpromptedErrors()], []);
    });
  });
}
