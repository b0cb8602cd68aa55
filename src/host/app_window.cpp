// Window creation and the end of a window.
#include "host/app_window.h"

#include "host/app_callbacks.h"
#include "host/bridge_script.h"
#include "platform/read_file.h"

namespace orv::host {

// Refuses a taken label or a missing web context before any widget exists, so those failures leave
// nothing to undo. After that it builds the top-level, the content manager with its scripts and
// the web view, connects the signals, enters the record in windows, and only then loads the page
// and shows the window. The callbacks get the raw w.get(), so the shared_ptr copies attached to
// the GTK objects below are what keep that pointer valid.
OpResult<std::shared_ptr<HostWindow>> App::Impl::create_window_on_main(const WindowConfig& cfg) {
  using R = OpResult<std::shared_ptr<HostWindow>>;
  if (lookup(cfg.label)) return R::fail("a window with the label `" + cfg.label + "` already exists");
  if (!context) return R::fail("the web context is not ready");
  auto w = std::make_shared<GtkWin>(this, cfg.label);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->win = win;
  gtk_window_set_title(GTK_WINDOW(win), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  // With only one side given, the other stays 0 and sets no minimum: 300 by 0 limits the width
  // alone.
  if (cfg.min_width > 0 || cfg.min_height > 0) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(cfg.min_width);
    g.min_height = static_cast<int>(cfg.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (cfg.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(win), cfg.decorated);
  // A non-resizable GTK window ignores programmatic resizes, so windows stay GTK-resizable; a
  // frameless window gets resize edges of ours only when it is resizable for the user.
  gtk_window_set_resizable(GTK_WINDOW(win), TRUE);
  if (!cfg.focused) gtk_window_set_focus_on_map(GTK_WINDOW(win), FALSE);
  if (cfg.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
  w->on_top = cfg.always_on_top;
  if (cfg.skip_taskbar) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), TRUE);
  if (cfg.popup) {
    gtk_window_set_skip_pager_hint(GTK_WINDOW(win), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  }
  if (!config.icon_rgba.empty()) {
    // The pixbuf wraps the bytes of config.icon_rgba without copying them and has no release
    // callback, so that buffer must stay in place while the icon is in use. Rows are packed RGBA,
    // four bytes a pixel: an icon 32 pixels wide has a stride of 128.
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             config.icon_width, config.icon_height, config.icon_width * 4,
                                             nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(win), pb);
    // Drops only the creation reference; the window took its own.
    g_object_unref(pb);
  }
  w->transparent = cfg.transparent;
  if (cfg.transparent) {
    gtk_widget_set_app_paintable(win, TRUE);
    // The visual has to be chosen before the window is realised further down. It is null when the
    // screen offers no alpha channel, and the window then keeps its default visual.
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win));
    if (visual) gtk_widget_set_visual(win, visual);
  } else if (page_background) {
    set_window_background(win, *page_background);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // A null-terminated list of URL patterns: both scripts are injected only into pages of this
  // origin, and other pages get no bridge from them.
  const char* allow[] = {"orv://localhost/*", nullptr};
  WebKitUserScript* us = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  // The signal detail must equal the registered handler name, here
  // "script-message-with-reply-received::orv_ipc". It is connected before the handler is
  // registered, so no message can arrive without a receiver. The with-reply form gives the page a
  // promise, which the bridge's invoke waits on.
  std::string sig = std::string("script-message-with-reply-received::") + kIpcHandler;
  g_signal_connect(ucm, sig.c_str(), G_CALLBACK(on_ipc), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kIpcHandler, nullptr);
  us = webkit_user_script_new(kLookScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  // Colour reports are one-way, so this handler uses the plain signal and registration without a
  // reply.
  sig = std::string("script-message-received::") + kLookHandler;
  g_signal_connect(ucm, sig.c_str(), G_CALLBACK(on_look), w.get());
  webkit_user_content_manager_register_script_message_handler(ucm, kLookHandler);

  // A second view shares the first one's web process (related-view) to save memory, unless the
  // window asks for a process of its own.
  WebKitWebView* related = nullptr;
  if (!cfg.own_web_process) {
    // The lock guards the map, not the views, which belong to the UI thread. The new window is not
    // entered yet, so it cannot find itself here.
    std::lock_guard<std::mutex> lk(mu);
    for (auto& [label, other] : windows)
      if (other->alive.load() && other->view) {
        related = other->view;
        break;
      }
  }
  // A related view takes its web context from the view it is related to, so the context is passed
  // only when there is none.
  GtkWidget* view = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", ucm, nullptr))
                            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                      "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);  // the view holds it
  w->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, config.console_to_stderr);
  // The view paints a background of its own above the window's, so both layers need the same
  // treatment: clear for a transparent window, the remembered colour otherwise.
  if (cfg.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  } else if (page_background) {
    webkit_web_view_set_background_color(w->view, &*page_background);
  }
  // Showing a widget does not show its children, so the view and a possible edge container are
  // each shown. Without edges, child is the view itself and the second call changes nothing.
  gtk_widget_show(view);
  GtkWidget* child = !cfg.decorated && cfg.resizable ? add_resize_edges(*w, view) : view;
  gtk_container_add(GTK_CONTAINER(win), child);
  gtk_widget_show(child);

  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), w.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create), w.get());
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), w.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());
  // The GTK objects keep the window record alive until they are finalised.
  g_object_set_data_full(G_OBJECT(win), "orv-window", new std::shared_ptr<GtkWin>(w),
                         [](gpointer p) { delete static_cast<std::shared_ptr<GtkWin>*>(p); });
  // The message callbacks on ucm also carry the raw record pointer, so ucm holds a share of its
  // own and does not depend on win being finalised later. The pointer is still valid here because
  // the view references it.
  g_object_set_data_full(G_OBJECT(ucm), "orv-window", new std::shared_ptr<GtkWin>(w),
                         [](gpointer p) { delete static_cast<std::shared_ptr<GtkWin>*>(p); });

  // Realised at once, so monitor and position questions work before the first show.
  gtk_widget_realize(win);
  {
    std::lock_guard<std::mutex> lk(mu);
    windows.emplace(cfg.label, w);
  }
  w->pending_url = kOrigin + cfg.url;
  // Copied before load_now, which empties pending_url. When loads are deferred, pending_url stays
  // filled until load_now is called.
  w->page_url = w->pending_url;
  if (!loads_deferred) w->load_now();
  if (cfg.visible) gtk_widget_show(win);
  return R::ok(w);
}

