// The maker's two links and the allow-list that every opened link must pass.
#pragma once

#include <string>
#include <string_view>

namespace tavrel {

inline constexpr const char* kRefusedLink = "Only Corvessa links can be opened.";

// The maker's site, "https://" and a host name.
std::string site_link();
// "mailto:" with the support address and its subject.
std::string support_link();

// An https link to the site's host (or "www." and it) with no user, no port, and nothing but
// "/", "?" or "#" after the host; or a mail link to the support address, alone or with "?".
bool link_is_allowed(std::string_view link);

}  // namespace tavrel
