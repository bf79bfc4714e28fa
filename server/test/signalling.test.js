// Real server on a free port, real Socket.IO clients, as the desktop client talks to it.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';

import {
  LIFETIME_MS, MAX_MESSAGE_BYTES, MAX_PEERS, MAX_POINTS, named, nextEvent, record, request, settle, startServer, waitFor,
} from './support/signal.js';
import { DEFAULTS } from '../src/config.js';

function stroke(id, pointCount = 2, extra = {}) {
  const points = Array.from({ length: pointCount }, (_, i) => ({ x: i / pointCount, y: 0.25 }));
  return { id, authorId: '', color: 0xff111827, widthFactor: 0.0045, points, ...extra };
}

const MEDIA = { audioEnabled: false, videoEnabled: true, screenSharing: false, rotation: 0 };

describe('signalling', () => {
  const server = startServer();
  before(() => server.start());
  afterEach(() => server.disconnectClients());
  after(async () => {
    await server.stop();
    // Anything logged as an error is a server fault, whatever the test saw.
    assert.deepEqual(server.errors, []);
  });

  describe('joining', () => {
    test('refusals', async () => {
      const roomId = await server.newRoom();
      const socket = await server.connect();
      const CASES = [
        ['unknown room', { roomId: 'nosuchroom00', name: 'Ada' }, /^This meeting room does not exist or has expired\.$/, 'roomNotFound'],
        ['missing room id', { name: 'Ada' }, /room id is required/],
        ['numeric room id', { roomId: 42, name: 'Ada' }, /room id is required/],
        ['missing name', { roomId }, /display name is required/, 'badName'],
        ['numeric name', { roomId, name: 7 }, /display name is required/, 'badName'],
        ['blank name', { roomId, name: '   ' }, /display name is required/, 'badName'],
        ['name of nothing but control and direction marks', { roomId, name: '\u0007\u202E\u2066\u200F' }, /display name is required/, 'badName'],
        ['over-long name', { roomId, name: 'n'.repeat(65) }, /too long/, 'badName'],
        ['null payload', null, /JSON object/],
        ['text payload', 'join me', /JSON object/],
        ['array payload', [roomId, 'Ada'], /JSON object/],
        ['binary payload', Buffer.from('{}'), /JSON object/],
      ];
      for (const [name, payload, message, code] of CASES) {
        const answer = await request(socket, 'joinRoom', payload);
        assert.deepEqual(Object.keys(answer), code ? ['error', 'code'] : ['error'], name);
        assert.match(answer.error, message, name);
        assert.equal(answer.code, code, name);
      }
      // None of the refused attempts seated the socket anywhere.
      assert.deepEqual(await request(socket, 'getWhiteboardState', {}), { error: 'Join a room first.' });
    });

    test('an expired room is refused', async () => {
      const roomId = await server.newRoom();
      server.clock.t += LIFETIME_MS;
      try {
        const socket = await server.connect();
        const answer = await request(socket, 'joinRoom', { roomId, name: 'Ada' });
        assert.match(answer.error, /does not exist or has expired/);
        assert.equal(answer.code, 'roomNotFound');
      } finally {
        server.clock.t -= LIFETIME_MS;
      }
    });

    test('a full room refuses a newcomer until someone leaves', async () => {
      const roomId = await server.newRoom();
      const seated = [];
      for (let i = 0; i < MAX_PEERS; i++) seated.push(await server.join(roomId, `P${i}`));
      const late = await server.connect();
      assert.deepEqual(await request(late, 'joinRoom', { roomId, name: 'Late' }), {
        error: 'This meeting is full; at most 3 participants can join.', code: 'roomFull',
      });
      // Another room is unaffected by this one being full.
      assert.equal((await request(late, 'joinRoom', { roomId: await server.newRoom(), name: 'Late' })).ok, true);

      const gone = nextEvent(seated[1], 'peerDisconnected');
      seated[0].disconnect();
      await gone;
      assert.equal((await request(late, 'joinRoom', { roomId, name: 'Late' })).ok, true);
    });

    test('the answer lists the others present with their media state', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId, 'Ada');
      const bea = await server.join(roomId, 'Bea');
      bea.emit('updatePeerMediaState', MEDIA);
      await settle(bea);
      const cy = await server.connect();
      const answer = await request(cy, 'joinRoom', { roomId, name: 'Cy', unknownKey: 'ignored' });
      assert.deepEqual(answer, {
        ok: true,
        socketId: cy.id,
        peers: [
          { socketId: ada.id, name: 'Ada', audioEnabled: true, videoEnabled: true, screenSharing: false, rotation: 0 },
          { socketId: bea.id, name: 'Bea', ...MEDIA },
        ],
      });
      // A rejoin lists the others, never the joiner itself.
      assert.deepEqual((await request(ada, 'joinRoom', { roomId, name: 'Ada' })).peers.map((p) => p.name), ['Bea', 'Cy']);
    });

    test('names reach everyone normalised, markup as typed', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId);
      const NAMES = [
        ['control characters', 'Bea\u0000\u0007\u001b[31m\u007f\u0085 ', 'Bea[31m'],
        ['direction overrides, embeddings, isolates and marks', '\u202EaeB\u202C \u202A\u202B\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061CX', 'aeB X'],
        ['decomposed accents, composed (NFC)', 'Zoe\u0301 Cafe\u0301', 'Zoé Café'],
        ['markup', '<b>x</b> <img src=https://example.invalid/x.png>', '<b>x</b> <img src=https://example.invalid/x.png>'],
        ['a mark inside a long name does not count towards its length', `${'n'.repeat(64)}\u202E`, 'n'.repeat(64)],
      ];
      for (const [label, raw, expected] of NAMES) {
        const joined = nextEvent(ada, 'peerMediaStateChanged');
        const peer = await server.connect();
        await request(peer, 'joinRoom', { roomId, name: raw });
        peer.emit('updatePeerMediaState', MEDIA);
        assert.equal((await joined).name, expected, label);
        const left = nextEvent(ada, 'peerDisconnected');
        peer.disconnect();
        await left;
      }
    });
  });

  describe('peers', () => {
    test('media state reports reach the others (websocket and polling), not the sender', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId, '  Ada  ');
      const bea = await server.join(roomId, 'Bea', { transports: ['polling'] });
      const [adaSees, beaSees] = [record(ada), record(bea)];

      ada.emit('updatePeerMediaState', { ...MEDIA, socketId: 'forged', name: 'forged' });
      bea.emit('updatePeerMediaState', { audioEnabled: true, videoEnabled: false, screenSharing: true, rotation: 270 });
      await settle(ada, bea, ada);

      assert.deepEqual(beaSees, [['peerMediaStateChanged', { socketId: ada.id, name: 'Ada', ...MEDIA }]]);
      assert.deepEqual(adaSees, [
        ['peerMediaStateChanged', { socketId: bea.id, name: 'Bea', audioEnabled: true, videoEnabled: false, screenSharing: true, rotation: 270 }],
      ]);
    });

    test('invalid media state reports are dropped and the sender is still served', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId);
      const bea = await server.join(roomId, 'Bea');
      const beaSees = record(bea);
      const INVALID = [
        undefined,
        'muted',
        [MEDIA],
        { ...MEDIA, audioEnabled: 'false' },
        { ...MEDIA, rotation: 90.5 },
        { ...MEDIA, screenSharing: undefined },
      ];
      for (const payload of INVALID) ada.emit('updatePeerMediaState', payload);
      ada.emit('updatePeerMediaState', { ...MEDIA, rotation: 90 });
      await settle(ada, bea);
      assert.deepEqual(named(beaSees, 'peerMediaStateChanged').map((s) => s.rotation), [90]);
    });

    test('a reporter outside any room reaches nobody', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId);
      const adaSees = record(ada);
      const outsider = await server.connect();
      outsider.emit('updatePeerMediaState', MEDIA);
      await settle(outsider, ada);
      assert.deepEqual(adaSees, []);
    });

    test('a departure is announced once to those who remain', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId);
      const bea = await server.join(roomId, 'Bea');
      const cy = await server.join(roomId, 'Cy');
      const [adaSees, beaSees] = [record(ada), record(bea)];
      const [beaId, cyId] = [bea.id, cy.id];
      bea.disconnect();
      await nextEvent(ada, 'peerDisconnected');
      cy.disconnect();
      await nextEvent(ada, 'peerDisconnected');
      await settle(ada);
      assert.deepEqual(adaSees, [['peerDisconnected', { socketId: beaId }], ['peerDisconnected', { socketId: cyId }]]);
      assert.deepEqual(beaSees, []);
    });

    test('moving to another room leaves the first one', async () => {
      const [first, second] = [await server.newRoom(), await server.newRoom()];
      const ada = await server.join(first);
      const bea = await server.join(first, 'Bea');
      const cy = await server.join(second, 'Cy');
      const [adaSees, beaSees, cySees] = [record(ada), record(bea), record(cy)];

      assert.equal((await request(bea, 'joinRoom', { roomId: second, name: 'Bea' })).ok, true);
      ada.emit('updatePeerMediaState', MEDIA);
      bea.emit('updatePeerMediaState', MEDIA);
      await settle(ada, bea, cy, ada);

      assert.deepEqual(adaSees, [['peerDisconnected', { socketId: bea.id }]]);
      assert.deepEqual(beaSees, [], 'the old room no longer reaches the mover');
      assert.deepEqual(cySees, [['peerMediaStateChanged', { socketId: bea.id, name: 'Bea', ...MEDIA }]]);
    });

    test('joining the same room again replaces the presence, even in a full room', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId);
      await server.join(roomId, 'Bea');
      const cy = await server.join(roomId, 'Cy');
      const adaSees = record(ada);

      const again = await request(cy, 'joinRoom', { roomId, name: 'Cy Again' });
      assert.deepEqual(again, { ok: true, socketId: cy.id, peers: again.peers });
      assert.deepEqual(again.peers.map((p) => p.name), ['Ada', 'Bea']);
      cy.emit('updatePeerMediaState', MEDIA);
      await settle(cy, ada);
      assert.deepEqual(adaSees, [['peerMediaStateChanged', { socketId: cy.id, name: 'Cy Again', ...MEDIA }]]);

      const cyId = cy.id;
      cy.disconnect();
      await nextEvent(ada, 'peerDisconnected');
      await settle(ada);
      assert.deepEqual(named(adaSees, 'peerDisconnected'), [{ socketId: cyId }]);
    });

    test('a client that reconnects rejoins under its new id and its old presence goes once', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId);
      const adaSees = record(ada);
      const answers = [];
      // As the desktop client does: joinRoom on every connect event.
      const bea = await server.connect({
        reconnection: true,
        reconnectionDelay: 20,
        reconnectionDelayMax: 50,
        onConnect: (socket) => socket.emit('joinRoom', { roomId, name: 'Bea' }, (answer) => answers.push(answer)),
      });
      await waitFor(() => answers.length === 1, 'the first join');
      const oldId = bea.id;

      bea.io.engine.close();
      await waitFor(() => answers.length === 2, 'the rejoin');
      assert.notEqual(bea.id, oldId);
      assert.deepEqual(answers[1], {
        ok: true,
        socketId: bea.id,
        peers: [{ socketId: ada.id, name: 'Ada', audioEnabled: true, videoEnabled: true, screenSharing: false, rotation: 0 }],
      });

      bea.emit('updatePeerMediaState', MEDIA);
      await settle(bea, ada);
      assert.deepEqual(adaSees, [
        ['peerDisconnected', { socketId: oldId }],
        ['peerMediaStateChanged', { socketId: bea.id, name: 'Bea', ...MEDIA }],
      ]);
    });
  });

  describe('whiteboard', () => {
    test('requests before joining are refused, strokes dropped', async () => {
      const roomId = await server.newRoom();
      const member = await server.join(roomId);
      const memberSees = record(member);
      const outsider = await server.connect();
      for (const [event, payload] of [
        ['getWhiteboardState', {}],
        ['setWhiteboardOpen', { isOpen: true }],
        ['clearWhiteboard', {}],
        ['setWhiteboardOpen', 'not even an object'],
      ]) {
        assert.deepEqual(await request(outsider, event, payload), { error: 'Join a room first.' }, event);
      }
      outsider.emit('whiteboardStroke', { stroke: stroke('s1'), isFinal: true });
      await settle(outsider, member);
      assert.deepEqual(memberSees, []);
      assert.deepEqual(await request(member, 'getWhiteboardState', {}), { isOpen: false, strokes: [] });
    });

    test('opening, drawing and clearing, as the drawer and the others see it', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId);
      const bea = await server.join(roomId, 'Bea', { transports: ['polling'] });
      const [adaSees, beaSees] = [record(ada), record(bea)];

      assert.deepEqual(await request(ada, 'setWhiteboardOpen', { isOpen: true }), { whiteboard: { isOpen: true, strokes: [] } });

      const partial = stroke('s1', 1, { authorId: 'forged' });
      ada.emit('whiteboardStroke', { stroke: partial, isFinal: false });
      await settle(ada);
      assert.deepEqual(await request(bea, 'getWhiteboardState', {}), { isOpen: true, strokes: [] }, 'partial strokes are not committed');

      const s1 = stroke('s1', 3, { authorId: ada.id });
      const s2 = stroke('s2', 2, { authorId: bea.id, color: 0xffdc2626 });
      const s1Redrawn = stroke('s1', 4, { authorId: ada.id, widthFactor: 0.022 });
      ada.emit('whiteboardStroke', { stroke: { ...s1, authorId: 'forged' }, isFinal: true });
      bea.emit('whiteboardStroke', { stroke: { ...s2, authorId: '' }, isFinal: true });
      await settle(bea);
      ada.emit('whiteboardStroke', { stroke: s1Redrawn, isFinal: true });
      await settle(ada, bea);

      const late = await server.join(roomId, 'Late');
      assert.deepEqual(await request(late, 'getWhiteboardState', {}), { isOpen: true, strokes: [s1Redrawn, s2] });

      assert.deepEqual(adaSees, [['whiteboardStrokeChanged', { stroke: s2, isFinal: true }]]);
      assert.deepEqual(beaSees, [
        ['whiteboardStateChanged', { isOpen: true }],
        ['whiteboardStrokeChanged', { stroke: { ...partial, authorId: ada.id }, isFinal: false }],
        ['whiteboardStrokeChanged', { stroke: s1, isFinal: true }],
        ['whiteboardStrokeChanged', { stroke: s1Redrawn, isFinal: true }],
      ]);

      beaSees.length = 0;
      assert.deepEqual(await request(ada, 'clearWhiteboard', {}), { whiteboard: { isOpen: true, strokes: [] } });
      assert.deepEqual(await request(ada, 'setWhiteboardOpen', { isOpen: false }), { whiteboard: { isOpen: false, strokes: [] } });
      await settle(ada, bea);
      assert.deepEqual(beaSees, [['whiteboardCleared', {}], ['whiteboardStateChanged', { isOpen: false }]]);
    });

    test('bad requests get errors and bad strokes are dropped; the board stays usable', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId);
      const bea = await server.join(roomId, 'Bea');
      const beaSees = record(bea);

      const BAD_REQUESTS = [
        ['setWhiteboardOpen', { isOpen: 'yes' }, /"isOpen"/],
        ['setWhiteboardOpen', {}, /"isOpen"/],
        ['setWhiteboardOpen', [true], /JSON object/],
        ['clearWhiteboard', 'now', /JSON object/],
        ['getWhiteboardState', null, /JSON object/],
        ['getWhiteboardState', undefined, /JSON object/],
      ];
      for (const [event, payload, message] of BAD_REQUESTS) {
        const answer = await request(ada, event, payload);
        const label = `${event} ${JSON.stringify(payload)}`;
        assert.deepEqual(Object.keys(answer), ['error'], label);
        assert.match(answer.error, message, label);
      }

      const BAD_STROKES = [
        'a stroke',
        { stroke: stroke('s1') },
        { stroke: stroke('s1'), isFinal: 'true' },
        { stroke: null, isFinal: true },
        { stroke: stroke(''), isFinal: true },
        { stroke: stroke('s1', 1, { color: 'black' }), isFinal: true },
        { stroke: stroke('s1', 1, { points: [{ x: 0 }] }), isFinal: true },
        { stroke: stroke('s1', MAX_POINTS + 1), isFinal: false },
        { stroke: stroke('s1', MAX_POINTS + 1), isFinal: true },
      ];
      for (const payload of BAD_STROKES) ada.emit('whiteboardStroke', payload);
      const good = stroke('s2', MAX_POINTS, { authorId: ada.id });
      ada.emit('whiteboardStroke', { stroke: good, isFinal: true });
      // Someone else may not overwrite that stroke.
      bea.emit('whiteboardStroke', { stroke: stroke('s2', 1), isFinal: true });
      await settle(ada, bea);

      assert.deepEqual(beaSees, [
        ['whiteboardStrokeChanged', { stroke: good, isFinal: true }],
        ['whiteboardStrokeRejected', { strokeId: 's2', error: 'Stroke s2 belongs to another participant.' }],
      ]);
      assert.deepEqual(await request(bea, 'getWhiteboardState', {}), { isOpen: false, strokes: [good] });
    });

    test('an oversized message costs the sender its connection, nobody else', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId);
      const bea = await server.join(roomId, 'Bea');
      const left = nextEvent(bea, 'peerDisconnected');
      const cut = nextEvent(ada, 'disconnect');
      ada.emit('whiteboardStroke', { stroke: stroke('big', 1, { padding: 'x'.repeat(MAX_MESSAGE_BYTES) }), isFinal: true });
      await cut;
      await left;
      assert.deepEqual(await request(bea, 'getWhiteboardState', {}), { isOpen: false, strokes: [] });
    });

    test('the whiteboard outlives its participants', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId);
      await request(ada, 'setWhiteboardOpen', { isOpen: true });
      ada.emit('whiteboardStroke', { stroke: stroke('s1'), isFinal: true });
      const { strokes } = await request(ada, 'getWhiteboardState', {});
      ada.disconnect();
      await waitFor(() => server.signal.sessions.room(roomId) === null, 'the room to empty');

      const bea = await server.join(roomId, 'Bea');
      assert.deepEqual(await request(bea, 'getWhiteboardState', {}), { isOpen: true, strokes });
      assert.equal(strokes.length, 1);
    });

    test('refused strokes are reported to their drawer only, once per stroke being drawn', async () => {
      const roomId = await server.newRoom();
      const ada = await server.join(roomId);
      const bea = await server.join(roomId, 'Bea');
      const [adaSees, beaSees] = [record(ada), record(bea)];
      const mine = stroke('mine', 1);
      ada.emit('whiteboardStroke', { stroke: mine, isFinal: true });
      await settle(ada);

      const tooLong = stroke('long', MAX_POINTS + 1);
      // Every update of a stroke that is too long is refused; its drawer hears it once, and again for the final one.
      for (let i = 0; i < 3; i++) bea.emit('whiteboardStroke', { stroke: tooLong, isFinal: false });
      bea.emit('whiteboardStroke', { stroke: tooLong, isFinal: true });
      bea.emit('whiteboardStroke', { stroke: stroke('mine', 2), isFinal: true });
      bea.emit('whiteboardStroke', { stroke: { ...stroke('x'), id: 7 }, isFinal: true });
      // With an acknowledgement, the refusal is also the answer.
      const answer = await request(bea, 'whiteboardStroke', { stroke: tooLong, isFinal: true });
      assert.match(answer.error, /at most 50 points/);
      assert.deepEqual(await request(bea, 'whiteboardStroke', { stroke: stroke('fine'), isFinal: true }), {});
      await settle(bea, ada);

      assert.deepEqual(named(beaSees, 'whiteboardStrokeRejected'), [
        { strokeId: 'long', error: 'A stroke may have at most 50 points.' },
        { strokeId: 'long', error: 'A stroke may have at most 50 points.' },
        { strokeId: 'mine', error: 'Stroke mine belongs to another participant.' },
        { strokeId: null, error: 'The stroke "id" must be a non-empty string of at most 128 characters.' },
        { strokeId: 'long', error: 'A stroke may have at most 50 points.' },
      ]);
      assert.deepEqual(named(adaSees, 'whiteboardStrokeChanged').map(({ stroke: s }) => s.id), ['fine']);
      assert.deepEqual(named(adaSees, 'whiteboardStrokeRejected'), []);
    });
  });

  describe('robustness', () => {
    test('requests without an acknowledgement or payload, and stray events, do no harm', async () => {
      const roomId = await server.newRoom();
      const ada = await server.connect();
      const bea = await server.join(roomId, 'Bea');
      const beaSees = record(bea);

      for (const event of ['getWhiteboardState', 'setWhiteboardOpen', 'clearWhiteboard', 'joinRoom']) ada.emit(event);
      // Handled even without an acknowledgement: Ada is in the room afterwards.
      ada.emit('joinRoom', { roomId, name: 'Ada' });
      ada.emit('setWhiteboardOpen', { isOpen: true });
      ada.emit('clearWhiteboard', {});
      ada.emit('getWhiteboardState', {});
      ada.emit('whiteboardStroke', { stroke: stroke('s1'), isFinal: true }, () => {});
      ada.emit('error', { message: 'from the client' });
      ada.emit('noSuchEvent', {});
      ada.emit('joinRoom', { roomId, name: 'Ada' }, 'extra', 'arguments');
      await settle(ada, bea);

      assert.deepEqual(beaSees.map(([event]) => event), ['whiteboardStateChanged', 'whiteboardCleared', 'whiteboardStrokeChanged']);
      assert.equal((await request(ada, 'getWhiteboardState', {})).strokes.length, 1);
    });
  });
});

