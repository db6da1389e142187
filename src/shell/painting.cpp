#include "painting.hpp"

#include <cctype>

namespace tavrel::shell {

bool has_extension(std::string_view list, std::string_view name) {
  if (name.empty()) return false;
  for (auto at = list.find(name); at != std::string_view::npos; at = list.find(name, at + 1)) {
    const bool starts = at == 0 || list[at - 1] == ' ';
    const auto end = at + name.size();
    if (starts && (end == list.size() || list[end] == ' ')) return true;
  }
  return false;
}

bool env_flag(const char* value) {
  if (!value) return false;
  std::string lower(value);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "1" || lower == "true" || lower == "yes" || lower == "y";
}

GlKind classify_gl(const std::vector<std::string>& device_extensions, bool forced_software) {
  if (forced_software) return GlKind::Software;
  if (device_extensions.empty()) return GlKind::Unknown;
  for (const auto& extensions : device_extensions) {
    if (!has_extension(extensions, "EGL_MESA_device_software")) return GlKind::Hardware;
  }
  return GlKind::Software;
}

PaintingPlan plan_painting(GlKind kind, bool user_chose_compositing) {
  PaintingPlan plan;
  if (kind != GlKind::Software) return plan;
  // On a CPU rasterizer GL compositing only adds work, and Skia's GPU painting threads crash
  // inside it. Painting on the CPU into plain buffers is both the steady and the quicker path.
  plan.accelerated = user_chose_compositing;
  // Should anything still composite, its tiles are painted on the CPU as well.
  plan.environment.emplace_back("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  return plan;
}

}  // namespace tavrel::shell
