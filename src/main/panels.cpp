/*
 * Describes the three file panels and turns what a panel returns into the answer to a bridge call.
 * The open panels answer with the chosen local paths that pass the panel's extension filter. The
 * save panel forces its extension onto the chosen name. When the forced name differs from the
 * chosen one and already exists, the panel reopens in that folder with the corrected name. All
 * rounds share one PanelRequest through a shared_ptr, and the reply goes out only when a round
 * ends in a cancel or a usable path.
 */
#include "panels.hpp"

#include <sys/stat.h>

#include <memory>

#include "answers.hpp"
#include "text.hpp"

namespace tavrel {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Where the path's last component lies: [begin, end), after trailing "/" and "/." are skipped.
struct LastPart {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// For "/a/b/./", the trailing "/" is dropped, then the "." of "/.", then the next "/", leaving
// "/a/b" with begin 3 and end 4 ("b"). "/", "" and a name of ".." give none.
std::optional<LastPart> last_part(const std::string& path) {
  std::size_t end = path.size();
  while (true) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end >= 2 && path[end - 1] == '.' && path[end - 2] == '/') {
      end -= 1;
      continue;
    }
    break;
  }
  if (end == 0) return std::nullopt;
  const std::size_t slash = path.rfind('/', end - 1);
  const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name(path.data() + begin, end - begin);
  if (name == ".." || name == "." || name.empty()) return std::nullopt;
  return LastPart{begin, end};
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing. A path with an embedded
  // NUL is refused, since c_str would cut it short.
  return path.find('\0') == std::string::npos && ::lstat(path.c_str(), &st) == 0;
}

// The first extension, or an empty string when the list is empty.
std::string extension_of(const PanelRequest& request) {
  return request.extensions.empty() ? std::string() : request.extensions.front();
}

