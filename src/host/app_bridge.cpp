// The script bridge: page calls arriving through window.__ORV_HOST__, their answers, the
// page-callable plugin operations behind the allow-list, and events sent to the pages.
#include "host/app_window.h"

#include "host/call_args.h"
#include "host/capability.h"
#include "host/opener.h"

namespace orv::host {

void Responder::resolve(const nlohmann::json& value) const {
  if (s_) s_->settle(true, dump(value));
}
// The text goes into the reply envelope as it stands, without being parsed or escaped first.
void Responder::resolve_json_text(std::string json_text) const {
  if (s_) s_->settle(true, json_text);
}
void Responder::reject(const std::string& error) const {
  if (s_) s_->settle(false, error);
}

namespace {

// A script string as its UTF-8 bytes, NULs included. It is read through its JSON form: a direct
// conversion stops at a lone UTF-16 surrogate and would hand over only the text before it.
std::optional<ScriptText> js_text(JSCValue* v) {
  // Nothing means the value was no string at all; a string with a lone surrogate still gives a
  // result, marked as not well formed.
  if (!jsc_value_is_string(v)) return std::nullopt;
  char* json = jsc_value_to_json(v, 0);
  if (!json) return std::nullopt;
  std::optional<ScriptText> out = script_text_from_json(json);
  g_free(json);
  return out;
}

// Holds one reference to the reply and one to the script context from construction until the
// answer is delivered. Responder copies share this object, and the first settle from any thread
// wins.
struct ReplyState final : Responder::State {
  App::Impl* impl;
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
  std::atomic<bool> done{false};

  ReplyState(App::Impl* i, WebKitScriptMessageReply* r, JSCContext* c)
      : impl(i), reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}

