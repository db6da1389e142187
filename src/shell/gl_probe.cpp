/*
 * Lists the EGL extension string of each device that EGL enumerates. It answers nothing when the
 * client lacks device enumeration or query.
 */
#include "gl_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "painting.hpp"

namespace tavrel::shell {

std::vector<std::string> gl_device_extensions() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !has_extension(client, "EGL_EXT_device_enumeration") || !has_extension(client, "EGL_EXT_device_query")) {
    return {};
  }
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLint count = 0;
  // The first call passes no array and only counts the devices. The second call fills them.
  if (!query_devices || !query_string || !query_devices(0, nullptr, &count) || count <= 0) return {};
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (!query_devices(count, devices.data(), &count)) return {};
  std::vector<std::string> out;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = query_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    // A device with no string still gets an empty entry, so the entries stay aligned with the
    // devices.
    out.emplace_back(extensions ? extensions : "");
  }
  return out;
}

}  // namespace tavrel::shell
