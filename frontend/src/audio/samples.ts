/**
 * The part of an audio buffer that the sample loops need. A Web Audio `AudioBuffer` has this
 * shape; so does a plain record of Float32Arrays, which keeps the loops testable outside a browser.
 */
export interface SampleBuffer {
  readonly numberOfChannels: number;
  readonly length: number;
  readonly sampleRate: number;
  /** The channel's samples themselves (not a copy): writes go into the buffer. */
  getChannelData(channel: number): Float32Array;
}

/** A `SampleBuffer` over the given channels, all of one length. */
export function sampleBuffer(channels: Float32Array[], sampleRate: number): SampleBuffer {
  const length = channels[0]?.length ?? 0;
  if (channels.some((c) => c.length !== length)) throw new RangeError('Channels differ in length.');
  return {
    numberOfChannels: channels.length,
    length,
    sampleRate,
    getChannelData: (channel) => {
      const data = channels[channel];
      if (!data) throw new RangeError(`No channel ${channel}.`);
      return data;
    },
  };
}
