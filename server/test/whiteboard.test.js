import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { RequestError } from '../src/payload.js';
import { MAX_STROKE_ID_LENGTH, Whiteboard } from '../src/whiteboard.js';

const LIMITS = { maxStrokes: 3, maxPoints: 4, maxTotalPoints: 8 };

function stroke(id, pointCount = 1, extra = {}) {
  const points = Array.from({ length: pointCount }, (_, i) => ({ x: i / 10, y: 0.5 }));
  return { id, color: 0xff2563eb, widthFactor: 0.0045, points, ...extra };
}

function ids(board) {
  return board.snapshot().strokes.map((s) => s.id);
}

function refused(fn, message) {
  assert.throws(fn, (err) => err instanceof RequestError && message.test(err.message));
}

describe('stroke validation', () => {
  const INVALID = [
    ['null', null, /"stroke" must be a JSON object/],
    ['an array', [stroke('a')], /"stroke" must be a JSON object/],
    ['a string', 'a', /"stroke" must be a JSON object/],
    ['no id', stroke(undefined), /"id"/],
    ['empty id', stroke(''), /"id"/],
    ['numeric id', stroke(7), /"id"/],
    ['over-long id', stroke('x'.repeat(MAX_STROKE_ID_LENGTH + 1)), /"id"/],
    ['fractional color', stroke('a', 1, { color: 1.5 }), /"color"/],
    ['textual color', stroke('a', 1, { color: 'red' }), /"color"/],
    ['textual width', stroke('a', 1, { widthFactor: '0.1' }), /"widthFactor"/],
    ['points as an object', stroke('a', 1, { points: { x: 0, y: 0 } }), /"points"/],
    ['missing points', stroke('a', 1, { points: undefined }), /"points"/],
    ['too many points', stroke('a', LIMITS.maxPoints + 1), /at most 4 points/],
    ['a point that is not an object', stroke('a', 1, { points: [[0, 0]] }), /Point 0/],
    ['a textual coordinate', stroke('a', 1, { points: [{ x: 0, y: 0 }, { x: '0.5', y: 0 }] }), /"x"/],
    ['a missing coordinate', stroke('a', 1, { points: [{ x: 0 }] }), /"y"/],
  ];
  for (const [name, raw, message] of INVALID) {
    test(`refuses ${name}, final or not, and commits nothing`, () => {
      const board = new Whiteboard(LIMITS);
      for (const isFinal of [false, true]) refused(() => board.applyStroke(raw, 'author', isFinal), message);
      assert.deepEqual(board.snapshot().strokes, []);
    });
  }

  test('keeps only the known keys and sets the author, whatever the client claimed', () => {
    const board = new Whiteboard(LIMITS);
    const raw = stroke('x'.repeat(MAX_STROKE_ID_LENGTH), LIMITS.maxPoints, { authorId: 'impostor', junk: { big: true } });
    raw.points[0].z = 3;
    const relayed = board.applyStroke(raw, 'author', true);
    const expected = {
      id: raw.id,
      authorId: 'author',
      color: raw.color,
      widthFactor: raw.widthFactor,
      points: raw.points.map(({ x, y }) => ({ x, y })),
    };
    assert.deepEqual(relayed, expected);
    assert.deepEqual(board.snapshot().strokes, [expected]);
    // Later changes to the client's object must not reach the stored stroke.
    raw.points.push({ x: 1, y: 1 });
    assert.equal(board.snapshot().strokes[0].points.length, LIMITS.maxPoints);
  });

  test('a stroke without points is accepted', () => {
    const board = new Whiteboard(LIMITS);
    assert.deepEqual(board.applyStroke(stroke('a', 0), 'author', true).points, []);
  });
});

describe('Whiteboard state', () => {
  test('starts closed and empty; open flag and clear are independent', () => {
    const board = new Whiteboard(LIMITS);
    assert.deepEqual(board.snapshot(), { isOpen: false, strokes: [] });
    board.setOpen(true);
    board.applyStroke(stroke('a'), 'author', true);
    board.clear();
    assert.deepEqual(board.snapshot(), { isOpen: true, strokes: [] });
    board.applyStroke(stroke('a'), 'author', true);
    board.setOpen(false);
    assert.deepEqual(ids(board), ['a']);
  });

  test('partial strokes are not kept; final ones are appended in order or replace in place', () => {
    const board = new Whiteboard(LIMITS);
    board.applyStroke(stroke('a'), 'author', false);
    assert.deepEqual(ids(board), []);
    for (const id of ['a', 'b', 'c']) board.applyStroke(stroke(id), 'author', true);
    board.applyStroke(stroke('a', 3, { color: 1 }), 'author', true);
    board.applyStroke(stroke('b', 2), 'author', false);
    assert.deepEqual(ids(board), ['a', 'b', 'c']);
    const [a, b] = board.snapshot().strokes;
    assert.equal(a.color, 1);
    assert.equal(a.points.length, 3);
    assert.equal(b.points.length, 1, 'a partial stroke must not alter the committed one');
  });

  test('a snapshot does not change when the board does', () => {
    const board = new Whiteboard(LIMITS);
    board.applyStroke(stroke('a'), 'author', true);
    const before = board.snapshot();
    board.applyStroke(stroke('b'), 'author', true);
    board.clear();
    assert.deepEqual(before.strokes.map((s) => s.id), ['a']);
  });

  test('another participant cannot overwrite or extend a committed stroke', () => {
    const board = new Whiteboard(LIMITS);
    board.applyStroke(stroke('a'), 'author', true);
    for (const isFinal of [false, true]) {
      refused(() => board.applyStroke(stroke('a', 2), 'someone else', isFinal), /belongs to another participant/);
    }
    assert.equal(board.snapshot().strokes[0].authorId, 'author');
    assert.equal(board.snapshot().strokes[0].points.length, 1);
  });

  test('a full board refuses new strokes but still accepts replacements, until cleared', () => {
    const board = new Whiteboard(LIMITS);
    for (const id of ['a', 'b', 'c']) board.applyStroke(stroke(id), 'author', true);
    for (const isFinal of [false, true]) refused(() => board.applyStroke(stroke('d'), 'author', isFinal), /full \(3 strokes\)/);
    board.applyStroke(stroke('b', 2), 'author', true);
    assert.deepEqual(ids(board), ['a', 'b', 'c']);
    board.clear();
    board.applyStroke(stroke('d'), 'author', true);
    assert.deepEqual(ids(board), ['d']);
  });

  test('the room-wide point budget counts a replaced stroke only once', () => {
    const board = new Whiteboard(LIMITS);
    board.applyStroke(stroke('a', 4), 'author', true);
    board.applyStroke(stroke('b', 4), 'author', true);
    refused(() => board.applyStroke(stroke('c', 1), 'author', false), /full \(8 points\)/);
    // Shrinking and regrowing a stroke within the budget is fine.
    board.applyStroke(stroke('a', 1), 'author', true);
    board.applyStroke(stroke('c', 3), 'author', true);
    refused(() => board.applyStroke(stroke('a', 2), 'author', true), /8 points/);
    assert.deepEqual(board.snapshot().strokes.map((s) => s.points.length), [1, 4, 3]);
    board.clear();
    board.applyStroke(stroke('d', 4), 'author', true);
  });
});
