// Shared checks for what clients send. Every message comes from an untrusted
// peer, so handlers only ever see values that passed these checks.

/**
 * A refusal the sender may read: its message goes back as {"error": message},
 * with {"code"} too when the client is expected to act on the kind of refusal.
 */
export class RequestError extends Error {
  constructor(message, { code } = {}) {
    super(message);
    this.name = 'RequestError';
    this.code = code ?? null;
  }

  get answer() {
    return this.code === null ? { error: this.message } : { error: this.message, code: this.code };
  }
}

/**
 * True only for plain JSON objects. Socket.IO can also deliver arrays and
 * binary attachments (Buffers), which would pass a bare typeof check.
 */
export function isPlainObject(value) {
  if (value === null || typeof value !== 'object') return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

export function requireObject(value, what = 'The request') {
  if (!isPlainObject(value)) throw new RequestError(`${what} must be a JSON object.`);
  return value;
}

export function requireBoolean(object, key) {
  const value = object[key];
  if (typeof value !== 'boolean') throw new RequestError(`"${key}" must be true or false.`);
  return value;
}

export function requireInteger(object, key) {
  const value = object[key];
  if (!Number.isSafeInteger(value)) throw new RequestError(`"${key}" must be an integer.`);
  return value;
}

export function requireNumber(object, key) {
  const value = object[key];
  if (typeof value !== 'number' || !Number.isFinite(value)) throw new RequestError(`"${key}" must be a number.`);
  return value;
}
