#pragma once
// Streaming threads of the web view's audio decoders at a background priority, so that the page's
// thread, which answers clicks and paints, is not kept waiting for a core while songs decode.

namespace tavrel::shell {

// The niceness that decoding threads run at.
inline constexpr int kDecoderNice = 19;

// Makes GStreamer's pool for streaming threads start a thread of its own for each task, from the
// thread that starts the task, so that it inherits that thread's priority and ends with its task.
// A task started by the web view's file decoder ("AudioFileReader") lowers that thread first, and
// with it every thread of that decode. Call before the page can start any audio.
void lower_decoder_threads();

}  // namespace tavrel::shell
