/**
 * A small seeded uniform generator for the encoder's dither (xorshift128, period 2^128 − 1).
 * `Math.random` would serve, but it is several times slower per draw than this, and a seed makes
 * an export reproducible in tests. The encoder steps the same state inline; `uniformSource` is
 * the plain form that its tests compare against.
 */

/** Four 32-bit words of generator state, never all zero. */
export function ditherState(seed: number): Uint32Array {
  // splitmix32 spreads any seed, 0 included, over the four words.
  const state = new Uint32Array(4);
  let x = seed >>> 0;
  for (let i = 0; i < 4; i++) {
    x = (x + 0x9e3779b9) >>> 0;
    let z = x;
    z = Math.imul(z ^ (z >>> 16), 0x85ebca6b);
    z = Math.imul(z ^ (z >>> 13), 0xc2b2ae35);
    state[i] = (z ^ (z >>> 16)) >>> 0;
  }
  if ((state[0] | state[1] | state[2] | state[3]) === 0) state[0] = 1;
  return state;
}

/** A fresh seed from the platform's cryptographic source, or from `Math.random` without one. */
export function randomSeed(): number {
  const crypto = globalThis.crypto;
  if (crypto?.getRandomValues) return crypto.getRandomValues(new Uint32Array(1))[0];
  return Math.floor(Math.random() * 0x1_0000_0000);
}

/** Uniform numbers in [0, 1), each a multiple of 2^−32, from the given seed. */
export function uniformSource(seed: number): () => number {
  const s = ditherState(seed);
  return () => {
    const t = s[0] ^ (s[0] << 11);
    s[0] = s[1];
    s[1] = s[2];
    s[2] = s[3];
    s[3] = s[3] ^ (s[3] >>> 19) ^ (t ^ (t >>> 8));
    return s[3] / 0x1_0000_0000;
  };
}

/**
 * The generator's step as a 128 × 128 matrix over GF(2), raised to the power `draws`: 128
 * columns of four words, column i being where the state with only bit i set goes. With it, a
 * state can be moved `draws` draws ahead at once, so that several encoders can each take blocks
 * of the same stream and the file is the one that a single encoder makes.
 */
export function ditherJump(draws: number): Uint32Array {
  if (!Number.isInteger(draws) || draws < 0) throw new RangeError('A jump is a whole number of draws.');
  const step = new Uint32Array(512);
  for (let i = 0; i < 128; i++) {
    const unit = new Uint32Array(4);
    unit[i >>> 5] = 1 << (i & 31);
    const s0 = unit[0];
    const t = s0 ^ (s0 << 11);
    const s3 = unit[3];
    step.set([unit[1], unit[2], s3, (s3 ^ (s3 >>> 19) ^ (t ^ (t >>> 8))) >>> 0], i * 4);
  }
  let result: Uint32Array | null = null;
  let power: Uint32Array = step;
  for (let left = draws; left > 0; left = Math.floor(left / 2)) {
    if (left % 2 === 1) result = result ? compose(power, result) : power.slice();
    if (left > 1) power = compose(power, power);
  }
  if (result) return result;
  const identity = new Uint32Array(512);
  for (let i = 0; i < 128; i++) identity[i * 4 + (i >>> 5)] = 1 << (i & 31);
  return identity;
}

/** Moves `state` (from `ditherState`) ahead by the draws of `jump` (from `ditherJump`), in place. */
export function jumpAhead(jump: Uint32Array, state: Uint32Array): void {
  const moved = applyJump(jump, state, 0);
  state.set(moved);
}

/** The matrix `a` applied to column `at` / 4 of `b` (or to a state, at 0). */
function applyJump(a: Uint32Array, b: Uint32Array, at: number): Uint32Array {
  const out = new Uint32Array(4);
  for (let i = 0; i < 128; i++) {
    if ((b[at + (i >>> 5)] >>> (i & 31)) & 1) {
      out[0] ^= a[i * 4];
      out[1] ^= a[i * 4 + 1];
      out[2] ^= a[i * 4 + 2];
      out[3] ^= a[i * 4 + 3];
    }
  }
  return out;
}

/** a · b: b's steps, then a's. */
function compose(a: Uint32Array, b: Uint32Array): Uint32Array {
  const out = new Uint32Array(512);
  for (let i = 0; i < 128; i++) out.set(applyJump(a, b, i * 4), i * 4);
  return out;
}
