#pragma once

#include <string>
#include <vector>

namespace tavrel::shell {

/**
 * The extension strings of the GL devices that EGL enumerates, one a device; empty when EGL offers
 * no device enumeration. Loads no GL driver, so it costs only EGL's own start.
 */
std::vector<std::string> gl_device_extensions();

}  // namespace tavrel::shell