  void settle(bool ok, const std::string& s) override {
    // The exchange lets one caller through. A second delivery would release the two references
    // again.
    if (done.exchange(true)) return;
    // Builds the envelope the page receives: resolving 5 gives {"ok":true,"v":5}, rejecting with
    // no gives {"ok":false,"e":"no"}. The error is dumped as JSON to escape its quotes; the value
    // is already JSON.
    std::string text = ok ? "{\"ok\":true,\"v\":" + s + "}"
                          : "{\"ok\":false,\"e\":" + dump(nlohmann::json(s)) + "}";
    // Copied to locals so the closure does not capture this: the last Responder may be gone before
    // a posted closure runs.
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = ctx;
    auto fn = [r, c, text] {
      JSCValue* v = jsc_value_new_from_json(c, text.c_str());
      if (!v) v = jsc_value_new_from_json(c, "{\"ok\":false,\"e\":\"malformed reply\"}");
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    if (impl->on_main())
      fn();
    else
      impl->post(fn);
  }

  // Runs when the last Responder copy goes away, so a command that drops its responder still gets
  // the page an answer.
  ~ReplyState() override {
    if (!done.load()) settle(false, "the command ended without an answer");
  }
};

}  // namespace

// Checks one page call step by step and routes it to a plugin operation or a program command. The
// responder is made first so that every early return and caught exception can answer through it;
// cmd lives outside the try so the handlers can name it.
void App::Impl::handle_ipc(GtkWin& w, JSCValue* msg, WebKitScriptMessageReply* reply) {
  Responder r(std::make_shared<ReplyState>(this, reply, jsc_value_get_context(msg)));
  std::string cmd;
  try {
    const char* uri = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
    if (!uri || !starts_with(uri, kOrigin)) {
      r.reject("calls are only accepted from the application's own pages");
      return;
    }
    if (!jsc_value_is_object(msg)) {
      r.reject("malformed host call");
      return;
    }
    // The whole name: one holding a NUL or a lone surrogate matches no command.
    JSCValue* cv = jsc_value_object_get_property(msg, "cmd");
    std::optional<ScriptText> name = js_text(cv);
    g_object_unref(cv);
    // A cmd that is not a string leaves cmd empty and goes on as an ordinary command with an empty
    // name.
    if (name) cmd = name->text;
    if (name && !name->well_formed) {
      r.reject("Command " + cmd + " not found");
      return;
    }
    CallArgs args;  // null
    JSCValue* av = jsc_value_object_get_property(msg, "args");
    std::optional<ScriptText> args_text = js_text(av);
    g_object_unref(av);
    // Three cases: args that are no string stay null, a text with a lone surrogate is an error,
    // and any other text is parsed, which may set error too.
    if (args_text && !args_text->well_formed)
      args.error = lone_surrogate_text();
    else if (args_text)
      args = parse_call_args(args_text->text);
    if (args.error) {
      r.reject(*args.error);
      return;
    }
    JSCValue* rv = jsc_value_object_get_property(msg, "raw");
    bool raw = jsc_value_to_boolean(rv);
    g_object_unref(rv);

    auto self = w.shared_from_this();
    // The prefix is 7 characters long, so "plugin:window|hide" passes on "window|hide". Plugin
    // operations are checked by check_capability, commands by command_refusal with the window's
    // label.
    if (starts_with(cmd, "plugin:")) {
      handle_plugin(self, cmd.substr(7), args.value, r);
      return;
    }
    if (auto refused = command_refusal(w.label_, cmd)) {
      r.reject(*refused);
      return;
    }
    bool handled = false;
    if (plan->invoke) {
      // The invocation gets a copy of the responder and a shared pointer to the window, so a
      // handler may keep both and answer after this function has returned.
      Invocation inv{cmd, std::move(args.value), raw, self, *this->self, r};
      handled = plan->invoke(inv);
    }
    if (!handled) r.reject("Command " + cmd + " not found");
  } catch (const std::exception& e) {
    report("panic: command " + cmd + ": " + e.what());
    // Has no effect if the command had already answered before it threw.
    r.reject(e.what());
  } catch (...) {
    report("panic: command " + cmd + ": unknown failure");
    r.reject("internal error");
  }
}

// The grant is checked on the whole operation before it is split. Each group block returns only
// for names it knows; any other name falls through to the registered plugin operations and then to
// a rejection.
void App::Impl::handle_plugin(const std::shared_ptr<GtkWin>& w, const std::string& op, const nlohmann::json& args,
                              Responder r) {
  Grant g = check_capability(op);
  if (g != Grant::Allowed) {
    r.reject(capability_refusal(op, g));
    return;
  }
  auto bar = op.find('|');
  // "window|hide" gives group "window" and name "hide". Without a bar, npos + 1 wraps to 0 and
  // both are the whole text.
  std::string group = op.substr(0, bar), name = op.substr(bar + 1);
  auto answer = [&](const OpError& e) {
    if (e)
      r.reject(*e);
    else
      r.resolve(nullptr);
  };
  if (group == "window") {
    if (name == "minimize") return answer(w->minimize());
    if (name == "toggle_maximize" || name == "internal_toggle_maximize") return answer(w->toggle_maximize());
    if (name == "close") return answer(w->close());
    if (name == "start_dragging") return answer(w->start_dragging());
    if (name == "hide") return answer(w->hide());
    if (name == "is_maximized") {
      auto v = w->is_maximized();
      if (v)
        r.resolve(*v);
      else
        r.reject(v.error);
      return;
    }
  }
  if (group == "app") {
    if (name == "name") return r.resolve(config.product_name);
    if (name == "version") return r.resolve(config.version);
    if (name == "identifier") return r.resolve(config.identifier);
  }
  if (group == "opener" && plan->opener && name == "open_url") {
    // Checked first because reading a non-text value as a string would throw.
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string())
      return r.reject("opener.open_url needs a url text");
    std::string err = open_url(args["url"].get<std::string>());
    return answer(err.empty() ? OpError() : OpError(err));
  }
  if (group == "process" && plan->process) {
    if (name == "exit") {
      // A missing or non-integer code, such as "3" or 2.5, leaves 0.
      int code = 0;
      if (args.is_object() && args.contains("code") && args["code"].is_number_integer())
        code = args["code"].get<int>();
      // Answered before the exit, since leaving ends the process and the page would get no reply.
      r.resolve(nullptr);
      self->exit(code);
      return;
    }
    if (name == "restart") {
      r.resolve(nullptr);
      self->restart();
      return;
    }
  }
  auto it = plan->plugin_ops.find(group);
  if (it != plan->plugin_ops.end() && it->second && it->second(*self, name, args, w, r)) return;
  if (group == "updater") return r.reject("the update service is not available in this build");
  r.reject(group + "." + name + " is not available in this build");
}

// The payload is written out once on the calling thread; the replay list and the windows are
// handled in the posted function.
void App::emit(std::string_view event, const nlohmann::json& payload) {
  std::string name(event), body = dump(payload);
  impl_->post([impl = impl_.get(), name, body, payload] {
    // Updated before delivery, even when no window is open. Without a keep function, payloads 1
    // then 2 leave just 2.
    if (auto keep = impl->plan->replay_on_reload.find(name); keep != impl->plan->replay_on_reload.end()) {
      std::vector<nlohmann::json>& kept = impl->replay[name];
      if (keep->second) keep->second(kept, payload);
      else kept = {payload};
    }
    std::vector<std::shared_ptr<GtkWin>> all;
    {
      std::lock_guard<std::mutex> lk(impl->mu);
      for (auto& [label, w] : impl->windows) all.push_back(w);
    }
    for (auto& w : all) w->deliver(name, body);
  });
}

// The label is looked up when the posted function runs, so a window gone by then is skipped
// silently. Nothing is kept for replay here, unlike in emit.
void App::emit_to(const std::string& label, std::string_view event, const nlohmann::json& payload) {
  std::string name(event), body = dump(payload);
  impl_->post([impl = impl_.get(), label, name, body] {
    if (auto w = impl->lookup(label)) w->deliver(name, body);
  });
}

}  // namespace orv::host
