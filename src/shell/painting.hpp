#pragma once
// How the web view paints, chosen once at start-up from the GL devices that the machine offers.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::shell {

enum class GlKind {
  Hardware,  // at least one GPU driver
  Software,  // only a rasterizer on the CPU (llvmpipe and the like)
  Unknown,   // EGL offered no devices
};

/** Whether the space-separated extension list `list` holds `name`. */
bool has_extension(std::string_view list, std::string_view name);

/** Whether a boolean environment value, as Mesa reads one, is on: "1", "true", "yes" or "y". */
bool env_flag(const char* value);

/**
 * The kind of GL from the extension strings of EGL's devices, one string a device. Mesa marks its
 * CPU rasterizer EGL_MESA_device_software; `forced_software` stands for LIBGL_ALWAYS_SOFTWARE.
 */
GlKind classify_gl(const std::vector<std::string>& device_extensions, bool forced_software);

/** How the web view paints: whether it composites with GL, and what its web processes start with. */
struct PaintingPlan {
  bool accelerated = true;
  std::vector<std::pair<std::string, std::string>> environment;
};

/** `user_chose_compositing`: the user set WebKit's own compositing variables, which then decide. */
PaintingPlan plan_painting(GlKind kind, bool user_chose_compositing);

}  // namespace tavrel::shell
