/*
 * Passes a web, mail or telephone address to the desktop's default handler once its prefix is
 * accepted.
 */
#include "host/opener.h"

#include <gio/gio.h>

namespace orv::host {

bool opener_url_allowed(std::string_view url) {
  for (std::string_view p : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.substr(0, p.size()) == p) return true;
  }
  return false;
}

std::string open_url(const std::string& url) {
  if (!opener_url_allowed(url)) return "url not allowed by the opener scope: " + url;
  // c_str() ends at the first NUL, so the handler would get a shorter address than the one
  // checked.
  if (url.find('\0') != std::string::npos) return "url not allowed by the opener scope";
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "no handler for the address";
    if (err) g_error_free(err);
    return text;
  }
  return {};
}

}  // namespace orv::host