describe('room expiry, deletion and shutdown', () => {
  const server = startServer({ sweepIntervalMs: 20 });
  before(() => server.start());
  after(() => server.stop());

  /** The events a socket gets up to its disconnection, and the reason it was given. */
  function untilDisconnected(socket) {
    const seen = record(socket);
    return nextEvent(socket, 'disconnect').then((reason) => ({ reason, seen }));
  }

  test('an expired room tells its peers why, disconnects them and forgets its state', async () => {
    const roomId = await server.newRoom();
    const ada = await server.join(roomId);
    const bea = await server.join(roomId, 'Bea');
    await request(ada, 'setWhiteboardOpen', { isOpen: true });

    const ends = Promise.all([untilDisconnected(ada), untilDisconnected(bea)]);
    server.clock.t += LIFETIME_MS;
    for (const { reason, seen } of await ends) {
      // "io server disconnect" is the reason that stops Socket.IO clients from reconnecting.
      assert.equal(reason, 'io server disconnect');
      assert.deepEqual(seen, [['roomClosed', { roomId, reason: 'expired' }]]);
    }
    const socket = await server.connect();
    assert.equal((await request(socket, 'joinRoom', { roomId, name: 'Cy' })).code, 'roomNotFound');
    await waitFor(() => server.signal.boards.size === 0, 'the board to leave memory');
    server.clock.t -= LIFETIME_MS;
  });

  test('a deleted room tells its peers so and is gone', async () => {
    const roomId = await server.newRoom();
    const ada = await server.join(roomId);
    const end = untilDisconnected(ada);
    assert.equal(await server.signal.deleteRoom(roomId), true);
    assert.deepEqual(await end, { reason: 'io server disconnect', seen: [['roomClosed', { roomId, reason: 'deleted' }]] });
    assert.equal(await server.signal.registry.get(roomId), null);
    assert.equal(await server.signal.store.getRoom(roomId), null);
  });

  test('close() closes the connections so that clients come back', async () => {
    const ada = await server.join(await server.newRoom());
    const cut = nextEvent(ada, 'disconnect');
    await server.signal.close();
    assert.equal(await cut, 'transport close');
    assert.deepEqual(server.errors, []);
  });
});

