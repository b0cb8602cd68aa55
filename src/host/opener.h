#pragma once
// The external opener: hands web addresses to the desktop's default handler.
#include <string>
#include <string_view>

namespace orv::host {

// True for the address forms a page may open outside: "mailto:*", "tel:*", "http://*", "https://*"
// (prefix match, case-sensitive like the patterns).
bool opener_url_allowed(std::string_view url);

// Opens an allowed address with the default handler (no shell). Returns an error text, or "" on success.
std::string open_url(const std::string& url);

}  // namespace orv::host
