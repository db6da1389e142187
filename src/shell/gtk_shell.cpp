/*
 * Hosts one web page in a GTK window through WebKitGTK, serving the page's files from embedded
 * data under a custom scheme and keeping the view on that origin. Calls from the page arrive as
 * user messages, are parsed into a Call and handed to the host's invoke hook, and each is answered
 * once through CallReply; a raw request body stays in the web process until PageRawBody has it
 * written into a descriptor. Impl holds the state every signal handler shares: the window, view,
 * menu bar and accelerators, the state of drags from other applications, and the running and
 * finished flags through which finish ends gtk_main once. create must succeed before show, and run
 * blocks in gtk_main until the window is destroyed, SIGTERM arrives or exit is called without a
 * veto.
 */
#include "gtk_shell.hpp"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "bridge_protocol.hpp"
#include "desktop.hpp"
#include "embedded.hpp"
#include "menu_plan.hpp"

namespace tavrel::shell {
namespace {

namespace bridge = tavrel::shell::bridge;

// The custom scheme the embedded files are served under; kOrigin is its only host, and the page
// address is kOrigin, a slash and the page name.
constexpr const char* kScheme = "crvs-app";
constexpr const char* kOrigin = "crvs-app://main";
constexpr const char* kUriList = "text/uri-list";

// Tolerates null, so a GRef may hold the result of a call that failed.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// Owns one GObject reference and drops it on destruction.
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// GVariant strings must be UTF-8; the host's texts usually are, paths need not be.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  // g_utf8_make_valid replaces invalid bytes with U+FFFD and returns new memory, which is copied
  // into the std::string before g_autofree frees it.
  g_autofree char* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return fixed;
}

// Reads a byte-array variant as raw bytes, element size 1; an empty array may give null data, so
// size 0 returns an empty string rather than building one from null.
std::string byte_text(GVariant* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  return size ? std::string(data, size) : std::string();
}

// Compact output (indent -1), non-ASCII left as UTF-8, and invalid UTF-8 inside strings replaced
// by U+FFFD instead of throwing.
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Resolves the running binary through /proc/self/exe; if that link cannot be read the result is
// ".", so lookups fall back to the working directory.
std::string executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return exe.parent_path().string();
}

// Answers one bridge call exactly once; a call that is dropped unanswered is rejected.
class CallReply {
 public:
  // Takes its own reference so the message outlives the signal handler that received it.
  explicit CallReply(WebKitUserMessage* message) : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
  ~CallReply() {
    // Runs only if send never ran, so a command that loses its callback still answers the page.
    if (message_) send(ErrorAnswer{"The host dropped the call without an answer."});
  }
  CallReply(const CallReply&) = delete;
  CallReply& operator=(const CallReply&) = delete;

  // The first call answers; message_ is cleared, so every later call returns at once.
  void send(Answer answer) {
    if (!message_) return;  // a file answer's descriptor closes with it
    // The GRef takes over the reference from the constructor and drops it once the reply is sent.
    GRef<WebKitUserMessage> message(message_);
    message_ = nullptr;
    WebKitUserMessage* reply = nullptr;
    // All three kinds use kAnswerType: a kind tag, a text and a size; only a file answer carries a
    // nonzero size.
    if (auto* json = std::get_if<Json>(&answer)) {
      reply = webkit_user_message_new(
          bridge::kAnswer, g_variant_new(bridge::kAnswerType, bridge::kAnswerJson, json_text(*json).c_str(), guint64{0}));
    } else if (auto* file = std::get_if<FileAnswer>(&answer)) {
      // Read before release, while the answer still holds its descriptor.
      const guint64 size = file->size();
      int fd = file->release();
      GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
      reply = webkit_user_message_new_with_fd_list(
          bridge::kAnswer, g_variant_new(bridge::kAnswerType, bridge::kAnswerFile, "", size), fds);
      // Drops this function's reference to the list that was handed to the message above.
      g_object_unref(fds);
    } else {
      // As a JSON string, so that every character of the message reaches the page, U+0000 too.
      const auto& error = std::get<ErrorAnswer>(answer);
      // Encoding the text as JSON also escapes control characters that a plain C string would cut
      // off.
      reply = webkit_user_message_new(
          bridge::kAnswer,
          g_variant_new(bridge::kAnswerType, bridge::kAnswerError, json_text(Json(error.message)).c_str(), guint64{0}));
    }
    webkit_user_message_send_reply(message.get(), reply);
  }

