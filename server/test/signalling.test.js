// Real server on a free port, real Socket.IO clients, as the desktop client talks to it.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';

import {
  LIFETIME_MS, MAX_MESSAGE_BYTES, MAX_PEERS, MAX_POINTS, named, nextEvent, record, request, settle, startServer, waitFor,
} from './support/signal.js';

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
    await server.signal.close();
    // Anything logged as an error is a server fault, whatever the test saw.
    assert.deepEqual(server.errors, []);
  });

  describe('joining', () => {
    test('refusals', async () => {
      const roomId = server.newRoom();
      const socket = await server.connect();
      const CASES = [
        ['unknown room', { roomId: 'nosuchroom00', name: 'Ada' }, /^This meeting room does not exist or has expired\.$/],
        ['missing room id', { name: 'Ada' }, /room id is required/],
        ['numeric room id', { roomId: 42, name: 'Ada' }, /room id is required/],
        ['missing name', { roomId }, /display name is required/],
        ['numeric name', { roomId, name: 7 }, /display name is required/],
        ['blank name', { roomId, name: '   ' }, /display name is required/],
        ['over-long name', { roomId, name: 'n'.repeat(65) }, /too long/],
        ['null payload', null, /JSON object/],
        ['text payload', 'join me', /JSON object/],
        ['array payload', [roomId, 'Ada'], /JSON object/],
        ['binary payload', Buffer.from('{}'), /JSON object/],
      ];
      for (const [name, payload, message] of CASES) {
        const answer = await request(socket, 'joinRoom', payload);
        assert.deepEqual(Object.keys(answer), ['error'], name);
        assert.match(answer.error, message, name);
      }
      // None of the refused attempts seated the socket anywhere.
      assert.deepEqual(await request(socket, 'getWhiteboardState', {}), { error: 'Join a room first.' });
    });

    test('an expired room is refused', async () => {
      const roomId = server.newRoom();
      server.clock.t += LIFETIME_MS;
      try {
        const socket = await server.connect();
        const answer = await request(socket, 'joinRoom', { roomId, name: 'Ada' });
        assert.match(answer.error, /does not exist or has expired/);
      } finally {
        server.clock.t -= LIFETIME_MS;
      }
    });

    test('a full room refuses a newcomer until someone leaves', async () => {
      const roomId = server.newRoom();
      const seated = [];
      for (let i = 0; i < MAX_PEERS; i++) seated.push(await server.join(roomId, `P${i}`));
      const late = await server.connect();
      assert.match((await request(late, 'joinRoom', { roomId, name: 'Late' })).error, /full; at most 3/);
      // Another room is unaffected by this one being full.
      assert.equal((await request(late, 'joinRoom', { roomId: server.newRoom(), name: 'Late' })).ok, true);

      const gone = nextEvent(seated[1], 'peerDisconnected');
      seated[0].disconnect();
      await gone;
      assert.equal((await request(late, 'joinRoom', { roomId, name: 'Late' })).ok, true);
    });
  });

  describe('peers', () => {
    test('media state reports reach the others (websocket and polling), not the sender', async () => {
      const roomId = server.newRoom();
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
      const roomId = server.newRoom();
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
      const roomId = server.newRoom();
      const ada = await server.join(roomId);
      const adaSees = record(ada);
      const outsider = await server.connect();
      outsider.emit('updatePeerMediaState', MEDIA);
      await settle(outsider, ada);
      assert.deepEqual(adaSees, []);
    });

    test('a departure is announced once to those who remain', async () => {
      const roomId = server.newRoom();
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
      const [first, second] = [server.newRoom(), server.newRoom()];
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
      const roomId = server.newRoom();
      const ada = await server.join(roomId);
      await server.join(roomId, 'Bea');
      const cy = await server.join(roomId, 'Cy');
      const adaSees = record(ada);

      assert.deepEqual(await request(cy, 'joinRoom', { roomId, name: 'Cy Again' }), { ok: true, socketId: cy.id });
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
      const roomId = server.newRoom();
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
      assert.deepEqual(answers[1], { ok: true, socketId: bea.id });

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
      const roomId = server.newRoom();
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
      const roomId = server.newRoom();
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
      const roomId = server.newRoom();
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

      assert.deepEqual(beaSees, [['whiteboardStrokeChanged', { stroke: good, isFinal: true }]]);
      assert.deepEqual(await request(bea, 'getWhiteboardState', {}), { isOpen: false, strokes: [good] });
    });

    test('an oversized message costs the sender its connection, nobody else', async () => {
      const roomId = server.newRoom();
      const ada = await server.join(roomId);
      const bea = await server.join(roomId, 'Bea');
      const left = nextEvent(bea, 'peerDisconnected');
      const cut = nextEvent(ada, 'disconnect');
      ada.emit('whiteboardStroke', { stroke: stroke('big', 1, { padding: 'x'.repeat(MAX_MESSAGE_BYTES) }), isFinal: true });
      await cut;
      await left;
      assert.deepEqual(await request(bea, 'getWhiteboardState', {}), { isOpen: false, strokes: [] });
    });

    test('the room state is dropped when the last peer leaves', async () => {
      const roomId = server.newRoom();
      const ada = await server.join(roomId);
      await request(ada, 'setWhiteboardOpen', { isOpen: true });
      ada.emit('whiteboardStroke', { stroke: stroke('s1'), isFinal: true });
      await settle(ada);
      ada.disconnect();

      const bea = await server.join(roomId, 'Bea');
      assert.deepEqual(await request(bea, 'getWhiteboardState', {}), { isOpen: false, strokes: [] });
    });
  });

  describe('robustness', () => {
    test('requests without an acknowledgement or payload, and stray events, do no harm', async () => {
      const roomId = server.newRoom();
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

describe('room expiry and shutdown', () => {
  const server = startServer({ sweepIntervalMs: 20 });
  before(() => server.start());
  after(() => server.disconnectClients());

  test('an expired room disconnects its peers and forgets its state', async () => {
    const roomId = server.newRoom();
    const ada = await server.join(roomId);
    const bea = await server.join(roomId, 'Bea');
    const beaSees = record(bea);
    await request(ada, 'setWhiteboardOpen', { isOpen: true });

    const reasons = Promise.all([nextEvent(ada, 'disconnect'), nextEvent(bea, 'disconnect')]);
    server.clock.t += LIFETIME_MS;
    // "io server disconnect" is the reason that stops Socket.IO clients from reconnecting.
    assert.deepEqual(await reasons, ['io server disconnect', 'io server disconnect']);
    assert.deepEqual(named(beaSees, 'peerDisconnected'), []);
    const socket = await server.connect();
    assert.match((await request(socket, 'joinRoom', { roomId, name: 'Cy' })).error, /expired/);
  });

  test('close() disconnects connected clients and resolves', async () => {
    const ada = await server.join(server.newRoom());
    const cut = nextEvent(ada, 'disconnect');
    await server.signal.close();
    await cut;
    assert.deepEqual(server.errors, []);
  });
});
