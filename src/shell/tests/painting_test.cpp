/*
 * Tests the choices behind painting: classify_gl, which names the GL as Software, Hardware or
 * Unknown from the extension strings of each EGL device and a software switch; has_extension,
 * which matches whole space-separated names; env_flag, which reads a boolean environment value;
 * and plan_painting, which turns a GlKind and the user's own choice into whether to accelerate and
 * which environment variables to set.
 */
#include "painting.hpp"

#include <gtest/gtest.h>

namespace tavrel::shell {
namespace {

// Device extension strings as Mesa and NVIDIA's EGL report them.
const std::string kLlvmpipe = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
const std::string kIntel = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
const std::string kNvidia = "EGL_NV_device_cuda EGL_EXT_device_drm EGL_EXT_device_drm_render_node EGL_EXT_device_persistent_id";

struct Case {
  const char* what;
  std::vector<std::string> devices;
  bool forced_software;
  GlKind expected;
};

// Software comes only from every device carrying the software marker, or from the switch; a single
// other device makes it Hardware whatever the order. With no devices the answer is Unknown unless
// forced, and a device with empty extensions counts as Hardware.
TEST(ClassifyGl, FromTheDevicesAndTheSoftwareSwitch) {
  const Case cases[] = {
      {"only Mesa's CPU rasterizer", {kLlvmpipe}, false, GlKind::Software},
      {"a GPU beside the rasterizer", {kIntel, kLlvmpipe}, false, GlKind::Hardware},
      {"the rasterizer listed first", {kLlvmpipe, kNvidia}, false, GlKind::Hardware},
      {"a GPU with software forced", {kIntel, kLlvmpipe}, true, GlKind::Software},
      {"no devices", {}, false, GlKind::Unknown},
      {"no devices, software forced", {}, true, GlKind::Software},
      {"a device with no extensions", {""}, false, GlKind::Hardware},
      {"a longer name is not the marker", {"EGL_MESA_device_software_x"}, false, GlKind::Hardware},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_gl(c.devices, c.forced_software), c.expected) << c.what;
}

TEST(HasExtension, MatchesWholeNamesOnly) {
  EXPECT_TRUE(has_extension("EGL_A EGL_B", "EGL_B"));
  EXPECT_TRUE(has_extension("EGL_A", "EGL_A"));
  // A name that merely starts with or ends with the wanted one must not match, and an empty list
  // or an empty name matches nothing.
  EXPECT_FALSE(has_extension("EGL_AB EGL_C", "EGL_A"));
  EXPECT_FALSE(has_extension("XEGL_A", "EGL_A"));
  EXPECT_FALSE(has_extension("", "EGL_A"));
  EXPECT_FALSE(has_extension("EGL_A", ""));
}

TEST(EnvFlag, ReadsBooleansAsMesaDoes) {
  for (const char* on : {"1", "true", "TRUE", "yes", "y"}) EXPECT_TRUE(env_flag(on)) << on;
  // Only the listed words are true; "2" is false, and a null pointer, as for an unset variable, is
  // false too.
  for (const char* off : {"0", "false", "no", "", "2"}) EXPECT_FALSE(env_flag(off)) << off;
  EXPECT_FALSE(env_flag(nullptr));
}

TEST(PlanPainting, PaintsOnTheCpuOnlyWithoutAGpuAndLeavesTheUsersChoice) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  const Env cpu{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}};
  struct Case {
    GlKind kind;
    bool user_chose;
    bool accelerated;
    Env environment;
  };
  // Only a Software GL the user made no choice about turns acceleration off. With Software the CPU
  // rendering variable is set whether or not the user chose; Hardware and Unknown set nothing.
  const Case cases[] = {
      {GlKind::Software, false, false, cpu},
      {GlKind::Software, true, true, cpu},
      {GlKind::Hardware, false, true, {}},
      {GlKind::Hardware, true, true, {}},
      {GlKind::Unknown, false, true, {}},
  };
  for (const auto& c : cases) {
    const auto plan = plan_painting(c.kind, c.user_chose);
    EXPECT_EQ(plan.accelerated, c.accelerated) << static_cast<int>(c.kind) << " " << c.user_chose;
    EXPECT_EQ(plan.environment, c.environment) << static_cast<int>(c.kind) << " " << c.user_chose;
  }
}

}  // namespace
}  // namespace tavrel::shell