 private:
  WebKitUserMessage* message_;
};

// A raw request body that stays in the web process until a command gives it a file.
class PageRawBody final : public RawBody {
 public:
  // Holds the view weakly so a pending body never keeps a closed view alive; id is the page's call
  // id, which names the body the web process must write.
  PageRawBody(WebKitWebView* view, guint id, guint64 size) : id_(id), size_(size) {
    g_weak_ref_init(&view_, view);
  }
  ~PageRawBody() override { g_weak_ref_clear(&view_); }

  std::uint64_t size() const override { return size_; }

  // Asks the web process to write the body into fd; done receives the integer status the page
  // sends back, or EIO when no reply of the expected type arrives.
  void write_to(int fd, std::function<void(int error)> done) override {
    GRef<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&view_)));
    GError* error = nullptr;
    GRef<GUnixFDList> fds(g_unix_fd_list_new());
    // The list duplicates fd, so the caller keeps its own descriptor. A vanished view gives EPIPE,
    // a failed append EBADF.
    if (!view || g_unix_fd_list_append(fds.get(), fd, &error) < 0) {
      g_clear_error(&error);
      // Reported from the main loop, never from inside this call, so done always runs after
      // write_to returns.
      later(std::move(done), view ? EBADF : EPIPE);
      return;
    }
    // Boxed on the heap to pass through the C callback's data pointer; the callback's unique_ptr
    // frees it after one use.
    auto* pending = new std::function<void(int)>(std::move(done));
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(bridge::kWriteBody, g_variant_new(bridge::kWriteBodyType, id_), fds.get());
    webkit_web_view_send_message_to_page(
        view.get(), message, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(int)>> callback(static_cast<std::function<void(int)>*>(data));
          GRef<WebKitUserMessage> reply(
              webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
          // Stays EIO when the send fails or the reply has the wrong shape.
          int status = EIO;
          if (reply) {
            GVariant* params = webkit_user_message_get_parameters(reply.get());
            if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kWrittenType))) {
              g_variant_get(params, "(i)", &status);
            }
          }
          (*callback)(status);
        },
        pending);
  }

 private:
  // Schedules done(error) once at default priority; the destroy notify frees the Later after the
  // idle source is removed.
  static void later(std::function<void(int)> done, int error) {
    struct Later {
      std::function<void(int)> done;
      int error;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* later = static_cast<Later*>(data);
          later->done(later->error);
          return G_SOURCE_REMOVE;
        },
        new Later{std::move(done), error}, [](gpointer data) { delete static_cast<Later*>(data); });
  }

  GWeakRef view_;
  guint id_;
  guint64 size_;
};

}  // namespace

// Every signal handler gets a pointer to this struct as its data, so it must outlive them all; the
// destructor removes sources and disconnects handlers before anything is freed.
struct GtkShell::Impl {
  ShellHooks hooks;
  std::string page_uri;
  // window, box, menu_bar and view belong to the GTK widget tree and become null once the window
  // is destroyed; accel_group holds a reference of its own.
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accel_group = nullptr;
  WebKitWebView* view = nullptr;
  // The web context stays owned here for the shell's whole life.
  GRef<WebKitWebContext> context;
  // Id of the SIGTERM watch, removed in the destructor.
  guint terminate_source = 0;
  // True only while gtk_main runs, so finish quits the loop only when one is running.
  bool running = false;
  bool finished = false;
  bool fullscreen = false;
  int exit_code = 0;