// The panel's filter holds for a path typed into it too: its file name must end in "." and one
// of the extensions, in any case, as the filter's patterns match.
bool offered(const PanelRequest& request, const std::string& path) {
  // With no "/", rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name. The
  // name must be longer than the tail: "Song.MP3" passes for "mp3", but ".mp3" alone does not.
  const std::string name = to_lower(std::string_view(path).substr(path.rfind('/') + 1));
  for (const std::string& ext : request.extensions) {
    const std::string tail = "." + to_lower(ext);
    if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

// The chosen items that are local paths the filter allows, as path texts.
std::vector<std::string> chosen_paths(const PanelRequest& request, const PanelResult& result) {
  std::vector<std::string> paths;
  // A cancelled panel yields no paths.
  if (!result) return paths;
  for (const std::string& chosen : *result) {
    if (auto path = local_path(chosen); path && offered(request, *path)) paths.push_back(*path);
  }
  return paths;
}

// Declared ahead because show_save and saved call each other.
void saved(Host& host, const std::shared_ptr<PanelRequest>& request, const Reply& reply, PanelResult result);

void show_save(Host& host, std::shared_ptr<PanelRequest> request, Reply reply) {
  // The callback copies the shared request and the reply so they outlive this call. host is
  // captured by reference.
  host.shell.show_panel(*request, [&host, request, reply](PanelResult result) {
    guarded("pick_save", reply, [&] { saved(host, request, reply, std::move(result)); });
  });
}

void saved(Host& host, const std::shared_ptr<PanelRequest>& request, const Reply& reply, PanelResult result) {
  // A cancel or an empty choice answers null.
  if (!result || result->empty()) return reply(Json(nullptr));
  const std::optional<std::string> chosen = local_path(result->front());
  if (!chosen) return reply(Json(nullptr));
  // "/home/u/mix.Tavrel" stays as it is, while "/home/u/mix.txt" becomes "/home/u/mix.tavrel".
  const std::string forced = force_extension(*chosen, extension_of(*request));
  if (forced == *chosen || !exists(forced)) return reply(Json(forced));
  // The panel asked about replacing the name the user typed, not the file that would be
  // written; ask again with the corrected name so its question covers that file.
  const auto part = last_part(forced);
  std::string folder = forced.substr(0, part->begin);
  // Drops the trailing "/" except for the root: "/home/u/" becomes "/home/u", but "/" stays.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  request->start_dir = folder;
  request->suggested_name = forced.substr(part->begin, part->end - part->begin);
  // Repeats until the user cancels or picks a path whose forced form is unchanged or does not
  // exist.
  show_save(host, request, reply);
}

}  // namespace

PanelRequest audio_panel() {
  PanelRequest r;
  r.mode = PanelRequest::Mode::OpenMany;
  r.title = "Add Music";
  r.filter_name = "Audio";
  r.extensions = {"mp3", "wav", "m4a", "aac", "ogg", "flac", "aif", "aiff"};
  r.start_dir = user_folder("MUSIC", "Music");
  return r;
}

PanelRequest project_panel() {
  PanelRequest r;
  r.mode = PanelRequest::Mode::OpenOne;
  r.title = "Open Mix Project";
  r.filter_name = "Tavrel project";
  r.extensions = {"tavrel"};
  r.start_dir = user_folder("DOCUMENTS", "Documents");
  return r;
}

PanelRequest save_panel(const std::string& kind, const std::string& name, const std::optional<std::string>& dir) {
  const bool wav = kind == "wav";
  PanelRequest r;
  r.mode = PanelRequest::Mode::Save;
  r.title = wav ? "Export Mix" : "Save Mix Project";
  r.filter_name = wav ? "WAV audio" : "Tavrel project";
  r.extensions = {wav ? "wav" : "tavrel"};
  // A saved folder is used only when it still names a folder. Otherwise the fallback depends on
  // the mode.
  r.start_dir = start_folder(dir, wav ? user_folder("DOWNLOAD", "Downloads") : user_folder("DOCUMENTS", "Documents"));
  r.suggested_name = name;
  return r;
}

std::string start_folder(const std::optional<std::string>& dir, const std::string& fallback) {
  // An embedded NUL would cut the path short at c_str, so it falls back.
  if (!dir || dir->empty() || dir->find('\0') != std::string::npos) return fallback;
  struct stat st {};
  if (::stat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return *dir;
  return fallback;
}

// "mix.WAV" with "wav" stays unchanged, and "mix.tar.gz" becomes "mix.tar.wav". ".bashrc" has its
// dot at 0, so it counts as having no extension and becomes ".bashrc.wav". A path with no last
// part comes back unchanged. The added extension is always lower case.
std::string force_extension(const std::string& path, std::string_view ext) {
  const auto part = last_part(path);
  if (!part) return path;
  const std::string_view name(path.data() + part->begin, part->end - part->begin);
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  if (has_extension && to_lower(name.substr(dot + 1)) == to_lower(ext)) return path;
  const std::size_t stem_end = part->begin + (has_extension ? dot : name.size());
  return path.substr(0, stem_end) + "." + to_lower(ext);
}

std::optional<std::string> local_path(const std::string& chosen) {
  constexpr std::string_view kFile = "file://";
  std::string path = chosen;
  if (path.compare(0, kFile.size(), kFile) == 0) {
    std::string rest = path.substr(kFile.size());
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    path = percent_decode(rest);
  }
  if (path.empty() || path.front() != '/') return std::nullopt;
  return utf8_lossy(path);
}

void pick_audio(Host& host, Reply reply) {
  host.shell.show_panel(audio_panel(), [reply](PanelResult result) {
    guarded("pick_audio", reply, [&] {
      Json paths = Json::array();
      // The panel request is built again only for its extension list.
      for (std::string& path : chosen_paths(audio_panel(), result)) paths.push_back(std::move(path));
      reply(std::move(paths));
    });
  });
}

void pick_project(Host& host, Reply reply) {
  host.shell.show_panel(project_panel(), [reply](PanelResult result) {
    guarded("pick_project", reply, [&] {
      // Only the first choice is considered, even when the panel returns several.
      if (result && result->size() > 1) result->resize(1);
      const std::vector<std::string> paths = chosen_paths(project_panel(), result);
      reply(paths.empty() ? Json(nullptr) : Json(paths.front()));
    });
  });
}

void pick_save(Host& host, PanelRequest request, Reply reply) {
  // Shared so that a re-shown save panel can update the same request.
  show_save(host, std::make_shared<PanelRequest>(std::move(request)), std::move(reply));
}

}  // namespace tavrel
