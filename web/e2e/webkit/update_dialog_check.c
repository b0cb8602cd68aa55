/* The update dialog on WebKitGTK, the engine the program ships with: real Escape key presses
 * (xdotool) against the kit gallery page. Escape in "offered" dismisses; in "downloading" and
 * "ready" the dialog stays open and no Escape reaches the page behind it.
 *   update_dialog_check DIR    (DIR holds kit-fixture.js; run on an X display with a window manager)
 * Prints one line per check and exits 0 only when all pass. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static WebKitWebView *view;
static int step, failures, waited, sent, seen_wait;

static const char *STATE =
    "JSON.stringify({p: __KIT__.snapshot().phase, open: !!(document.querySelector('dialog.ksk-update') || {}).open,"
    " esc: __KIT__.windowEscapes(), focus: document.hasFocus()})";

/* One step: a script to run and, when `want` is set, the text its result must equal. */
struct step {
  const char *script;
  const char *want;
  int escapes; /* Escape presses sent before the script runs */
};

static const struct step STEPS[] = {
    {"__KIT__.answerNothing(); 'ok'", "ok", 0},
    {"__KIT__.offer('1.0.0'); 'ok'", "ok", 0},
    {NULL, "{\"p\":\"offered\",\"open\":true,\"esc\":0,\"focus\":true}", 0},
    {NULL, "{\"p\":\"idle\",\"open\":false,\"esc\":0,\"focus\":true}", 1},
    {"__KIT__.offer('1.0.0'); 'ok'", "ok", 0},
    {"document.querySelector('dialog .ksk-btn-primary').click(); 'ok'", "ok", 0},
    {NULL, "{\"p\":\"downloading\",\"open\":true,\"esc\":0,\"focus\":true}", 4},
    {"__KIT__.finish(); 'ok'", "ok", 0},
    {NULL, "{\"p\":\"ready\",\"open\":true,\"esc\":0,\"focus\":true}", 3},
};
#define NSTEPS ((int)(sizeof STEPS / sizeof STEPS[0]))

static gboolean next_step(gpointer unused);

static void finished(GObject *o, GAsyncResult *r, gpointer data) {
  const struct step *s = data;
  GError *e = NULL;
  JSCValue *v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, &e);
  char *got = e ? g_strdup_printf("script error: %s", e->message) : jsc_value_to_string(v);
  int ok = s->want == NULL || strcmp(got, s->want) == 0;
  if (!ok) failures++;
  printf("%s step %d: %s%s%s\n", ok ? "ok  " : "FAIL", step, got, ok ? "" : "  (want ", ok ? "" : s->want);
  if (!ok) printf(")\n");
  fflush(stdout);
  g_free(got);
  if (e) g_error_free(e);
  if (v) g_object_unref(v);
  step++;
  g_timeout_add(100, next_step, NULL);
}

static void keys_counted(GObject *o, GAsyncResult *r, gpointer unused);

/* Key presses travel X → GTK → the web process: wait until the page has seen each one (a
 * capture listener registered before the kit counts them) before going on. */
static gboolean count_keys(gpointer unused) {
  (void)unused;
  webkit_web_view_evaluate_javascript(view, "String(window.escapes)", -1, NULL, NULL, NULL, keys_counted, NULL);
  return G_SOURCE_REMOVE;
}

static int total_sent;

static void keys_counted(GObject *o, GAsyncResult *r, gpointer unused) {
  (void)unused;
  JSCValue *v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, NULL);
  char *s = v ? jsc_value_to_string(v) : g_strdup("-1");
  int n = atoi(s);
  g_free(s);
  if (v) g_object_unref(v);
  if (n >= total_sent) {
    seen_wait = 0;
    g_timeout_add(50, next_step, NULL);
  } else if (++seen_wait > 100) {
    printf("FAIL step %d: Escape press %d never reached the page\n", step, total_sent);
    failures++;
    gtk_main_quit();
  } else {
    g_timeout_add(50, count_keys, NULL);
  }
}

static gboolean next_step(gpointer unused) {
  (void)unused;
  if (step >= NSTEPS) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  const struct step *s = &STEPS[step];
  if (sent < s->escapes) {
    sent++;
    total_sent++;
    if (!g_spawn_command_line_sync("xdotool key --clearmodifiers Escape", NULL, NULL, NULL, NULL)) failures++;
    g_timeout_add(20, count_keys, NULL);
    return G_SOURCE_REMOVE;
  }
  sent = 0;
  webkit_web_view_evaluate_javascript(view, s->script ? s->script : STATE, -1, NULL, NULL, NULL, finished, (gpointer)s);
  return G_SOURCE_REMOVE;
}

static void focus_checked(GObject *o, GAsyncResult *r, gpointer unused);

/* Start once the page has the keyboard focus and the gallery's scheduled check has run. */
static gboolean wait_ready(gpointer unused) {
  (void)unused;
  webkit_web_view_evaluate_javascript(
      view, "String(document.hasFocus() && !!window.__KIT__ && __KIT__.log.includes('check'))", -1, NULL, NULL, NULL,
      focus_checked, NULL);
  return G_SOURCE_REMOVE;
}

static void focus_checked(GObject *o, GAsyncResult *r, gpointer unused) {
  (void)unused;
  JSCValue *v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, NULL);
  char *s = v ? jsc_value_to_string(v) : g_strdup("false");
  int ready = strcmp(s, "true") == 0;
  g_free(s);
  if (v) g_object_unref(v);
  if (ready) {
    g_timeout_add(100, next_step, NULL);
  } else if (++waited > 100) {
    printf("FAIL the page never got the focus\n");
    failures++;
    gtk_main_quit();
  } else {
    g_timeout_add(100, wait_ready, NULL);
  }
}

static void load_changed(WebKitWebView *v, WebKitLoadEvent ev, gpointer unused) {
  (void)v;
  (void)unused;
  if (ev == WEBKIT_LOAD_FINISHED) g_timeout_add(100, wait_ready, NULL);
}

static gboolean give_up(gpointer unused) {
  (void)unused;
  printf("FAIL timed out at step %d\n", step);
  failures++;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "kit-dialog-check");
  gtk_window_set_default_size(GTK_WINDOW(w), 800, 600);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
  gtk_widget_show_all(w);
  gtk_window_present(GTK_WINDOW(w));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  char *base = g_strdup_printf("file://%s/", argv[1]);
  webkit_web_view_load_html(view, "<!doctype html><html><head><meta charset=utf-8></head><body><div id=root></div>"
                                  "<script>window.escapes = 0; addEventListener('keydown', (e) => {"
                                  " if (e.key === 'Escape') escapes++; }, true);</script>"
                                  "<script src=kit-fixture.js></script></body></html>", base);
  g_timeout_add_seconds(60, give_up, NULL);
  gtk_main();
  g_free(base);
  printf("%s\n", failures ? "update dialog on WebKitGTK: FAILED" : "update dialog on WebKitGTK: all checks passed");
  return failures ? 1 : 0;
}
