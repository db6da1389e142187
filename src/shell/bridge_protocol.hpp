// Messages between the host (UI process) and its web-process extension. Shared by both sides.
#pragma once

namespace tavrel::shell::bridge {

// Extension -> host: a page call. (id, name, json arguments or "", raw?, raw size, headers as
// name and value pairs). Name and headers travel as UTF-8 bytes, so U+0000 in them stays.
// The host replies with kAnswer.
inline constexpr const char* kInvoke = "crvs.invoke";
inline constexpr const char* kInvokeType = "(uaysbta(ayay))";

// Host -> extension, the reply to kInvoke: (kind, text, size); "json" and "error" carry JSON
// text (an error is a JSON string); a "file" answer carries one descriptor to read to its end,
// `size` the bytes it held when opened, and as text what a failed read answers before the
// system's error text.
inline constexpr const char* kAnswer = "crvs.answer";
inline constexpr const char* kAnswerType = "(sst)";
inline constexpr const char* kAnswerJson = "json";
inline constexpr const char* kAnswerError = "error";
inline constexpr const char* kAnswerFile = "file";

// Host -> extension: write the raw body of call `id` into the one descriptor carried. (id)
// The extension replies with kWritten: (errno, 0 on success).
inline constexpr const char* kWriteBody = "crvs.write-body";
inline constexpr const char* kWriteBodyType = "(u)";
inline constexpr const char* kWritten = "crvs.written";
inline constexpr const char* kWrittenType = "(i)";

// Host -> extension: an event for the page's listeners. (name, payload json)
inline constexpr const char* kEvent = "crvs.event";
inline constexpr const char* kEventType = "(ss)";

}  // namespace tavrel::shell::bridge
