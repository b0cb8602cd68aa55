#include "host/call_args.h"

#include <algorithm>

namespace orv::host {
namespace {
struct TooDeep {};

// The UTF-16 unit of the escape \uXXXX at `at`, or -1 when there is none.
long escaped_unit(std::string_view t, std::size_t at) {
  if (at + 6 > t.size() || t[at] != '\\' || t[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = t[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// JSON text with every escaped lone surrogate written as U+FFFD instead; the count of them. A
// lone surrogate can only be an escape: the text itself is UTF-8.
std::size_t mend_lone_surrogates(std::string_view t, std::string* out) {
  std::size_t lone = 0;
  if (out) out->reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    std::size_t take = 1;
    bool mend = false;
    if (t[i] == '\\') {
      take = std::min<std::size_t>(2, t.size() - i);
      long u = escaped_unit(t, i);
      if (u >= 0xD800 && u <= 0xDBFF) {
        long next = escaped_unit(t, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF)
          take = 12;
        else
          mend = true;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        mend = true;
      } else if (u >= 0) {
        take = 6;
      }
    }
    if (mend) {
      ++lone;
      take = 6;
      if (out) out->append("\\ufffd");
    } else if (out) {
      out->append(t.substr(i, take));
    }
    i += take;
  }
  return lone;
}
}  // namespace

std::string too_deep_text() { return "arguments nested deeper than " + std::to_string(kMaxArgsDepth) + " levels"; }
std::string lone_surrogate_text() { return "arguments hold text with a lone UTF-16 surrogate"; }

CallArgs parse_call_args(std::string_view json_text) {
  using nlohmann::json;
  // The reader calls back with the number of containers around the one that starts.
  auto bound = [](int depth, json::parse_event_t ev, json&) {
    if ((ev == json::parse_event_t::object_start || ev == json::parse_event_t::array_start) &&
        depth >= kMaxArgsDepth)
      throw TooDeep{};
    return true;
  };
  // The reader would refuse such an escape and leave nothing; the caller gets the reason.
  if (mend_lone_surrogates(json_text, nullptr) > 0) return CallArgs{nullptr, lone_surrogate_text()};
  CallArgs out;
  try {
    out.value = json::parse(json_text, bound, false);
  } catch (const TooDeep&) {
    return CallArgs{nullptr, too_deep_text()};
  }
  if (out.value.is_discarded()) out.value = nullptr;
  return out;
}

std::optional<ScriptText> script_text_from_json(std::string_view json_string) {
  std::string mended;
  ScriptText out;
  out.well_formed = mend_lone_surrogates(json_string, &mended) == 0;
  nlohmann::json v = nlohmann::json::parse(mended, nullptr, false);
  if (!v.is_string()) return std::nullopt;
  out.text = v.get<std::string>();
  return out;
}

}  // namespace orv::host
