// The web-process half of the page's bridge. It installs `hostBridge` in the page before the
// page's own script runs and carries calls, answers and events over WebKit's user messages.
// Raw bodies stay in the page's memory until the host hands over a descriptor to write them
// into, and are written from there beside the page's own work; file answers are read on a worker thread from a descriptor straight into a buffer the page owns.
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge_protocol.hpp"
#include "decoder_threads.hpp"
#include "file_read.hpp"

namespace {

namespace bridge = tavrel::shell::bridge;

struct ValueUnref {
  void operator()(JSCValue* value) const { g_object_unref(value); }
};
using GRefValue = std::unique_ptr<JSCValue, ValueUnref>;

// Runs once per page load; it receives the native calls and returns what the native side
// needs to settle calls and deliver events. Built-ins are captured before the page can touch them.
constexpr const char* kPrelude = R"JS((function (native) {
  'use strict';
  const ArrayBufferCtor = ArrayBuffer;
  const Uint8ArrayCtor = Uint8Array;
  const isView = ArrayBuffer.isView;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const pending = new Map();
  const listeners = new Map();

  function headerList(options) {
    const list = [];
    const headers = options && typeof options === 'object' ? options.headers : undefined;
    if (headers && typeof headers === 'object') {
      for (const key of Object.keys(headers)) list.push(String(key).toLowerCase(), String(headers[key]));
    }
    return list;
  }

  function invoke(name, args, options) {
    return new Promise((resolve, reject) => {
      let id;
      const headers = headerList(options);
      if (args instanceof ArrayBufferCtor) {
        id = native.sendRaw(String(name), new Uint8ArrayCtor(args), headers);
      } else if (isView(args)) {
        id = native.sendRaw(String(name), new Uint8ArrayCtor(args.buffer, args.byteOffset, args.byteLength), headers);
      } else {
        const text = args === undefined ? 'null' : stringify(args);
        id = native.send(String(name), text === undefined ? 'null' : text, headers);
      }
      pending.set(id, { resolve, reject });
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('The event handler must be a function.');
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  }

  Object.defineProperty(globalThis, 'hostBridge', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false, configurable: false, writable: false,
  });

  function take(id) {
    const call = pending.get(id);
    pending.delete(id);
    return call;
  }

  return {
    resolveJson(id, text) {
      const call = take(id);
      if (!call) return;
      let value;
      try { value = parse(text); } catch (err) { call.reject(String(err && err.message || err)); return; }
      call.resolve(value);
    },
    resolveBytes(id, buffer, length) {
      const call = take(id);
      if (call) call.resolve(length === buffer.byteLength ? buffer : buffer.slice(0, length));
    },
    reject(id, message) {
      const call = take(id);
      if (call) call.reject(message);
    },
    rejectJson(id, text) {
      const call = take(id);
      if (!call) return;
      let message;
      try { message = parse(text); } catch (err) { message = String(err && err.message || err); }
      call.reject(message);
    },
    alloc(size) { return new ArrayBufferCtor(size); },
    dispatch(name, payloadText) {
      const set = listeners.get(name);
      if (!set) return;
      let payload = null;
      try { payload = parse(payloadText); } catch (err) { payload = null; }
      for (const handler of [...set]) {
        try { handler({ event: name, payload }); } catch (err) { console.error(err); }
      }
    },
  };
}))JS";

// What the bridge holds for the page's current document.
struct PageBridge {
  WebKitWebPage* page = nullptr;
  guint generation = 0;
  JSCContext* context = nullptr;
  JSCValue* api = nullptr;                // what the prelude returned
  std::map<guint, JSCValue*> raw_bodies;  // call id -> the page's Uint8Array

  ~PageBridge() {
    for (auto& [id, value] : raw_bodies) g_object_unref(value);
    if (api) g_object_unref(api);
    if (context) g_object_unref(context);
  }
};

constexpr const char* kBridgeKey = "crvs-tavrel-bridge";
guint next_call_id = 1;
guint next_generation = 1;

PageBridge* bridge_of(WebKitWebPage* page) {
  return static_cast<PageBridge*>(g_object_get_data(G_OBJECT(page), kBridgeKey));
}

std::string system_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}


JSCValue* api_member(PageBridge* state, const char* member) {
  return jsc_value_object_get_property(state->api, member);
}

void release_raw(PageBridge* state, guint id) {
  const auto it = state->raw_bodies.find(id);
  if (it == state->raw_bodies.end()) return;
  g_object_unref(it->second);
  state->raw_bodies.erase(it);
}