describe('whiteboard limits as deployed', () => {
  // The default limits, which must allow a board far larger than any one message.
  const server = startServer({
    maxMessageBytes: DEFAULTS.maxMessageBytes,
    whiteboardMaxPoints: DEFAULTS.whiteboardMaxPoints,
  });
  before(() => server.start());
  after(() => server.stop());

  test('a late joiner receives a snapshot far larger than a client may send in one message', async () => {
    assert.ok(DEFAULTS.whiteboardMaxTotalPoints >= 500_000);
    const roomId = await server.newRoom();
    const ada = await server.join(roomId);
    // Full-precision coordinates, as a client's floating point gives them.
    const big = (id) => ({
      ...stroke(id, DEFAULTS.whiteboardMaxPoints),
      points: Array.from({ length: DEFAULTS.whiteboardMaxPoints }, (_, i) => ({ x: Math.sin(i) / 3, y: Math.cos(i) / 7 })),
    });
    for (let i = 0; i < 12; i++) assert.deepEqual(await request(ada, 'whiteboardStroke', { stroke: big(`s${i}`), isFinal: true }), {});

    const late = await server.join(roomId, 'Late');
    const snapshot = await request(late, 'getWhiteboardState', {});
    assert.equal(snapshot.strokes.length, 12);
    assert.ok(Buffer.byteLength(JSON.stringify(snapshot)) > 2 * DEFAULTS.maxMessageBytes);
    assert.deepEqual(snapshot.strokes[11].points, big('s11').points);
  });
});

