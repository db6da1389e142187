#include "links.hpp"

#include "app_config.hpp"

namespace tavrel {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kMailto = "mailto:";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view site_host() { return std::string_view(config::kSite).substr(kHttps.size()); }

}  // namespace

std::string site_link() { return config::kSite; }

std::string support_link() {
  return std::string(kMailto) + config::kSupportEmail + "?subject=" + config::kShortName + "%20support";
}

bool link_is_allowed(std::string_view link) {
  // Scheme and host name compare without regard to case, as a URL parser reads them.
  if (link.size() >= kHttps.size() && same_ignoring_case(link.substr(0, kHttps.size()), kHttps)) {
    const std::string_view rest = link.substr(kHttps.size());
    // With none of these characters, end is npos and the whole rest is the authority, so
    // "host:443" or "user@host" never equals the host.
    const std::size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    const std::string_view host = site_host();
    return same_ignoring_case(authority, host) || same_ignoring_case(authority, std::string("www.") + std::string(host));
  }
  // Unlike the https branch, the scheme and address here compare case-sensitively.
  if (link.substr(0, kMailto.size()) == kMailto) {
    const std::string_view rest = link.substr(kMailto.size());
    const std::string_view address = config::kSupportEmail;
    if (rest.substr(0, address.size()) != address) return false;
    // Rejects a longer address that only begins with the support address.
    return rest.size() == address.size() || rest[address.size()] == '?';
  }
  return false;
}

}  // namespace tavrel