void settle_error(PageBridge* state, guint id, const std::string& message) {
  release_raw(state, id);
  JSCValue* fn = api_member(state, "reject");
  g_autoptr(JSCValue) result = jsc_value_function_call(fn, G_TYPE_UINT, id, G_TYPE_STRING, message.c_str(), G_TYPE_NONE);
  g_object_unref(fn);
}

// The host's error, a JSON string.
void settle_error_json(PageBridge* state, guint id, const char* text) {
  release_raw(state, id);
  JSCValue* fn = api_member(state, "rejectJson");
  g_autoptr(JSCValue) result = jsc_value_function_call(fn, G_TYPE_UINT, id, G_TYPE_STRING, text, G_TYPE_NONE);
  g_object_unref(fn);
}

void settle_json(PageBridge* state, guint id, const char* text) {
  release_raw(state, id);
  JSCValue* fn = api_member(state, "resolveJson");
  g_autoptr(JSCValue) result = jsc_value_function_call(fn, G_TYPE_UINT, id, G_TYPE_STRING, text, G_TYPE_NONE);
  g_object_unref(fn);
}

// A new buffer's pages are faulted in one by one as the file is read into them, and on a
// virtual machine each fault is dear; huge pages cut their number 512-fold. Only advice: where
// the kernel declines, nothing changes.
void prefer_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A file answer read into a new buffer of the page's on a worker thread, so that the page's
// thread goes on drawing and answering input meanwhile: songs of tens of megabytes each, several
// asked for at once, held it a second and more. The buffer stays unseen by the page until the
// read is settled, back on the page's thread, where bytes past the size seen at open (a file that
// grew, or one under /proc) join it in a buffer of the whole size.
struct FileRead {
  WebKitWebPage* page;
  guint generation;
  guint id;
  int fd;
  guint64 size;
  std::string lead;  // "Could not open " and the path, for a failure
  GRefValue buffer;  // released on the page's thread, where the engine's values live
  guint8* data;
  tavrel::shell::RoomRead read;

  ~FileRead() {
    if (fd >= 0) close(fd);
  }
};

void read_into_buffer(GTask* task, gpointer, gpointer task_data, GCancellable*) {
  auto* job = static_cast<FileRead*>(task_data);
  prefer_huge_pages(job->data, job->size);
  job->read = tavrel::shell::read_into_room(job->fd, job->data, job->size);
  close(job->fd);
  job->fd = -1;
  g_task_return_boolean(task, TRUE);
}

// Room for `length` bytes in a new buffer of the page's, kept in `buffers`; null when the engine
// has none to give.
guint8* page_buffer(PageBridge* state, std::uint64_t length, std::vector<GRefValue>& buffers) {
  JSCValue* alloc = api_member(state, "alloc");
  JSCValue* buffer = jsc_value_function_call(alloc, G_TYPE_DOUBLE, static_cast<double>(length), G_TYPE_NONE);
  g_object_unref(alloc);
  if (jsc_context_get_exception(state->context) != nullptr) {
    jsc_context_clear_exception(state->context);
    if (buffer) g_object_unref(buffer);
    return nullptr;
  }
  buffers.emplace_back(buffer);
  gsize capacity = 0;
  auto* data = static_cast<guint8*>(jsc_value_array_buffer_get_data(buffer, &capacity));
  return capacity < length ? nullptr : data;
}

void buffer_read(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<FileRead*>(g_task_get_task_data(G_TASK(result)));
  // Every buffer stays referenced until the call settles, so that none is collected while its
  // bytes are still being copied.
  std::vector<GRefValue> buffers;
  buffers.push_back(std::move(job->buffer));
  PageBridge* state = bridge_of(job->page);
  if (!state || state->generation != job->generation) return;
  const tavrel::shell::Allocate allocate = [&](std::uint64_t length) { return page_buffer(state, length, buffers); };
  const tavrel::shell::ReadResult read = tavrel::shell::join_rooms(job->read, job->data, allocate);
  if (read.error != 0) {
    settle_error(state, job->id, job->lead + system_error(read.error));
    return;
  }
  JSCValue* fn = api_member(state, "resolveBytes");
  g_autoptr(JSCValue) settled = jsc_value_function_call(fn, G_TYPE_UINT, job->id, JSC_TYPE_VALUE, buffers.back().get(),
                                                        G_TYPE_DOUBLE, static_cast<double>(read.length), G_TYPE_NONE);
  g_object_unref(fn);
}

