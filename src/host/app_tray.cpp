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
    gtk_status_icon_set_name(im.tray, cfg.id.c_str());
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
