/*
 * Maps a command name to its handler and turns the page's JSON arguments into typed values.
 * dispatch finds the name in one static table, wraps the arguments in a Call and runs the handler,
 * which takes its states and arguments from the Call, runs the command and answers through the
 * Responder. A bad argument or an absent state is thrown as ArgFailure and becomes a rejection.
 * Handlers read before they act, so a call refused for its arguments has changed nothing.
 */
#include "commands/dispatch.h"

#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "commands/commands.h"
#include "commands/item_ref.h"
#include "commands/log.h"
#include "ks_kit/logging.h"
#include "scanner/drives.h"

namespace orv::commands {
namespace {

using nlohmann::json;
// Dumping is strict by default and throws on a string that is not UTF-8; with this handler the bad
// bytes come out as U+FFFD and the answer still goes out.
constexpr auto kReplace = json::error_handler_t::replace;

// An argument that could not be had: the call is refused with `text` and the command never runs.
struct ArgFailure {
  std::string text;
};

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned:
    case json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, kReplace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// Reads one call's arguments by key and throws on the first that does not fit, so the order of a
// handler's reads decides which refusal the page sees. It lives on dispatch's stack and refers to
// the caller's JSON: neither it nor a state reference taken from it may go into a thread that
// outlives the handler.
class Call {
 public:
  Call(const std::shared_ptr<host::AppHandle>& app, std::string_view cmd, const json& args, bool raw)
      : app_(app), cmd_(cmd), args_(args), raw_(raw) {}

  template <class T>
  T& state(const char* key) {
    // This local pointer ends with the function; the copy in held_ keeps the returned reference
    // valid until the Call is destroyed.
    std::shared_ptr<T> s = app_->state<T>();
    if (!s)
      throw ArgFailure{"state not managed for field `" + std::string(key) + "` on command `" + cmd_ +
                       "`. You must call `.manage()` before using this command"};
    held_.push_back(s);
    return *s;
  }

  std::string text(const char* key) {
    const json& v = value(key);
    // A key that is present but null is a wrong type here, while the optional readers take it as
    // absent.
    if (!v.is_string()) throw invalid(key, "invalid type: " + describe(v) + ", expected a string");
    return v.get<std::string>();
  }

  bool flag(const char* key) {
    const json& v = value(key);
    if (!v.is_boolean()) throw invalid(key, "invalid type: " + describe(v) + ", expected a boolean");
    return v.get<bool>();
  }

  uint64_t u64(const char* key) { return unsigned_value(key, value(key), "u64", std::numeric_limits<uint64_t>::max()); }

  uint32_t u32(const char* key) {
    return static_cast<uint32_t>(unsigned_value(key, value(key), "u32", std::numeric_limits<uint32_t>::max()));
  }

  std::optional<uint32_t> optional_u32(const char* key) {
    // The optional readers go to find directly and so skip the check in value(); without this line
    // a bytes payload would pass for an absent key.
    if (raw_) throw bytes_payload(key);
    const json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return static_cast<uint32_t>(unsigned_value(key, *v, "u32", std::numeric_limits<uint32_t>::max()));
  }

  std::optional<uint64_t> optional_u64(const char* key) {
    if (raw_) throw bytes_payload(key);
    const json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return unsigned_value(key, *v, "u64", std::numeric_limits<uint64_t>::max());
  }

  std::optional<std::string> optional_text(const char* key) {
    if (raw_) throw bytes_payload(key);
    const json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw invalid(key, "invalid type: " + describe(*v) + ", expected a string");
    return v->get<std::string>();
  }

  // The tile's item beside its path text (commands/item_ref.h): `epoch` and `idx` together, and
  // for a file `raw`; a call without both is a call by text alone.
  std::optional<ItemRef> item_ref() {
    // All three are read before the test below, so a `raw` of the wrong type is refused even when
    // `epoch` or `idx` is absent.
    const std::optional<uint64_t> epoch = optional_u64("epoch");
    const std::optional<uint32_t> idx = optional_u32("idx");
    std::optional<std::string> raw = optional_text("raw");
    if (!epoch || !idx) return std::nullopt;
    return ItemRef{*epoch, *idx, std::move(raw)};
  }

  double number(const char* key) {
    const json& v = value(key);
    if (!v.is_number()) throw invalid(key, "invalid type: " + describe(v) + ", expected f64");
    return v.get<double>();
  }

  json any(const char* key) { return value(key); }