// Makes a buffer of `size` bytes for the call and reads `fd` into it away from the page's thread;
// a failure answers `lead` and the system's text.
void settle_file(WebKitWebPage* page, PageBridge* state, guint id, int fd, guint64 size, const std::string& lead) {
  release_raw(state, id);
  std::vector<GRefValue> buffers;
  guint8* data = page_buffer(state, size, buffers);
  if (buffers.empty() || (data == nullptr && size > 0)) {
    close(fd);
    settle_error(state, id, lead + system_error(ENOMEM));
    return;
  }
  auto* job = new FileRead{page, state->generation, id, fd, size, lead, std::move(buffers.back()), data, {}};
  g_autoptr(GTask) task = g_task_new(nullptr, nullptr, buffer_read, nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<FileRead*>(data); });
  g_task_run_in_thread(task, read_into_buffer);
}

struct PendingAnswer {
  WebKitWebPage* page;
  guint generation;
  guint id;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  PageBridge* state = bridge_of(pending->page);
  const bool current = state && state->generation == pending->generation;
  if (!reply) {
    if (current) settle_error(state, pending->id, error ? error->message : "The host did not answer.");
    g_clear_error(&error);
    return;
  }
  g_autoptr(GObject) owned = G_OBJECT(reply);
  GVariant* params = webkit_user_message_get_parameters(reply);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kAnswerType))) {
    if (current) settle_error(state, pending->id, "The host's answer was not understood.");
    return;
  }
  const char* kind = nullptr;
  const char* text = nullptr;
  guint64 size = 0;
  g_variant_get(params, "(&s&st)", &kind, &text, &size);
  int fd = -1;
  if (GUnixFDList* fds = webkit_user_message_get_fd_list(reply); fds && g_unix_fd_list_get_length(fds) > 0) {
    fd = g_unix_fd_list_get(fds, 0, nullptr);
  }
  if (!current) {
    if (fd >= 0) close(fd);
    return;
  }
  if (std::strcmp(kind, bridge::kAnswerFile) == 0 && fd >= 0) {
    settle_file(pending->page, state, pending->id, fd, size, text);
    return;
  }
  if (fd >= 0) close(fd);
  if (std::strcmp(kind, bridge::kAnswerJson) == 0) {
    settle_json(state, pending->id, text);
  } else {
    settle_error_json(state, pending->id, text);
  }
}

// A page text as its UTF-8 bytes, all of them: U+0000 included.
GVariant* text_bytes(JSCValue* value) {
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const void* data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, size ? data : "", size, 1);
}

GVariant* headers_variant(JSCValue* list) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ayay)"));
  if (jsc_value_is_array(list)) {
    g_autoptr(JSCValue) length_value = jsc_value_object_get_property(list, "length");
    const guint length = static_cast<guint>(jsc_value_to_int32(length_value));
    for (guint i = 0; i + 1 < length; i += 2) {
      g_autoptr(JSCValue) key = jsc_value_object_get_property_at_index(list, i);
      g_autoptr(JSCValue) value = jsc_value_object_get_property_at_index(list, i + 1);
      g_variant_builder_add(&builder, "(@ay@ay)", text_bytes(key), text_bytes(value));
    }
  }
  return g_variant_builder_end(&builder);
}

guint send_call(WebKitWebPage* page, JSCValue* name, const char* json, guint64 raw_size, bool raw,
                JSCValue* headers) {
  PageBridge* state = bridge_of(page);
  const guint id = next_call_id++;
  GVariant* params =
      g_variant_new("(u@aysbt@a(ayay))", id, text_bytes(name), json, raw, raw_size, headers_variant(headers));
  WebKitUserMessage* message = webkit_user_message_new(bridge::kInvoke, params);
  auto* pending = new PendingAnswer{page, state ? state->generation : 0, id};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_answer, pending);
  return id;
}

guint native_send(JSCValue* name, const char* json, JSCValue* headers, gpointer page) {
  return send_call(WEBKIT_WEB_PAGE(page), name, json, 0, false, headers);
}

guint native_send_raw(JSCValue* name, JSCValue* bytes, JSCValue* headers, gpointer page) {
  PageBridge* state = bridge_of(WEBKIT_WEB_PAGE(page));
  const guint64 size = jsc_value_is_typed_array(bytes) ? jsc_value_typed_array_get_size(bytes) : 0;
  const guint id = send_call(WEBKIT_WEB_PAGE(page), name, "", size, true, headers);
  if (state) state->raw_bodies[id] = JSC_VALUE(g_object_ref(bytes));
  return id;
}

