/*
 * Turns an event into its JSON payload by testing which alternative the variant holds and copying
 * that struct's fields. Texts go through lossy_utf8 first, because nlohmann's dump() throws on
 * invalid UTF-8 by default.
 */
#include "scanner/event.h"

#include "platform/utf8.h"

namespace orv::scanner {

nlohmann::json Event::to_json() const {
  using orv::platform::lossy_utf8;
  nlohmann::json j = nlohmann::json::object();  // std::map inside: keys come out sorted
  if (const auto* s = std::get_if<Start>(&body)) {
    j["epoch"] = s->epoch;
    j["path"] = lossy_utf8(s->path);
    j["t"] = "start";
  } else if (const auto* p = std::get_if<Progress>(&body)) {
    j["bytes"] = p->bytes;
    j["cur"] = lossy_utf8(p->cur);
    j["dirs"] = p->dirs;
    j["done_dirs"] = p->done_dirs;
    j["epoch"] = p->epoch;
    j["files"] = p->files;
    j["t"] = "progress";
    j["total_dirs"] = p->total_dirs;
  } else if (const auto* d = std::get_if<Done>(&body)) {
    j["bytes"] = d->bytes;
    j["dirs"] = d->dirs;
    j["elapsed_ms"] = d->elapsed_ms;
    j["epoch"] = d->epoch;
    j["files"] = d->files;
    // A cancelled scan sends the same keys as a finished one; only `t` tells them apart.
    j["t"] = d->cancelled ? "cancel" : "done";
  }
  return j;
}

}  // namespace orv::scanner
