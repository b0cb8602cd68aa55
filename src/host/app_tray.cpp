// The tray icon: a GtkStatusIcon whose button events reach the program's tray handler.
#include "host/app_internal.h"

namespace orv::host {

namespace {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  RawButtonKind kind = RawButtonKind::Other;
  if (ev->type == GDK_BUTTON_PRESS) kind = RawButtonKind::Press;
  if (ev->type == GDK_2BUTTON_PRESS) kind = RawButtonKind::DoublePress;
  if (ev->type == GDK_BUTTON_RELEASE) kind = RawButtonKind::Release;
  auto te = map_tray_button(kind, ev->button);
  if (!te || !impl->tray_handler) return FALSE;
  double s = impl->global_scale();
  te->x = ev->x_root * s;
  te->y = ev->y_root * s;
  te->time = ev->time;
  impl->event_time = ev->time;
  try {
    impl->tray_handler(*impl->self, *te);
  } catch (...) {
    impl->report("tray handler failed");
  }
  impl->event_time = 0;
  return TRUE;
}
G_GNUC_END_IGNORE_DEPRECATIONS

// The icon's window gets its name (WM_CLASS) on the window itself, now and whenever it is built
// again. gtk_status_icon_set_name would take the docked icon down and build it anew, and GDK
// answers the new window's first map with a thaw of updates it never froze (a Gdk-CRITICAL on
// every start).
void name_icon_window(GtkWidget* icon, gpointer) {
  auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(icon), "orv-tray-name"));
  GdkWindow* gw = gtk_widget_get_window(icon);
  if (!name || !gw || !GDK_IS_X11_WINDOW(gw)) return;
  std::string cls = std::string(name) + '\0' + name + '\0';  // instance name, class name
  gdk_property_change(gw, gdk_atom_intern_static_string("WM_CLASS"), gdk_atom_intern_static_string("STRING"), 8,
                      GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(cls.data()),
                      static_cast<gint>(cls.size()));
}

}  // namespace

OpError App::create_tray(const TrayConfig& cfg) {
  Impl& im = *impl_;
  auto r = im.call_sync<OpError>([&]() -> OpError {
    if (im.config.icon_rgba.empty()) return std::string("no default window icon");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(im.config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             im.config.icon_width, im.config.icon_height,
                                             im.config.icon_width * 4, nullptr, nullptr);
    im.tray = gtk_status_icon_new_from_pixbuf(pb);
    g_object_unref(pb);
    GdkWindow* icon_window =
        gdk_x11_window_lookup_for_display(gdk_display_get_default(), gtk_status_icon_get_x11_window_id(im.tray));
    gpointer icon = nullptr;
    if (icon_window) gdk_window_get_user_data(icon_window, &icon);
    if (icon && GTK_IS_WIDGET(icon)) {
      g_object_set_data_full(G_OBJECT(icon), "orv-tray-name", g_strdup(cfg.id.c_str()), g_free);
      g_signal_connect_after(icon, "realize", G_CALLBACK(name_icon_window), nullptr);
      name_icon_window(GTK_WIDGET(icon), nullptr);
    }
    gtk_status_icon_set_title(im.tray, cfg.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(im.tray, cfg.tooltip.c_str());
    gtk_status_icon_set_visible(im.tray, TRUE);
    im.tray_handler = cfg.handler;
    g_signal_connect(im.tray, "button-press-event", G_CALLBACK(on_tray_button), &im);
    g_signal_connect(im.tray, "button-release-event", G_CALLBACK(on_tray_button), &im);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return std::nullopt;
  });
  return r ? *r : OpError("the event loop is not running");
}


}  // namespace orv::host