  // A drag of files from outside the application.
  struct {
    // Set from the first file-carrying motion of an outside drag until its leave or drop has been
    // reported.
    bool active = false;
    // Set by a drop until its data arrives, so a deferred leave does not fire in between.
    bool dropping = false;
    // An enter that waits for the URI list to arrive with its paths.
    bool asked_enter = false;
    // Idle source that reports a leave one turn later; zero when none is pending.
    guint leave_source = 0;
  } drag;

  ~Impl() {
    // Sources go first so no idle or signal callback can run with a freed Impl.
    if (drag.leave_source) g_source_remove(drag.leave_source);
    if (terminate_source) g_source_remove(terminate_source);
    if (window) {
      // Disconnected before destroying, so on_destroy does not run on an Impl being torn down.
      g_signal_handlers_disconnect_by_data(window, this);
      gtk_widget_destroy(window);
    }
    if (accel_group) g_object_unref(accel_group);
  }

  // The first call fixes the exit code; later calls change nothing. Called before run, it makes
  // run return without entering gtk_main.
  void finish(int code) {
    if (finished) return;
    finished = true;
    exit_code = code;
    if (running) gtk_main_quit();
  }

  // ------------------------------------------------------------------------------------------
  // The page's files.

  static void serve(WebKitURISchemeRequest* request, gpointer) {
    // An unknown path fails the request with G_IO_ERROR_NOT_FOUND.
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = find_page_file(embedded_files(), path ? path : "");
    if (!file) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such file: %s", path ? path : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gsize size = file->bytes.size();
    // g_bytes_new copies the data; the stream keeps its own reference, so ours is dropped at once.
    GBytes* bytes = g_bytes_new(file->bytes.data(), size);
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    // The length is known, so it is given instead of -1.
    GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), file->content_type.c_str());
    // Without the header too, the page's fetch sees no content type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // ------------------------------------------------------------------------------------------
  // The web view stays on the page: other addresses are refused, new windows are not opened.

  static bool own_address(const char* uri) {
    return uri && (g_str_has_prefix(uri, (std::string(kOrigin) + "/").c_str()) || std::strcmp(uri, "about:blank") == 0);
  }

  // TRUE means the decision was made here; FALSE leaves it to WebKit's default handling.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (own_address(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // A response type WebKit cannot display would otherwise become a download.
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
          webkit_policy_decision_ignore(decision);  // never a download
          return TRUE;
        }
        return FALSE;
      }
      default:
        return FALSE;
    }
  }

  // Returning null tells WebKit no new view was made, so nothing opens.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // A crashed page would leave an empty window behind; the page starts afresh instead.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    // A process ended through the API was ended on purpose; a crash or any other reason reloads
    // the page.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    webkit_web_view_load_uri(view, static_cast<Impl*>(data)->page_uri.c_str());
  }

  // Editing items stay; navigation, inspection, downloads and new windows go.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) {
    static constexpr WebKitContextMenuAction kKept[] = {
        WEBKIT_CONTEXT_MENU_ACTION_COPY,          WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,         WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    };
    // Iterates over a copy because removing items changes the menu's own list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool useful = false;
    for (GList* it = items; it; it = it->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
      const auto action = webkit_context_menu_item_get_stock_action(item);
      const bool separator = webkit_context_menu_item_is_separator(item);
      // Separators are kept so the remaining groups stay apart.
      bool keep = separator;
      for (auto kept : kKept) keep = keep || action == kept;
      if (!keep) {
        webkit_context_menu_remove(menu, item);
      } else if (!separator) {
        useful = true;
      }
    }
    g_list_free(items);
    return useful ? FALSE : TRUE;
  }

  // ------------------------------------------------------------------------------------------
  // Calls from the page.

  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (std::strcmp(webkit_user_message_get_name(message), bridge::kInvoke) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    // Shared between this function and the answer callback; if the last owner drops it without
    // answering, the destructor rejects the call.
    auto reply = std::make_shared<CallReply>(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kInvokeType))) {
      reply->send(ErrorAnswer{"The call was not understood."});
      return TRUE;
    }
    guint id = 0;
    GVariant* name = nullptr;
    const char* json = nullptr;
    gboolean raw = FALSE;
    guint64 raw_size = 0;
    GVariant* headers = nullptr;
    // Call id, command name as bytes, JSON arguments, raw flag, raw body size, and header pairs as
    // bytes. The &s text is borrowed from params and lives as long as the message.
    g_variant_get(params, "(u@ay&sbt@a(ayay))", &id, &name, &json, &raw, &raw_size, &headers);
    Call call;
    call.name = byte_text(name);
    g_variant_unref(name);
    const gsize count = g_variant_n_children(headers);
    for (gsize i = 0; i < count; ++i) {
      GVariant* key = nullptr;
      GVariant* value = nullptr;
      g_variant_get_child(headers, i, "(@ay@ay)", &key, &value);
      // Names are lowercased with ASCII rules, so lookups by lowercase name find "Content-Type"
      // and "content-type" alike.
      std::string lower = byte_text(key);
      for (char& c : lower) c = g_ascii_tolower(c);
      call.headers.emplace(std::move(lower), byte_text(value));  // the first value of a header is the one that counts
      g_variant_unref(key);
      g_variant_unref(value);
    }
    g_variant_unref(headers);
    if (raw) {
      // With a raw body the JSON text is ignored; the bytes stay in the page until write_to asks
      // for them by call id.
      call.body = std::shared_ptr<RawBody>(std::make_shared<PageRawBody>(view, id, raw_size));
    } else {
      try {
        call.body = Json::parse(json);
      } catch (const std::exception& error) {
        reply->send(ErrorAnswer{std::string("The arguments are not valid JSON: ") + error.what()});
        return TRUE;
      }
    }
    // Copied before call is moved into the hook, for the error texts below.
    const std::string command = call.name;
    // The last barrier before WebKit's C code: nothing a command throws may end the process.
    try {
      // The hook returns false for an unknown command; the answer callback may run at once or
      // later, from another command's completion.
      const bool handled = self->hooks.invoke && self->hooks.invoke(std::move(call), [reply](Answer answer) {
        reply->send(std::move(answer));
      });
      if (!handled) reply->send(ErrorAnswer{"Command " + command + " not found"});
    } catch (const std::exception& error) {
      reply->send(ErrorAnswer{"The command " + command + " failed: " + error.what()});
    } catch (...) {
      reply->send(ErrorAnswer{"The command " + command + " failed."});
    }
    return TRUE;
  }

  // ------------------------------------------------------------------------------------------
  // Files dragged in from outside become the page's drag events with their paths; the web
  // view's own drop handling sees only drags that start inside it.

  static bool from_outside(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

  // True when the drag offers any of the URI-list targets GTK adds for files.
  static bool carries_files(GtkWidget* widget, GdkDragContext* context) {
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    const GdkAtom found = gtk_drag_dest_find_target(widget, context, targets);
    gtk_target_list_unref(targets);
    return found != GDK_NONE;
  }

  // Paths that are not UTF-8 are repaired before they enter JSON; the payload is {"paths": [...]},
  // and a leave sends an empty list.
  void emit_drag(const char* event, const std::vector<std::string>& paths) {
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(valid_utf8(p));
    emit_event(event, Json{{"paths", list}});
  }

  // The first file-carrying motion of an outside drag requests the URI list so the page's
  // drag-enter can carry paths; later motions only answer copy. Returning TRUE keeps this motion
  // from the web view's own handler.
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!from_outside(context) || !carries_files(widget, context)) return FALSE;
    // Motion after a leave means the drag is still here, so the deferred leave is cancelled.
    if (self->drag.leave_source) {
      g_source_remove(self->drag.leave_source);
      self->drag.leave_source = 0;
    }
    if (!self->drag.active) {
      self->drag.active = true;
      self->drag.dropping = false;
      self->drag.asked_enter = true;
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Ignores leaves of drags this code never accepted and of drags from inside the window.
    if (!self->drag.active || !from_outside(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK leaves just before it drops; a drop that follows at once cancels this.
    if (!self->drag.leave_source) {
      self->drag.leave_source = g_idle_add(
          [](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            self->drag.leave_source = 0;
            // A drop that arrived meanwhile set dropping, so no leave is sent before its drop.
            if (self->drag.active && !self->drag.dropping) {
              self->drag.active = false;
              self->emit_drag("drag-leave", {});
            }
            return G_SOURCE_REMOVE;
          },
          self);
    }
  }

  // Sets active even when no motion came first, so on_drag_data accepts the data this requests.
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!from_outside(context) || !carries_files(widget, context)) return FALSE;
    self->drag.active = true;
    self->drag.dropping = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    return TRUE;
  }

  // Data answers either a drop, which completes the drag, or the first motion, which reports
  // drag-enter once; data for neither is ignored. URIs that are not local files give no path from
  // g_filename_from_uri and are skipped.
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!from_outside(context) || !self->drag.active) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** uri = uris; *uri; ++uri) {
        if (g_autofree char* path = g_filename_from_uri(*uri, nullptr, nullptr)) paths.emplace_back(path);
      }
      g_strfreev(uris);
    }
    if (self->drag.dropping) {
      self->drag.active = false;
      self->drag.dropping = false;
      self->drag.asked_enter = false;
      // Reports success and asks the source not to delete its files.
      gtk_drag_finish(context, TRUE, FALSE, time);
      self->emit_drag("drag-drop", paths);
    } else if (self->drag.asked_enter) {
      self->drag.asked_enter = false;
      self->emit_drag("drag-enter", paths);
    }
  }

  // ------------------------------------------------------------------------------------------
  // Window.

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    return self->hooks.keep_open_on_close && self->hooks.keep_open_on_close() ? TRUE : FALSE;
  }

  // Clearing the pointers makes later calls report that the window is closed; finish keeps the
  // code of an earlier finish, else exit_code's current value, 0 by default.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    self->view = nullptr;
    self->finish(self->exit_code);
  }

  // SIGTERM is how the session (or `kill`) asks an application to end: an exit request
  // without a code, which the page may answer with its unsaved-changes question.
  static gboolean on_terminate(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // G_SOURCE_CONTINUE keeps watching, so a later SIGTERM asks again after the page declined
    // once.
    if (!(self->hooks.keep_running_on_exit && self->hooks.keep_running_on_exit(std::nullopt))) self->finish(0);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    // Tracked here because run_action needs to know which way to toggle fullscreen.
    static_cast<Impl*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  // Sends without waiting for a reply; fails only once the view is gone.
  std::optional<std::string> emit_event(const std::string& event, const Json& payload) {
    if (!view) return "The window is closed.";
    WebKitUserMessage* message = webkit_user_message_new(
        bridge::kEvent, g_variant_new(bridge::kEventType, valid_utf8(event).c_str(), json_text(payload).c_str()));
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
    return std::nullopt;
  }

  // ------------------------------------------------------------------------------------------
  // Menus.

  void run_action(PlatformAction action) {
    switch (action) {
      case PlatformAction::Hide:
      case PlatformAction::Minimize:
        gtk_window_iconify(GTK_WINDOW(window));
        break;
      case PlatformAction::Maximize:
        if (gtk_window_is_maximized(GTK_WINDOW(window))) {
          gtk_window_unmaximize(GTK_WINDOW(window));
        } else {
          gtk_window_maximize(GTK_WINDOW(window));
        }
        break;
      case PlatformAction::Fullscreen:
        if (fullscreen) {
          gtk_window_unfullscreen(GTK_WINDOW(window));
        } else {
          gtk_window_fullscreen(GTK_WINDOW(window));
        }
        break;
      case PlatformAction::Undo:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
        break;
      case PlatformAction::Redo:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
        break;
      case PlatformAction::Cut:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
        break;
      case PlatformAction::Copy:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
        break;
      case PlatformAction::Paste:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
        break;
      case PlatformAction::SelectAll:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
    }
  }

  // One per activatable item, freed by the closure's destroy notify when the item's handler goes
  // away.
  struct ItemData {
    Impl* shell;
    std::string id;
    std::optional<PlatformAction> action;
  };

  // Platform actions run here; any other item hands its id to the menu hook, if there is one.
  static void on_item(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<ItemData*>(data);
    if (item->action) {
      item->shell->run_action(*item->action);
    } else if (item->shell->hooks.menu) {
      item->shell->hooks.menu(item->id);
    }
  }

  // Builds one node recursively; submenus share the group so accelerators at any depth reach the
  // window.
  GtkWidget* make_item(const MenuNode& node, GtkAccelGroup* group) {
    if (node.kind == MenuNode::Kind::Separator) return gtk_separator_menu_item_new();
    GtkWidget* item = gtk_menu_item_new_with_label(node.label.c_str());
    gtk_widget_set_sensitive(item, node.enabled);
    if (node.kind == MenuNode::Kind::Submenu) {
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), group);
      for (const auto& child : node.children) gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(child, group));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
      return item;
    }
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item), new ItemData{this, node.id, node.action},
                          [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
    if (!node.accelerator.empty()) {
      guint key = 0;
      GdkModifierType mods = GdkModifierType(0);
      // An accelerator that fails to parse leaves key at 0, and the item then gets none.
      gtk_accelerator_parse(node.accelerator.c_str(), &key, &mods);
      if (key) gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
    }
    return item;
  }

  // Builds the new bar completely before touching the old one, so a planning error leaves the
  // current bar and accelerators in place.
  std::optional<std::string> install(const MenuBar& bar) {
    if (!window) return "The window is closed.";
    auto plan = plan_menu_bar(bar);
    if (auto* error = std::get_if<std::string>(&plan)) return *error;
    GtkAccelGroup* group = gtk_accel_group_new();
    GtkWidget* menus = gtk_menu_bar_new();
    for (const auto& node : std::get<std::vector<MenuNode>>(plan)) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menus), make_item(node, group));
    }
    if (menu_bar) gtk_widget_destroy(menu_bar);
    if (accel_group) {
      gtk_window_remove_accel_group(GTK_WINDOW(window), accel_group);
      g_object_unref(accel_group);
    }
    menu_bar = menus;
    accel_group = group;
    gtk_window_add_accel_group(GTK_WINDOW(window), accel_group);
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    // Packed at the start and moved to index 0 so it sits above the view, which create packed at
    // the end.
    gtk_box_reorder_child(GTK_BOX(box), menu_bar, 0);
    gtk_widget_show_all(menu_bar);
    return std::nullopt;
  }
};

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() = default;