 private:
  const json* find(const char* key) const {
    // Arguments that are no object, such as null, hold no keys: a required key is then reported
    // missing and an optional one reads as absent.
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }

  const json& value(const char* key) {
    if (raw_) throw bytes_payload(key);
    const json* v = find(key);
    if (!v) throw invalid(key, "command " + cmd_ + " missing required key " + key);
    return *v;
  }

  // Integers only: a fraction, an exponent form or a negative number is refused.
  uint64_t unsigned_value(const char* key, const json& v, const char* what, uint64_t max) {
    // True for signed and unsigned storage alike. For u32, 1.0 is refused here, -1 by the sign
    // test and 4294967296 by the limit, so the callers' casts lose no bits. An integer too large
    // for 64 bits is parsed as a float and is refused here too.
    if (!v.is_number_integer()) throw invalid(key, "invalid type: " + describe(v) + ", expected " + what);
    // Tested while still signed: as uint64_t, -1 would read as 18446744073709551615 and pass the
    // u64 limit.
    if (!v.is_number_unsigned() && v.get<int64_t>() < 0)
      throw invalid(key, "invalid value: " + describe(v) + ", expected " + what);
    const uint64_t n = v.get<uint64_t>();
    if (n > max) throw invalid(key, "invalid value: " + describe(v) + ", expected " + what);
    return n;
  }

  ArgFailure invalid(const char* key, const std::string& reason) const {
    return ArgFailure{"invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: " + reason};
  }

  ArgFailure bytes_payload(const char* key) const {
    return invalid(key, "command " + cmd_ + " expected a value for key " + key +
                            " but the IPC call used a bytes payload");
  }

