#pragma once
// The GTK and WebKit signal handlers of the host's windows and web context. `data` is the
// window record (GtkWin*) for window and view signals, the App::Impl for the URI scheme.
#include "host/app_internal.h"

namespace orv::host {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
void on_destroy(GtkWidget*, gpointer data);
gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data);
gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data);
void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
gboolean on_ipc(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer data);
void on_scheme(WebKitURISchemeRequest* req, gpointer data);
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
void on_look(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);

}  // namespace orv::host
