// The resize edges of a frameless window: four thin strips along its sides, above the web view,
// where a press starts the window manager's resize (near a strip's ends, from the corner).
#include "host/app_window.h"

namespace orv::host {

namespace {

constexpr int kBand = 5;     // thickness of a strip, logical pixels
constexpr int kCorner = 16;  // length of a strip's ends that resize from the corner

enum Side { kTop, kBottom, kLeft, kRight };

GdkWindowEdge edge_at(GtkWidget* strip, double x, double y) {
  static constexpr GdkWindowEdge kEdges[4][3] = {
      {GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH, GDK_WINDOW_EDGE_NORTH_EAST},
      {GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_SOUTH, GDK_WINDOW_EDGE_SOUTH_EAST},
      {GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_WEST, GDK_WINDOW_EDGE_SOUTH_WEST},
      {GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_EAST, GDK_WINDOW_EDGE_SOUTH_EAST}};
  const int side = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(strip), "orv-side"));
  const bool across = side == kTop || side == kBottom;
  const double along = across ? x : y;
  const double length = across ? gtk_widget_get_allocated_width(strip) : gtk_widget_get_allocated_height(strip);
  const int part = along < kCorner ? 0 : along >= length - kCorner ? 2 : 1;
  return kEdges[side][part];
}

// The pointer shows the edge it would drag.
void point_at(GtkWidget* strip, GdkWindow* window, double x, double y) {
  static constexpr GdkCursorType kCursors[] = {  // in GdkWindowEdge order
      GDK_TOP_LEFT_CORNER,    GDK_TOP_SIDE,    GDK_TOP_RIGHT_CORNER, GDK_LEFT_SIDE,
      GDK_RIGHT_SIDE,         GDK_BOTTOM_LEFT_CORNER, GDK_BOTTOM_SIDE, GDK_BOTTOM_RIGHT_CORNER};
  const GdkWindowEdge edge = edge_at(strip, x, y);
  const gpointer shown = g_object_get_data(G_OBJECT(strip), "orv-edge");
  if (shown && GPOINTER_TO_INT(shown) - 1 == edge) return;
  g_object_set_data(G_OBJECT(strip), "orv-edge", GINT_TO_POINTER(edge + 1));
  GdkCursor* c = gdk_cursor_new_for_display(gdk_window_get_display(window), kCursors[edge]);
  gdk_window_set_cursor(window, c);
  if (c) g_object_unref(c);
}

// The strips lie over the page, so the pointer that moves from the page onto one leaves the
// page's window at a point inside the page. The web view takes a leave for a move to where it
// happened, so the page would see the pointer still on it (a hover and its tooltip stay, also
// once the pointer has gone on out of the window). A strip entered tells the page that the
// pointer left it on the strip's side, as if the page ended there: a leave just outside it.
void leave_page(GtkWidget* strip, GtkWidget* view, const GdkEventCrossing* ev) {
  constexpr auto kButtons =
      GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  GdkWindow* page = gtk_widget_get_window(view);
  // A held button keeps the pointer's events with the press's target.
  if (!page || !gtk_widget_get_mapped(view) || (ev->state & kButtons)) return;
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(strip, view, static_cast<int>(ev->x), static_cast<int>(ev->y), &x, &y))
    return;
  switch (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(strip), "orv-side"))) {
    case kTop: y = -1; break;
    case kBottom: y = gtk_widget_get_allocated_height(view) + 1; break;
    case kLeft: x = -1; break;
    default: x = gtk_widget_get_allocated_width(view) + 1; break;
  }
  GdkEvent* out = gdk_event_new(GDK_LEAVE_NOTIFY);
  out->crossing.window = GDK_WINDOW(g_object_ref(page));
  out->crossing.send_event = TRUE;
  out->crossing.time = ev->time;
  out->crossing.x = x;
  out->crossing.y = y;
  out->crossing.x_root = ev->x_root;
  out->crossing.y_root = ev->y_root;
  out->crossing.mode = GDK_CROSSING_NORMAL;
  out->crossing.detail = GDK_NOTIFY_NONLINEAR;
  out->crossing.focus = ev->focus;
  out->crossing.state = ev->state;
  const auto* in = reinterpret_cast<const GdkEvent*>(ev);
  gdk_event_set_device(out, gdk_event_get_device(in));
  gdk_event_set_source_device(out, gdk_event_get_source_device(in));
  gdk_event_set_screen(out, gdk_window_get_screen(page));
  gtk_widget_event(view, out);
  gdk_event_free(out);
}

gboolean on_edge_enter(GtkWidget* strip, GdkEventCrossing* ev, gpointer view) {
  point_at(strip, ev->window, ev->x, ev->y);
  leave_page(strip, static_cast<GtkWidget*>(view), ev);
  return FALSE;
}

gboolean on_edge_motion(GtkWidget* strip, GdkEventMotion* ev, gpointer) {
  point_at(strip, ev->window, ev->x, ev->y);
  return TRUE;
}

gboolean on_edge_press(GtkWidget* strip, GdkEventButton* ev, gpointer) {
  if (ev->type != GDK_BUTTON_PRESS || ev->button != GDK_BUTTON_PRIMARY) return TRUE;
  gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(strip)), edge_at(strip, ev->x, ev->y),
                               static_cast<gint>(ev->button), static_cast<gint>(ev->x_root),
                               static_cast<gint>(ev->y_root), ev->time);
  return TRUE;
}

}  // namespace

GtkWidget* add_resize_edges(GtkWin& w, GtkWidget* view) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  for (int side : {kTop, kBottom, kLeft, kRight}) {
    // No window of its own to paint: only an input window over the page.
    GtkWidget* strip = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
    gtk_widget_add_events(strip, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
    const bool across = side == kTop || side == kBottom;
    gtk_widget_set_size_request(strip, across ? -1 : kBand, across ? kBand : -1);
    gtk_widget_set_halign(strip, across ? GTK_ALIGN_FILL : side == kLeft ? GTK_ALIGN_START : GTK_ALIGN_END);
    gtk_widget_set_valign(strip, !across ? GTK_ALIGN_FILL : side == kTop ? GTK_ALIGN_START : GTK_ALIGN_END);
    g_object_set_data(G_OBJECT(strip), "orv-side", GINT_TO_POINTER(side));
    g_signal_connect(strip, "enter-notify-event", G_CALLBACK(on_edge_enter), view);
    g_signal_connect(strip, "motion-notify-event", G_CALLBACK(on_edge_motion), nullptr);
    g_signal_connect(strip, "button-press-event", G_CALLBACK(on_edge_press), nullptr);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
    gtk_widget_show(strip);
    w.edges[side] = strip;
  }
  return overlay;
}

void show_resize_edges(GtkWin& w, bool on) {
  for (GtkWidget* strip : w.edges)
    if (strip) gtk_widget_set_visible(strip, on);
}

}  // namespace orv::host