describe('rate limits', () => {
  // Refills so slow that only the bursts count, however busy the machine is.
  const server = startServer({
    limits: { requestsPerSecond: 0.001, requestBurst: 20, partialStrokesPerSecond: 0.001, partialStrokeBurst: 5 },
  });
  before(() => server.start());
  after(async () => {
    await server.stop();
    assert.deepEqual(server.errors, []);
  });

  test('a flooding client is refused beyond its limits while the others are served', async () => {
    const roomId = await server.newRoom();
    const flood = await server.join(roomId, 'Flood');
    const ada = await server.join(roomId, 'Ada');
    const bea = await server.join(roomId, 'Bea');
    const [adaSees, floodSees] = [record(ada), record(flood)];

    for (let i = 0; i < 50; i++) flood.emit('whiteboardStroke', { stroke: stroke(`f${i}`, 2), isFinal: false });
    // The join took one of the 20 requests; the rest of the burst is answered, then nothing more.
    const answers = await Promise.all(Array.from({ length: 60 }, () => request(flood, 'getWhiteboardState', {})));
    assert.equal(answers.filter((a) => Array.isArray(a.strokes)).length, 19);
    const refused = answers.filter((a) => a.error);
    assert.equal(refused.length, 41);
    for (const answer of refused) assert.deepEqual(answer, { error: 'Too many requests; slow down and try again in a moment.', code: 'rateLimited' });

    // Finished strokes and even joins are requests too; their refusals say so.
    flood.emit('whiteboardStroke', { stroke: stroke('late'), isFinal: true });
    assert.equal((await request(flood, 'joinRoom', { roomId, name: 'Flood' })).code, 'rateLimited');

    const beaStroke = stroke('b1', 3, { authorId: bea.id });
    bea.emit('whiteboardStroke', { stroke: beaStroke, isFinal: false });
    bea.emit('whiteboardStroke', { stroke: beaStroke, isFinal: true });
    await settle(bea, ada);

    const relayed = named(adaSees, 'whiteboardStrokeChanged').map(({ stroke: s, isFinal }) => `${s.id}${isFinal ? '!' : ''}`);
    assert.deepEqual(relayed, ['f0', 'f1', 'f2', 'f3', 'f4', 'b1', 'b1!']);
    assert.deepEqual(named(floodSees, 'whiteboardStrokeRejected').at(-1), {
      strokeId: 'late', error: 'Too many requests; slow down and try again in a moment.',
    });
    assert.deepEqual((await request(bea, 'getWhiteboardState', {})).strokes, [beaStroke]);
  });
});