  std::shared_ptr<host::AppHandle> app_;
  std::string cmd_;
  const json& args_;
  bool raw_;
  std::vector<std::shared_ptr<void>> held_;  // keeps the states alive for the call
};

std::string dump(const json& j) { return j.dump(-1, ' ', false, kReplace); }
// Keeps object keys in insertion order; converted to plain json for the overload above, they would
// come out sorted.
std::string dump(const nlohmann::ordered_json& j) { return j.dump(-1, ' ', false, kReplace); }

const std::string kNull = "null";

using Handler = void (*)(const std::shared_ptr<host::AppHandle>&, const std::shared_ptr<host::WindowRef>&, Call&,
                         Responder&);

template <class T>
void settle(Responder& r, const Result<T>& res) {
  if (const Refusal* e = std::get_if<Refusal>(&res)) return r.reject(e->text);
  // A plain string is not yet JSON text; wrapping it in json adds the quotes and escapes, so abc
  // is sent as "abc".
  if constexpr (std::is_same_v<T, std::string>) r.resolve(dump(json(std::get<T>(res))));
  else r.resolve(dump(std::get<T>(res).to_json()));
}

// Built on the first call and only read afterwards, so threads can share it without a lock. The
// keys are views of string literals, and the lambdas must capture nothing to convert to a Handler
// pointer.
const std::map<std::string_view, Handler>& table() {
  static const std::map<std::string_view, Handler> t = {
      {"start_scan",
       [](auto& app, auto&, Call& c, Responder& r) {
         ScanState& scan = c.state<ScanState>("state");
         EpochState& epochs = c.state<EpochState>("epochState");
         TreeState& trees = c.state<TreeState>("treeState");
         const std::string path = c.text("path");
         // "Rescan this folder": the folder by its node, so that the walk starts at its real name.
         const std::optional<ItemRef> folder = c.item_ref();
         // A Status that holds a value is a refusal. Otherwise the page gets null once the scan is
         // launched, not when it ends; progress follows as scan_event.
         if (Status s = start_scan(app, scan, epochs, trees, item_path(trees, path, folder))) return r.reject(s->text);
         r.resolve(kNull);
       }},
      {"cancel_scan",
       [](auto&, auto&, Call& c, Responder& r) {
         cancel_scan(c.state<ScanState>("state"));
         r.resolve(kNull);
       }},
      {"set_paused",
       [](auto& app, auto&, Call& c, Responder& r) {
         ScanState& scan = c.state<ScanState>("state");
         set_paused(*app, scan, c.flag("paused"));
         r.resolve(kNull);
       }},
      {"is_scanning",
       [](auto&, auto&, Call& c, Responder& r) {
         r.resolve(is_scanning(c.state<ScanState>("state")) ? "true" : "false");
       }},
      {"scan_heartbeat",
       [](auto& app, auto&, Call& c, Responder& r) {
         scan_heartbeat(c.state<HeartbeatState>("hb"), app->now());
         r.resolve(kNull);
       }},
      {"smoke_done",
       [](auto& app, auto&, Call& c, Responder&) {
         // A missing `stats` throws here, while the call can still be refused; smoke_done does not
         // return, so nothing is resolved after it.
         const json stats = c.any("stats");
         smoke_done(*app, stats);
       }},
      {"list_children",
       [](auto&, auto&, Call& c, Responder& r) {
         const uint64_t epoch = c.u64("epoch");
         const uint32_t idx = c.u32("idx");
         const std::optional<uint32_t> cap = c.optional_u32("cap");
         TreeState& trees = c.state<TreeState>("treeState");
         settle(r, list_children(trees, epoch, idx, cap));
       }},
      {"export_scan_report",
       [](auto& app, auto&, Call& c, Responder& r) {
         const uint64_t epoch = c.u64("epoch");
         const std::string lang = c.text("lang");
         TreeState& trees = c.state<TreeState>("treeState");
         settle(r, export_scan_report(*app, trees, epoch, lang));
       }},
      {"list_drives",
       [](auto&, auto&, Call&, Responder& r) {
         // The thread takes its own copy of the Responder, since dispatch's may be gone once this
         // handler returns. dispatch's catch blocks cannot see an exception thrown on this thread,
         // so it is turned into a rejection here.
         std::thread([r]() mutable {
           logging::run_guarded("list_drives", [&] {
             try {
               r.resolve(dump(scanner::drives_to_json(scanner::list_drives())));
             } catch (const std::exception& e) {
               r.reject(e.what());
             }
           });
         }).detach();
       }},
      {"open_explorer",
       [](auto& app, auto&, Call& c, Responder& r) {
         const std::string path = c.text("path");
         const std::optional<ItemRef> item = c.item_ref();
         // TreeState is asked for only when the call carries an item, so a call by text alone
         // works without that state.
         open_explorer(*app, item ? item_path(c.state<TreeState>("treeState"), path, item) : path);
         r.resolve(kNull);
       }},
      {"open_log_dir",
       [](auto& app, auto&, Call&, Responder& r) { r.resolve(open_log_dir(*app) ? "true" : "false"); }},
      {"load_user_rules", [](auto& app, auto&, Call&, Responder& r) { r.resolve(dump(load_user_rules(*app))); }},
      {"debug_log",
       [](auto&, auto&, Call& c, Responder& r) {
         debug_log(c.text("msg"));
         r.resolve(kNull);
       }},
      {"is_smoke_mode",
       [](auto&, auto&, Call& c, Responder& r) {
         r.resolve(is_smoke_mode(c.state<SmokeMode>("smoke")) ? "true" : "false");
       }},
      {"tray_menu_action",
       [](auto& app, auto& caller, Call& c, Responder& r) {
         const std::string action = c.text("action");
         tray_menu_action(*app, caller.get(), action);
         r.resolve(kNull);
       }},
      {"resize_tray_menu",
       [](auto& app, auto& caller, Call& c, Responder& r) {
         const double width = c.number("width");
         const double height = c.number("height");
         if (!caller) return r.reject("resize_tray_menu: no calling window");
         if (std::optional<std::string> err = app->resize_tray_menu(*caller, width, height)) return r.reject(*err);
         r.resolve(kNull);
       }},
  };
  return t;
}

}  // namespace

std::string not_found_text(std::string_view cmd) { return "Command " + std::string(cmd) + " not found"; }

bool dispatch(const std::shared_ptr<host::AppHandle>& app, const std::shared_ptr<host::WindowRef>& caller,
              std::string_view cmd, const nlohmann::json& args, bool raw, Responder respond) {
  const auto& t = table();
  auto it = t.find(cmd);
  if (it == t.end()) return false;
  try {
    Call call(app, cmd, args, raw);
    it->second(app, caller, call, respond);
  } catch (const ArgFailure& f) {
    // ArgFailure does not derive from std::exception, so it needs this catch of its own; its text
    // goes to the page without a log line.
    respond.reject(f.text);
  } catch (const std::exception& e) {
    log_error(kTarget, "command " + std::string(cmd) + " failed: " + e.what());
    respond.reject(std::string(cmd) + " failed: " + e.what());
  } catch (...) {
    log_error(kTarget, "command " + std::string(cmd) + " failed");
    respond.reject(std::string(cmd) + " failed");
  }
  return true;
}

}  // namespace orv::commands
