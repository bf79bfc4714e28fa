import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { RequestError } from '../src/payload.js';
import { MAX_NAME_LENGTH, parseMediaState, parseName, RoomSessions } from '../src/peers.js';

function refused(fn, message, code) {
  assert.throws(fn, (err) => err instanceof RequestError && message.test(err.message) && (code === undefined || err.code === code));
}

describe('display names', () => {
  const VALID = [
    ['plain', 'Ada', 'Ada'],
    ['surrounding space is trimmed', '  Ada Lovelace \t', 'Ada Lovelace'],
    ['longest allowed, padded', ` ${'a'.repeat(MAX_NAME_LENGTH)} `, 'a'.repeat(MAX_NAME_LENGTH)],
    ['counted in characters, not UTF-16 units', '😀'.repeat(MAX_NAME_LENGTH), '😀'.repeat(MAX_NAME_LENGTH)],
    ['control characters go, wherever they are', '\u0000A\tda\u001b\u007f\u0085\u009f', 'Ada'],
    ['direction marks, overrides and isolates go', '\u202Bx\u202A\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F\u061Cy', 'xy'],
    ['composed to NFC', 'A\u030Angstro\u0308m', 'Ångström'],
    ['trimmed after the removals', '\u202E  Ada  \u202C', 'Ada'],
    ['markup stays text', '<script>alert(1)</script>', '<script>alert(1)</script>'],
    ['other scripts and joiners stay', 'عائشة \u200D👩\u200D💻', 'عائشة \u200D👩\u200D💻'],
    ['the limit counts the name after normalisation', `${'e\u0301'.repeat(MAX_NAME_LENGTH)}`, 'é'.repeat(MAX_NAME_LENGTH)],
  ];
  for (const [name, raw, expected] of VALID) {
    test(name, () => assert.equal(parseName(raw), expected));
  }

  const INVALID = [
    ['missing', undefined, /required/],
    ['a number', 42, /required/],
    ['empty', '', /required/],
    ['blank', ' \n\t ', /required/],
    ['one character too long', 'a'.repeat(MAX_NAME_LENGTH + 1), /too long/],
    ['nothing left once normalised', '\u202E\u0007 \u200F', /required/],
  ];
  for (const [name, raw, message] of INVALID) {
    test(`refuses ${name}`, () => refused(() => parseName(raw), message, 'badName'));
  }
});

describe('media state reports', () => {
  const VALID = { audioEnabled: false, videoEnabled: true, screenSharing: true, rotation: -90 };

  test('keeps exactly the four fields', () => {
    assert.deepEqual(parseMediaState({ ...VALID, socketId: 'forged', name: 'forged' }), VALID);
  });

  const INVALID = [
    ['not an object', 'muted', /JSON object/],
    ['missing audioEnabled', { ...VALID, audioEnabled: undefined }, /"audioEnabled"/],
    ['textual videoEnabled', { ...VALID, videoEnabled: 'true' }, /"videoEnabled"/],
    ['numeric screenSharing', { ...VALID, screenSharing: 0 }, /"screenSharing"/],
    ['fractional rotation', { ...VALID, rotation: 90.5 }, /"rotation"/],
    ['textual rotation', { ...VALID, rotation: '90' }, /"rotation"/],
  ];
  for (const [name, raw, message] of INVALID) {
    test(`refuses ${name}`, () => refused(() => parseMediaState(raw), message));
  }
});

describe('RoomSessions', () => {
  let created = 0;
  const state = () => ({ serial: ++created });
  function sessions(maxPeersPerRoom = 2) {
    return new RoomSessions({ maxPeersPerRoom });
  }

  test('the first join creates the room state and the last leave drops it', () => {
    const s = sessions();
    const { room } = s.join('r1', 'a', 'Ada', state);
    s.join('r1', 'b', 'Bea', state);
    assert.equal(s.room('r1'), room);
    assert.deepEqual([...room.peers.keys()], ['a', 'b']);
    assert.deepEqual(s.peer('a').media, { audioEnabled: true, videoEnabled: true, screenSharing: false, rotation: 0 });

    assert.equal(s.leave('a').roomClosed, false);
    const last = s.leave('b');
    assert.equal(last.roomClosed, true);
    assert.equal(last.peer.name, 'Bea');
    assert.equal(s.room('r1'), null);
    assert.equal(s.leave('b'), null, 'leaving twice is harmless');
    assert.notEqual(s.join('r1', 'c', 'Cy', state).room.serial, room.serial, 'a reopened room starts afresh');
  });

  test('a full room refuses a newcomer and nothing changes', () => {
    const s = sessions();
    s.join('r1', 'a', 'Ada', state);
    s.join('r1', 'b', 'Bea', state);
    s.join('r2', 'c', 'Cy', state);
    refused(() => s.join('r1', 'c', 'Cy', state), /full; at most 2/);
    assert.equal(s.peer('c').roomId, 'r2');
    assert.equal(s.room('r1').peers.size, 2);
  });

  test('joining the same room again replaces the presence in place, even when full', () => {
    const s = sessions();
    s.join('r1', 'a', 'Ada', state);
    s.join('r1', 'b', 'Bea', state);
    s.peer('a').media = { audioEnabled: false, videoEnabled: false, screenSharing: true, rotation: 90 };
    const { peer, left, rejoined } = s.join('r1', 'a', 'Ada L.', state);
    assert.equal(left, null);
    assert.equal(rejoined, true);
    assert.equal(s.peer('a'), peer);
    assert.equal(peer.name, 'Ada L.');
    assert.equal(peer.media.audioEnabled, true, 'a fresh presence starts from the initial media state');
    assert.deepEqual([...s.room('r1').peers.keys()], ['a', 'b']);
  });

  test('joining another room leaves the first one', () => {
    const s = sessions();
    s.join('r1', 'a', 'Ada', state);
    const { left, rejoined } = s.join('r2', 'a', 'Ada', state);
    assert.equal(rejoined, false);
    assert.equal(left.peer.roomId, 'r1');
    assert.equal(left.roomClosed, true);
    assert.equal(s.room('r1'), null);
    assert.equal(s.peer('a').roomId, 'r2');
  });

  test('closing a room removes everyone in it and nobody else', () => {
    const s = sessions();
    s.join('r1', 'a', 'Ada', state);
    s.join('r1', 'b', 'Bea', state);
    s.join('r2', 'c', 'Cy', state);
    assert.deepEqual(s.closeRoom('r1').map((p) => p.socketId), ['a', 'b']);
    assert.equal(s.peer('a'), null);
    assert.equal(s.room('r1'), null);
    assert.deepEqual(s.roomIds(), ['r2']);
    assert.deepEqual(s.closeRoom('r1'), []);
  });
});