int write_all(int fd, const guint8* data, guint64 size) {
  guint64 done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, static_cast<size_t>(std::min<guint64>(size - done, 1u << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<guint64>(n);
  }
  return 0;
}

// A raw body on its way into the file the host opened for it. The page's thread copies it a
// piece at a time, between the page's own tasks, into two buffers of the writer's, and a thread
// of its own writes each piece: the page's thread is never held by the disk. A large body goes
// past the page cache, whose fresh pages cost far more than the disk on a virtual machine; the
// copy makes the pieces aligned, wherever the page's bytes lie.
class BodyWriter {
 public:
  static void start(WebKitWebPage* page, WebKitUserMessage* message, guint id, int fd) {
    auto* writer = new BodyWriter(page, message, id, fd);
    writer->pump();
  }

 private:
  static constexpr guint64 kBlock = 4096;
  static constexpr guint64 kPiece = guint64{8} << 20;
  static constexpr guint64 kDirectFrom = guint64{16} << 20;
  static constexpr std::size_t kHuge = std::size_t{2} << 20;

  struct Piece {
    guint8* data = nullptr;
    guint64 size = 0;
    // Where in the file the piece starts.
    guint64 at = 0;
    bool last = false;
  };

  BodyWriter(WebKitWebPage* page, WebKitUserMessage* message, guint id, int fd)
      : page_(WEBKIT_WEB_PAGE(g_object_ref(page))),
        message_(WEBKIT_USER_MESSAGE(g_object_ref(message))),
        generation_(bridge_of(page) ? bridge_of(page)->generation : 0),
        id_(id),
        fd_(fd) {
    JSCValue* body = current_body();
    if (!body) {
      error_ = EPIPE;
      return;
    }
    size_ = jsc_value_typed_array_get_size(body);
    struct stat st {};
    if (size_ >= kDirectFrom && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd_, 0, SEEK_CUR) == 0) {
      const int flags = fcntl(fd_, F_GETFL);
      direct_ = flags >= 0 && fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
    }
    const guint64 piece = std::min(kPiece, (size_ + kBlock - 1) / kBlock * kBlock);
    for (auto& buffer : buffers_) {
      void* memory = nullptr;
      if (piece == 0 || posix_memalign(&memory, kHuge, piece) != 0) {
        if (piece != 0) error_ = ENOMEM;
        continue;
      }
      prefer_huge_pages(memory, piece);
      buffer = static_cast<guint8*>(memory);
      free_.push_back(buffer);
    }
  }

  ~BodyWriter() {
    for (guint8* buffer : buffers_) free(buffer);
    if (fd_ >= 0) close(fd_);
    g_object_unref(message_);
    g_object_unref(page_);
  }

  // The page's bytes while the call is still the page's; null once the page has moved on.
  JSCValue* current_body() const {
    PageBridge* state = bridge_of(page_);
    if (!state || state->generation != generation_) return nullptr;
    const auto it = state->raw_bodies.find(id_);
    return it == state->raw_bodies.end() ? nullptr : it->second;
  }

  // Copies the next piece into a free buffer; false when the page's bytes went away or changed size.
  bool copy_next() {
    JSCValue* body = current_body();
    if (!body || jsc_value_typed_array_get_size(body) != size_) return false;
    gsize count = 0;
    const auto* data = static_cast<const guint8*>(jsc_value_typed_array_get_data(body, &count));
    Piece piece{free_.back(), std::min(kPiece, size_ - copied_), copied_, false};
    free_.pop_back();
    std::memcpy(piece.data, data + copied_, piece.size);
    copied_ += piece.size;
    piece.last = copied_ == size_;
    ready_.push_back(piece);
    return true;
  }

  void pump() {
    if (error_ == 0 && !writing_ && ready_.empty() && copied_ < size_ && !free_.empty() && !copy_next()) error_ = EPIPE;
    if (error_ != 0 && !writing_) return finish();
    if (!writing_ && !ready_.empty()) {
      writing_ = true;
      in_flight_ = ready_.front();
      ready_.erase(ready_.begin());
      GTask* task = g_task_new(nullptr, nullptr, on_written, this);
      g_task_set_task_data(task, this, nullptr);
      g_task_run_in_thread(task, write_piece);
      g_object_unref(task);
    }
    // The next piece is copied while the one before it goes to the disk.
    if (error_ == 0 && writing_ && ready_.empty() && copied_ < size_ && !free_.empty() && !copy_next()) error_ = EPIPE;
    if (!writing_ && ready_.empty() && copied_ == size_) finish();
  }

  static void write_piece(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* self = static_cast<BodyWriter*>(data);
    const Piece& piece = self->in_flight_;
    guint64 plain_from = 0;
    int error = 0;
    if (self->direct_) {
      // Direct writes take whole blocks; the file's tail goes the ordinary way.
      const guint64 whole = piece.last ? piece.size / kBlock * kBlock : piece.size;
      error = write_all(self->fd_, piece.data, whole);
      plain_from = whole;
      if (error == EINVAL) {
        // A file system that refuses direct writes after all: the piece again, the ordinary way.
        self->direct_ = false;
        plain_from = 0;
        error = lseek(self->fd_, static_cast<off_t>(piece.at), SEEK_SET) < 0 ? errno : 0;
      }
      if (error == 0 && (piece.last || !self->direct_)) {
        const int flags = fcntl(self->fd_, F_GETFL);
        if (flags >= 0) fcntl(self->fd_, F_SETFL, flags & ~O_DIRECT);
      }
    }
    if (error == 0) error = write_all(self->fd_, piece.data + plain_from, piece.size - plain_from);
    g_task_return_int(task, error);
  }

  static void on_written(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<BodyWriter*>(data);
    const int error = static_cast<int>(g_task_propagate_int(G_TASK(result), nullptr));
    self->writing_ = false;
    self->free_.push_back(self->in_flight_.data);
    if (error != 0 && self->error_ == 0) self->error_ = error;
    self->pump();
  }

  void finish() {
    close(fd_);
    fd_ = -1;
    webkit_user_message_send_reply(message_, webkit_user_message_new(bridge::kWritten, g_variant_new("(i)", error_)));
    delete this;
  }

  WebKitWebPage* page_;
  WebKitUserMessage* message_;
  guint generation_;
  guint id_;
  int fd_;
  guint64 size_ = 0;
  guint64 copied_ = 0;
  bool direct_ = false;
  bool writing_ = false;
  int error_ = 0;
  guint8* buffers_[2] = {nullptr, nullptr};
  std::vector<guint8*> free_;
  std::vector<Piece> ready_;
  Piece in_flight_;
};

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  PageBridge* state = bridge_of(page);
  if (std::strcmp(name, bridge::kEvent) == 0) {
    if (state && params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kEventType))) {
      const char* event = nullptr;
      const char* payload = nullptr;
      g_variant_get(params, "(&s&s)", &event, &payload);
      JSCValue* fn = api_member(state, "dispatch");
      g_autoptr(JSCValue) result =
          jsc_value_function_call(fn, G_TYPE_STRING, event, G_TYPE_STRING, payload, G_TYPE_NONE);
      g_object_unref(fn);
    }
    return TRUE;
  }
  if (std::strcmp(name, bridge::kWriteBody) == 0) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    const int fd = fds && g_unix_fd_list_get_length(fds) > 0 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (state && fd >= 0 && params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kWriteBodyType))) {
      guint id = 0;
      g_variant_get(params, "(u)", &id);
      BodyWriter::start(page, message, id, fd);
      return TRUE;
    }
    if (fd >= 0) close(fd);
    webkit_user_message_send_reply(message, webkit_user_message_new(bridge::kWritten, g_variant_new("(i)", EINVAL)));
    return TRUE;
  }
  return FALSE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* state = new PageBridge;
  state->page = page;
  state->generation = next_generation++;
  state->context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_object_set_data_full(G_OBJECT(page), kBridgeKey, state,
                         [](gpointer data) { delete static_cast<PageBridge*>(data); });

  g_autoptr(JSCValue) native = jsc_value_new_object(state->context, nullptr, nullptr);
  g_autoptr(JSCValue) send = jsc_value_new_function(state->context, "send", G_CALLBACK(native_send), page, nullptr,
                                                    G_TYPE_UINT, 3, JSC_TYPE_VALUE, G_TYPE_STRING, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) send_raw =
      jsc_value_new_function(state->context, "sendRaw", G_CALLBACK(native_send_raw), page, nullptr, G_TYPE_UINT,
                             3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_set_property(native, "send", send);
  jsc_value_object_set_property(native, "sendRaw", send_raw);
  g_autoptr(JSCValue) prelude = jsc_context_evaluate(state->context, kPrelude, -1);
  state->api = jsc_value_function_call(prelude, JSC_TYPE_VALUE, native, G_TYPE_NONE);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // Before the page can start any audio.
  tavrel::shell::lower_decoder_threads();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
