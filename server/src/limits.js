// What one client may cost the others: request rates per connection, room
// creation per address, and a budget for the server-wide pool of transports.
import { isIPv6 } from 'node:net';
import { performance } from 'node:perf_hooks';

import { RequestError } from './payload.js';

// Limits run on a monotonic clock: a wall clock set back must not lock anyone out.
const monotonicSeconds = () => performance.now() / 1000;

/** `burst` tokens at most, refilled at `rate` per second; one request takes one. */
export class TokenBucket {
  #rate;
  #burst;
  #now;
  #tokens;
  #at;

  constructor({ rate, burst, now = monotonicSeconds }) {
    this.#rate = rate;
    this.#burst = burst;
    this.#now = now;
    this.#tokens = burst;
    this.#at = now();
  }

  #refill() {
    const now = this.#now();
    this.#tokens = Math.min(this.#burst, this.#tokens + (now - this.#at) * this.#rate);
    this.#at = now;
  }

  /** Takes a token; false when none is left. */
  take() {
    this.#refill();
    if (this.#tokens < 1) return false;
    this.#tokens -= 1;
    return true;
  }

  /** Seconds until the next token, 0 when one is there. */
  wait() {
    this.#refill();
    return this.#tokens >= 1 ? 0 : (1 - this.#tokens) / this.#rate;
  }

  /** Full again: the bucket is as good as new and can be forgotten. */
  get full() {
    this.#refill();
    return this.#tokens >= this.#burst;
  }
}

/**
 * The key a client's address is limited under. An IPv6 user usually holds a
 * whole /64 and could take a fresh address for every request, so IPv6 counts
 * by its /64; an IPv4 address mapped into IPv6 counts as the IPv4 address.
 */
export function addressKey(address) {
  if (typeof address !== 'string') return 'unknown';
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/i.exec(address);
  if (mapped) return mapped[1];
  if (!isIPv6(address)) return address;
  const [head, tail = ''] = address.split('::');
  const left = head === '' ? [] : head.split(':');
  const right = tail === '' ? [] : tail.split(':');
  const groups = address.includes('::') ? [...left, ...Array(8 - left.length - right.length).fill('0'), ...right] : left;
  return `${groups.slice(0, 4).map((group) => Number.parseInt(group, 16).toString(16)).join(':')}::/64`;
}

/** One token bucket per key (an address), forgotten once it is full again. */
export class KeyedLimiter {
  #buckets = new Map();
  #rate;
  #burst;
  #now;

  constructor({ rate, burst, now = monotonicSeconds }) {
    this.#rate = rate;
    this.#burst = burst;
    this.#now = now;
  }

  /** 0 when the key may go ahead (and a token is taken), else the seconds to wait. */
  take(key) {
    let bucket = this.#buckets.get(key);
    if (bucket === undefined) {
      bucket = new TokenBucket({ rate: this.#rate, burst: this.#burst, now: this.#now });
      this.#buckets.set(key, bucket);
    }
    return bucket.take() ? 0 : bucket.wait();
  }

  /** Forgets the keys that are back to a full bucket, so the map only holds recent clients. */
  prune() {
    for (const [key, bucket] of this.#buckets) if (bucket.full) this.#buckets.delete(key);
  }

  get size() {
    return this.#buckets.size;
  }
}

/** A server-wide count of something scarce (transports, and with them ports). */
export class Budget {
  #max;
  #used = 0;
  #refusal;

  constructor(max, refusal) {
    this.#max = max;
    this.#refusal = refusal;
  }

  /** Takes one unit or throws the refusal; the caller gives it back exactly once. */
  take() {
    if (this.#used >= this.#max) throw new RequestError(this.#refusal(this.#max), { code: 'serverBusy' });
    this.#used += 1;
  }

  give() {
    this.#used -= 1;
  }
}