// Turns the colour into a CSS rule for the window node; opaque red gives "window {
// background-color: rgb(255,0,0); }".
void set_window_background(GtkWidget* win, const GdkRGBA& colour) {
  char* text = gdk_rgba_to_string(&colour);
  std::string rule = std::string("window { background-color: ") + text + "; }";
  g_free(text);
  // One style provider per window, loaded again on each change.
  auto* css = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(win), "orv-background"));
  if (!css) {
    css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The window's data now owns the creation reference and drops it when the window is finalised;
    // the style context holds another.
    g_object_set_data_full(G_OBJECT(win), "orv-background", css, g_object_unref);
  }
  // Loading replaces what the provider held before, so rules do not pile up. The length -1 means
  // the text ends at its NUL.
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
}

void App::Impl::load_look() {
  // Read before any window exists: whatever stands at that name (a pipe, a huge file) must not
  // hold start-up up. A colour is a few dozen bytes; anything else leaves the default background.
  constexpr std::uint64_t kMaxLookBytes = 256;
  if (look_file.empty()) return;
  std::optional<std::string> text = platform::read_file(look_file, kMaxLookBytes);
  if (!text) return;
  // g_strstrip trims in place and returns the same pointer, so freeing colour frees the copy. The
  // trim lets a file ending in a newline still parse.
  gchar* colour = g_strstrip(g_strdup(text->c_str()));
  GdkRGBA c;
  // The parse must come first, since c is not set until it succeeds. Only opaque colours count:
  // "rgba(0,0,0,0.5)" parses but is ignored.
  if (gdk_rgba_parse(&c, colour) && c.alpha >= 1) page_background = c;
  g_free(colour);
}

// Takes a colour reported by a page, applies it to that window and its view, and stores it in
// page_background for windows created later and in look_file for load_look at the next start.
void App::Impl::page_look(GtkWin& w, const std::string& css_colour) {
  // The pop-up's transparent page says nothing about the windows' background.
  if (w.transparent || !w.win || !w.view) return;
  GdkRGBA c;
  // A body without a background reports "rgba(0, 0, 0, 0)", which stops here on its alpha.
  if (!gdk_rgba_parse(&c, css_colour.c_str()) || c.alpha < 1) return;
  // An unchanged colour ends here, which spares a file write for each repeated report.
  if (page_background && gdk_rgba_equal(&c, &*page_background)) return;
  page_background = c;
  webkit_web_view_set_background_color(w.view, &c);
  set_window_background(w.win, c);
  if (look_file.empty()) return;
  gchar* dir = g_path_get_dirname(look_file.c_str());
  // The result is not checked, because a missing directory shows up as the error of the write
  // below.
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  char* text = gdk_rgba_to_string(&c);
  GError* err = nullptr;
  // The text is put in place by a rename, so a reader finds the old colour or the new one, not
  // half of it. A failure is only reported; the colour already applies to this run.
  if (!g_file_set_contents(look_file.c_str(), text, -1, &err)) {
    report(std::string("cannot keep the page background: ") + (err ? err->message : "write failed"));
    if (err) g_error_free(err);
  }
  g_free(text);
}

void App::Impl::window_gone(GtkWin* w) {
  // Cleared first, so that operations testing alive from other threads turn away early, and queued
  // ones find it false when they run.
  w->alive.store(false);
  w->win = nullptr;
  w->view = nullptr;
  bool none_left = false;
  {
    std::lock_guard<std::mutex> lk(mu);
    auto it = windows.find(w->label_);
    // Compares the record as well as the label, so an entry under the same label that belongs to
    // another window stays.
    if (it != windows.end() && it->second.get() == w) windows.erase(it);
    none_left = windows.empty();
  }
  // Called after mu is released, so request_exit may take the lock itself. Outside the running
  // state, losing the last window asks for no exit.
  if (none_left && loop_state.load() == kLoopRunning) request_exit(std::nullopt);
}

}  // namespace orv::host
