// The three file-panel commands: what each panel shows, where it starts, and what it answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host.hpp"
#include "shell.hpp"

namespace tavrel {

PanelRequest audio_panel();
PanelRequest project_panel();
// Export mode when `kind` is exactly "wav", project mode otherwise.
PanelRequest save_panel(const std::string& kind, const std::string& name, const std::optional<std::string>& dir);

// `dir` when it names a folder (following links), else `fallback`.
std::string start_folder(const std::optional<std::string>& dir, const std::string& fallback);

// The path with its file name's extension replaced by `ext` unless it already is `ext` in any case.
std::string force_extension(const std::string& path, std::string_view ext);

// A panel's choice as path text (file URIs turned into paths, invalid UTF-8 replaced), or none
// when it is not a local path.
std::optional<std::string> local_path(const std::string& chosen);

// Show the panel and answer the call when it closes.
void pick_audio(Host& host, Reply reply);
void pick_project(Host& host, Reply reply);
void pick_save(Host& host, PanelRequest request, Reply reply);

}  // namespace tavrel
