import { isPlainObject, RequestError, requireInteger, requireNumber, requireObject } from './payload.js';

export const MAX_STROKE_ID_LENGTH = 128;

function parsePoint(raw, index) {
  if (!isPlainObject(raw)) throw new RequestError(`Point ${index} of the stroke must be a JSON object.`);
  return { x: requireNumber(raw, 'x'), y: requireNumber(raw, 'y') };
}

/**
 * Copies only the known keys, so whatever else a client attaches is neither
 * stored nor relayed. Coordinates are not clamped: receivers clamp on reading.
 */
export function parseStroke(raw, maxPoints) {
  const stroke = requireObject(raw, '"stroke"');
  const { id, points } = stroke;
  if (typeof id !== 'string' || id.length === 0 || id.length > MAX_STROKE_ID_LENGTH) {
    throw new RequestError(`The stroke "id" must be a non-empty string of at most ${MAX_STROKE_ID_LENGTH} characters.`);
  }
  const color = requireInteger(stroke, 'color');
  const widthFactor = requireNumber(stroke, 'widthFactor');
  if (!Array.isArray(points)) throw new RequestError('The stroke "points" must be an array.');
  if (points.length > maxPoints) throw new RequestError(`A stroke may have at most ${maxPoints} points.`);
  return { id, color, widthFactor, points: points.map(parsePoint) };
}

/**
 * One room's whiteboard: the open flag and the committed strokes in drawing
 * order. Strokes still being drawn are only relayed, never kept, so a late
 * joiner sees exactly the finished drawing. Checking a stroke and committing
 * it are separate steps, so that the caller can save it in between.
 */
export class Whiteboard {
  #isOpen = false;
  #strokes = [];
  #indexById = new Map();
  #totalPoints = 0;
  #maxStrokes;
  #maxPoints;
  #maxTotalPoints;

  /** `saved` is a board as the store gives it back; it is trusted as it was checked when drawn. */
  constructor({ maxStrokes, maxPoints, maxTotalPoints }, saved = { isOpen: false, strokes: [] }) {
    this.#maxStrokes = maxStrokes;
    this.#maxPoints = maxPoints;
    this.#maxTotalPoints = maxTotalPoints;
    this.#isOpen = saved.isOpen;
    for (const stroke of saved.strokes) this.commit(stroke);
  }

  get isOpen() {
    return this.#isOpen;
  }

  setOpen(isOpen) {
    this.#isOpen = isOpen;
  }

  /** Removes the strokes; whether the board is open is a separate decision. */
  clear() {
    this.#strokes = [];
    this.#indexById.clear();
    this.#totalPoints = 0;
  }

  snapshot() {
    return { isOpen: this.#isOpen, strokes: this.#strokes.slice() };
  }

  /**
   * Validates a stroke from `authorId` against the board as it is and returns
   * the stroke to relay (and, when final, to commit). Throws RequestError when
   * the stroke is malformed or over a limit; the limits apply to partial
   * strokes too, so others never see a stroke that could not be committed.
   */
  check(raw, authorId) {
    const { id, color, widthFactor, points } = parseStroke(raw, this.#maxPoints);
    // The server's authorId replaces whatever the client claimed.
    const stroke = { id, authorId, color, widthFactor, points };

    const existing = this.#existing(id);
    // Ids are chosen by clients; without this check one participant could
    // overwrite another's finished drawing by reusing its id.
    if (existing !== null && existing.authorId !== authorId) {
      throw new RequestError(`Stroke ${id} belongs to another participant.`);
    }
    if (existing === null && this.#strokes.length >= this.#maxStrokes) {
      throw new RequestError(`The whiteboard is full (${this.#maxStrokes} strokes); clear it to draw more.`);
    }
    if (this.#totalPoints - (existing?.points.length ?? 0) + points.length > this.#maxTotalPoints) {
      throw new RequestError(`The whiteboard is full (${this.#maxTotalPoints} points); clear it to draw more.`);
    }
    return stroke;
  }

  /** Keeps a checked stroke: in place of a kept stroke with the same id, or on top. */
  commit(stroke) {
    const index = this.#indexById.get(stroke.id);
    if (index === undefined) {
      this.#indexById.set(stroke.id, this.#strokes.length);
      this.#strokes.push(stroke);
    } else {
      this.#totalPoints -= this.#strokes[index].points.length;
      this.#strokes[index] = stroke;
    }
    this.#totalPoints += stroke.points.length;
  }

  /** check() and, for a final stroke, commit(): for callers with nothing to save. */
  applyStroke(raw, authorId, isFinal) {
    const stroke = this.check(raw, authorId);
    if (isFinal) this.commit(stroke);
    return stroke;
  }

  #existing(id) {
    const index = this.#indexById.get(id);
    return index === undefined ? null : this.#strokes[index];
  }
}