// Returns the shell or a text saying why none could be made; display, bridge and colour are
// checked before any WebKit object exists.
std::variant<std::unique_ptr<GtkShell>, std::string> GtkShell::create(const WindowOptions& options, ShellHooks hooks) {
  g_set_prgname("crvs-tavrel");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    // With no display name known, the message ends after the colon.
    return std::string("cannot open display: ") + (display ? display : "");
  }
  // The page is dark; a light menu bar above it would glare.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // The bridge extension is looked for next to the executable, under web-extensions.
  const std::string extensions = executable_dir() + "/web-extensions";
  if (!g_file_test((extensions + "/libcrvs-tavrel-bridge.so").c_str(), G_FILE_TEST_IS_REGULAR)) {
    return "the page bridge is missing: " + extensions + "/libcrvs-tavrel-bridge.so";
  }
  GdkRGBA background{0, 0, 0, 1};
  // The parsed colour fills the view's background, and the same string feeds the window CSS below.
  if (!gdk_rgba_parse(&background, options.background.c_str())) {
    return "the window's background colour is not a colour: " + options.background;
  }

  auto impl = std::make_unique<Impl>();
  impl->hooks = std::move(hooks);
  impl->page_uri = std::string(kOrigin) + "/" + options.page;

  impl->context.reset(webkit_web_context_new());
  WebKitWebContext* context = impl->context.get();
  webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // serve needs no state, so no user data is registered.
  webkit_web_context_register_uri_scheme(context, kScheme, Impl::serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure and CORS-enabled, so the page may fetch from its own scheme like from an HTTPS origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  // Preview must start from a menu or a key the host handles, which is no user gesture.
  GRef<WebKitWebsitePolicies> policies(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  GRef<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "media-playback-requires-user-gesture", FALSE,
      "enable-webaudio", TRUE, "enable-media", TRUE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, nullptr));
  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "website-policies",
                                            policies.get(), "settings", settings.get(), nullptr));
  webkit_web_view_set_background_color(impl->view, &background);

  // The Impl lives on the heap and only moves as a pointer into GtkShell, so this address stays
  // valid for all handlers.
  Impl* self = impl.get();
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), self);
  g_signal_connect(impl->view, "create", G_CALLBACK(Impl::on_create), self);
  g_signal_connect(impl->view, "web-process-terminated", G_CALLBACK(Impl::on_web_process_terminated), self);
  g_signal_connect(impl->view, "context-menu", G_CALLBACK(Impl::on_context_menu), self);
  g_signal_connect(impl->view, "user-message-received", G_CALLBACK(Impl::on_user_message), self);
  g_signal_connect(impl->view, "drag-motion", G_CALLBACK(Impl::on_drag_motion), self);
  g_signal_connect(impl->view, "drag-leave", G_CALLBACK(Impl::on_drag_leave), self);
  g_signal_connect(impl->view, "drag-drop", G_CALLBACK(Impl::on_drag_drop), self);
  g_signal_connect(impl->view, "drag-data-received", G_CALLBACK(Impl::on_drag_data), self);

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(impl->window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  gtk_window_set_resizable(window, TRUE);
  GdkGeometry geometry{};
  geometry.min_width = options.min_width;
  geometry.min_height = options.min_height;
  // Only the minimum size is hinted; the default size comes from the options above.
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  GRef<GtkCssProvider> css(gtk_css_provider_new());
  const std::string rule = "window { background-color: " + options.background + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(impl->window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_signal_connect(impl->window, "delete-event", G_CALLBACK(Impl::on_delete), self);
  g_signal_connect(impl->window, "destroy", G_CALLBACK(Impl::on_destroy), self);
  g_signal_connect(impl->window, "window-state-event", G_CALLBACK(Impl::on_window_state), self);

  // The SIGTERM handler runs on the main loop, not in signal context.
  impl->terminate_source = g_unix_signal_add(SIGTERM, Impl::on_terminate, self);

  impl->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed at the end so a menu bar packed at the start later appears above it.
  gtk_box_pack_end(GTK_BOX(impl->box), GTK_WIDGET(impl->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(impl->window), impl->box);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

// The page is loaded only once the window is shown; on a closed window nothing happens.
void GtkShell::show() {
  if (!impl_->window) return;
  gtk_widget_show_all(impl_->window);
  webkit_web_view_load_uri(impl_->view, impl_->page_uri.c_str());
  gtk_widget_grab_focus(GTK_WIDGET(impl_->view));
}

// Skips the loop when finish already ran, and returns the code finish recorded.
int GtkShell::run() {
  if (!impl_->finished) {
    impl_->running = true;
    gtk_main();
    impl_->running = false;
  }
  return impl_->exit_code;
}

WebKitWebView* GtkShell::web_view() const { return impl_->view; }

std::optional<std::string> GtkShell::emit(const std::string& event, const Json& payload) {
  return impl_->emit_event(event, payload);
}

std::optional<std::string> GtkShell::set_title(const std::string& title) {
  if (!impl_->window) return "The window is closed.";
  gtk_window_set_title(GTK_WINDOW(impl_->window), valid_utf8(title).c_str());
  return std::nullopt;
}

std::optional<std::string> GtkShell::set_zoom(double factor) {
  if (!impl_->view) return "The window is closed.";
  webkit_web_view_set_zoom_level(impl_->view, factor);
  return std::nullopt;
}

std::optional<std::string> GtkShell::install_menu_bar(const MenuBar& bar) { return impl_->install(bar); }

// The hook may veto an exit with a code; otherwise finish records the code and quits the loop.
void GtkShell::exit(int code) {
  if (impl_->hooks.keep_running_on_exit && impl_->hooks.keep_running_on_exit(code)) return;
  impl_->finish(code);
}

// done runs once with the chosen paths on accept, or with a default PanelResult on any other
// response.
void GtkShell::show_panel(const PanelRequest& request, std::function<void(PanelResult)> done) {
  const bool save = request.mode == PanelRequest::Mode::Save;
  GtkFileChooserNative* panel = gtk_file_chooser_native_new(
      request.title.c_str(), impl_->window ? GTK_WINDOW(impl_->window) : nullptr,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
  gtk_file_chooser_set_select_multiple(chooser, request.mode == PanelRequest::Mode::OpenMany);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_name.c_str());
  for (const auto& ext : request.extensions) {
    // Patterns are case-sensitive; "[mM][pP]3" takes every spelling.
    std::string pattern = "*.";
    for (unsigned char c : ext) {
      if (g_ascii_isalpha(c)) {
        pattern += '[';
        pattern += static_cast<char>(g_ascii_tolower(c));
        pattern += static_cast<char>(g_ascii_toupper(c));
        pattern += ']';
      } else {
        pattern += static_cast<char>(c);
      }
    }
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  }
  gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  if (request.start_dir) gtk_file_chooser_set_current_folder(chooser, request.start_dir->c_str());
  if (save && request.suggested_name) gtk_file_chooser_set_current_name(chooser, request.suggested_name->c_str());

  // Boxed on the heap for the C signal's data pointer and freed by the handler itself, since no
  // destroy notify is given.
  auto* callback = new std::function<void(PanelResult)>(std::move(done));
  g_signal_connect_data(
      panel, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* callback = static_cast<std::function<void(PanelResult)>*>(data);
        PanelResult result;
        if (response == GTK_RESPONSE_ACCEPT) {
          std::vector<std::string> paths;
          GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
          for (GSList* it = files; it; it = it->next) {
            if (g_autofree char* path = g_file_get_path(G_FILE(it->data))) paths.emplace_back(path);
          }
          g_slist_free_full(files, g_object_unref);
          result = std::move(paths);
        }
        // Moved out first so done runs after the cleanup below and may itself open another panel.
        auto done = std::move(*callback);
        *callback = nullptr;
        // Disconnected before the delete, so a second response cannot reach the freed callback.
        g_signal_handlers_disconnect_by_data(dialog, data);
        delete callback;
        // Drops the reference from gtk_file_chooser_native_new, the last one this code holds.
        g_object_unref(dialog);
        done(std::move(result));
      }),
      callback, nullptr, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel));
}

// Delegates to start_program and passes its result through.
std::optional<std::string> GtkShell::spawn(const std::vector<std::string>& argv) { return start_program(argv); }

// Delegates to show_in_file_manager, which calls done with whether the items were shown.
void GtkShell::show_items(const std::vector<std::string>& uris, std::function<void(bool shown)> done) {
  show_in_file_manager(uris, std::move(done));
}

}  // namespace tavrel::shell
