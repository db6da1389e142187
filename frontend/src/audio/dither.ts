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
