// GTK / WebKit callbacks of the host's windows and web context.
#include "host/app_callbacks.h"

#include <libsoup/soup.h>

#include "host/app_window.h"

namespace orv::host {

namespace {
// The cast is unchecked: `data` must be the GtkWin* given when the signal was connected.
GtkWin* win_of(gpointer data) { return static_cast<GtkWin*>(data); }
}  // namespace

// TRUE keeps the window open, FALSE lets GTK go on to destroy it. With no hook the window closes.
// After a hook that threw, ev.prevented still decides, so a veto set before the throw holds.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  GtkWin* w = win_of(data);
  auto& plan = *w->impl_->plan;
  if (!plan.window_event) return FALSE;
  WindowEvent ev;
  try {
    plan.window_event(*w->impl_->self, *w, ev);
  } catch (...) {
    w->impl_->report("window-event hook failed");
  }
  return ev.prevented ? TRUE : FALSE;
}

// The owner is read from the record before the record is handed over, and nothing here touches it
// afterwards.
void on_destroy(GtkWidget*, gpointer data) { win_of(data)->impl_->window_gone(win_of(data)); }

// GTK sends this for moves as well as resizes. Geometry records both, but the page hears "resized"
// only when the size differs from the last one seen. Sizes go out in device pixels: 800x600 at
// scale 2 is delivered as 1600x1200.
gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
  GtkWin* w = win_of(data);
  w->geometry.configured(ev->x, ev->y, ev->width, ev->height, g_get_monotonic_time());
  if (ev->width != w->last_w || ev->height != w->last_h) {
    w->last_w = ev->width;
    w->last_h = ev->height;
    int s = w->scale();
    w->deliver("resized", dump({{"width", ev->width * s}, {"height", ev->height * s}}));
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  GtkWin* w = win_of(data);
  bool max = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // Done on every state change, outside the test below, because entering or leaving fullscreen
  // must switch the strips too while `maximized` stays the same.
  show_resize_edges(*w, (ev->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0);
  // Other state changes, such as focus, also arrive here and must not send "resized". last_w and
  // last_h are left alone, so a configure event with a new size still delivers its own.
  if (max != w->maximized) {
    w->maximized = max;
    int a = 0, b = 0;
    gtk_window_get_size(GTK_WINDOW(w->win), &a, &b);
    int s = w->scale();
    w->deliver("resized", dump({{"width", a * s}, {"height", b * s}}));
  }
  return FALSE;
}

// Keeps the load flags, replays kept events after a crash, then tells the program's hook.
// Redirected and committed loads pass through without effect.
void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
  GtkWin* w = win_of(data);
  if (ev == WEBKIT_LOAD_STARTED) {
    w->loaded.store(false);
    w->hidden_since_load.store(false);
  }
  if (ev == WEBKIT_LOAD_FINISHED) {
    w->loaded.store(true);
    // Set only by on_web_process_terminated, so an ordinary reload replays nothing. It is cleared
    // before delivering, so one crash gives one replay: events go in name order, the payloads of
    // each in their kept order.
    if (w->replay_after_load) {
      w->replay_after_load = false;
      for (const auto& [name, kept] : w->impl_->replay)
        for (const nlohmann::json& payload : kept) w->deliver(name, dump(payload));
    }
  }
  if (ev != WEBKIT_LOAD_STARTED && ev != WEBKIT_LOAD_FINISHED) return;
  auto& plan = *w->impl_->plan;
  if (!plan.page_load) return;
  try {
    plan.page_load(*w->impl_->self, *w, ev == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished);
  } catch (...) {
    w->impl_->report("page-load hook failed");
  }
}

// TRUE means the decision was made here; FALSE leaves it to WebKit's default. Requests for a new
// window are dropped, navigations must stay on our own origin, and response decisions fall
// through.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    // The slash that ends kOrigin matters: without it, a host whose name merely begins with
    // "localhost" would match. A request without a URI is refused as well.
    if (!uri || !starts_with(uri, kOrigin)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Returning null gives the page no new web view, so a script's window.open yields nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_ipc(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer data) {
  GtkWin* w = win_of(data);
  w->impl_->handle_ipc(*w, msg, reply);
  // TRUE tells WebKit the message was taken, which leaves answering through `reply` to handle_ipc.
  return TRUE;
}

// Answers one page request. An unknown path gives 404, an entry whose bytes cannot be had gives
// 500, both with an empty body; otherwise 200 with the page.
void on_scheme(WebKitURISchemeRequest* req, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  std::string path = percent_decode(raw_path ? raw_path : "");
  const PageEntry* e = impl->config.pages.resolve(path);
  std::optional<std::string> body;
  std::string_view mime = "text/plain";
  int status = 404;
  if (e) {
    body = page_bytes(*e);
    mime = e->mime.empty() ? mime_for(e->key) : e->mime;
    status = body ? 200 : 500;
  }
  if (!body) body = std::string();
  // g_bytes_new copies, so the stream stays readable after `body` goes out of scope here.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(resp, status, nullptr);
  std::string ctype(mime);
  webkit_uri_scheme_response_set_content_type(resp, ctype.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only text types get a charset: "text/html" becomes "text/html; charset=utf-8", while
  // "image/png" stays as it is.
  std::string full = ctype + (starts_with(ctype, "text/") ? "; charset=utf-8" : "");
  soup_message_headers_append(h, "Content-Type", full.c_str());
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  // The response takes ownership of the headers, so `h` is not freed with the others below.
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Our pages bring their own menus; the web view's (Back, Forward, Stop, Reload) never shows.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// A page whose web process ended (crashed, killed, out of memory) would stay blank: load it again.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  GtkWin* w = win_of(data);
  // A window that is going away is not reloaded, nor is a page whose process was ended through the
  // API, since that was no crash.
  if (!w->alive.load() || !w->view || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  w->impl_->report("the web process of window `" + w->label_ + "` " + why + "; loading its page again");
  // Set before the load starts, so that on_load_changed finds it when this load finishes.
  w->replay_after_load = true;
  webkit_web_view_load_uri(w->view, w->page_url.c_str());
}

void on_look(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  GtkWin* w = win_of(data);
  JSCValue* msg = webkit_javascript_result_get_js_value(result);
  if (!msg || !jsc_value_is_string(msg)) return;
  // The returned string is ours to free, whereas `msg` belongs to `result` and is not released.
  char* s = jsc_value_to_string(msg);
  if (s) w->impl_->page_look(*w, s);
  g_free(s);
}

}  // namespace orv::host
