// Drives the real host under a (virtual) X display with a test page: the page runs its checks
// through window.__ORV_HOST__ and reports them; the host adds its own and exits 0 only when all pass.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "host/app.h"
#include "ks_kit/focus.h"
#include "ks_kit/tray_menu.h"

using namespace orv::host;

namespace {

// The script collects results in order and sends them once, also when a step throws, so an early
// stop still reports what came before it. The steps depend on each other: the page must load only
// once and close only once, since the host counts both. Depths include the argument object itself:
// nest(127) inside { d: ... } is 128 levels, the most allowed. The maximized width is compared
// with 1280, so the display has to give a maximized window that width.
const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>t</title></head>
<body><div id="app">host test</div><script>
const H = window.__ORV_HOST__;
const results = [];
const check = (name, ok, detail) => results.push({ name, ok: !!ok, detail: String(detail === undefined ? '' : detail) });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(f, ms = 5000) { for (let t = 0; t < ms; t += 50) { if (await f()) return true; await sleep(50); } return false; }
async function refusal(p) { try { await p; return { resolved: true }; } catch (e) { return { e }; } }
// The answer the page has before any round trip to the host could have come back (a few
// microtasks), or { pending }.
async function inPage(p) {
  let out = { pending: true };
  p.then(() => { out = { resolved: true }; }, (e) => { out = { e }; });
  for (let i = 0; i < 4; i++) await null;
  return out;
}
(async () => {
  check('bridge present', !!H && typeof H.invoke === 'function');
  const echo = await H.invoke('echo', { path: '中文 \u2028 x', n: 5.5 });
  check('invoke resolves', echo && echo.path === '中文 \u2028 x' && echo.n === 5.5, JSON.stringify(echo));
  let r = await refusal(H.invoke('fail'));
  check('refusal is a string', typeof r.e === 'string' && r.e === '路径不存在: /nope', JSON.stringify(r));
  r = await refusal(H.invoke('nope'));
  check('unknown command', r.e === 'Command nope not found', JSON.stringify(r));
  // A name holding a NUL is a name of its own, not the one before the NUL.
  for (const [name, want] of [['echo\u0000x', 'Command echo\u0000x not found'],
                              ['plugin:app|version\u0000x', 'app.version\u0000x not allowed by capability default']]) {
    r = await refusal(H.invoke(name, { path: 'x' }));
    check('name with a NUL: ' + JSON.stringify(name), r.e === want, JSON.stringify(r));
  }
  // A name that is not well-formed UTF-16 names no command, in the bridge (without asking the
  // host) and in the host when a page posts it itself (never the name before the lone surrogate);
  // a pair is an ordinary name.
  const post = (args, cmd = 'echo') => window.webkit.messageHandlers.orv_ipc.postMessage({ cmd, args, raw: false });
  for (const [name, want] of [['echo\uD800', 'Command echo\uFFFD not found'],
                              ['plugin:app|version\uDBFF', 'Command plugin:app|version\uFFFD not found'],
                              ['emit_me\uDFFF', 'Command emit_me\uFFFD not found'],
                              ['\uDC00\uD800echo', 'Command \uFFFD\uFFFDecho not found'],
                              ['echo\uD83D\uDE00', 'Command echo\uD83D\uDE00 not found']]) {
    r = await (name.endsWith('\uDE00') ? refusal : inPage)(H.invoke(name, { path: 'x' }));
    check('name with a lone surrogate: ' + JSON.stringify(name), r.e === want, JSON.stringify(r));
    const v = await post('{"path":"x"}', name);
    check('posted name with a lone surrogate: ' + JSON.stringify(name), v && v.ok === false && v.e === want,
          JSON.stringify(v));
  }
  // Arguments holding a lone surrogate get an answer instead of arriving as null; a pair arrives.
  const lone = 'arguments hold text with a lone UTF-16 surrogate';
  for (const args of [{ path: 'a\uD800' }, { path: ['ok', '\uDFFFb'] }, { ['k\uDBFF']: 1 }, 'x\uDC00']) {
    r = await inPage(H.invoke('echo', args));
    check('arguments with a lone surrogate: ' + JSON.stringify(args), r.e === lone, JSON.stringify(r));
  }
  for (const text of ['{"path":"a\\ud800"}', '{"path":"a\uD800"}', '["\\udc00\\ud800"]', '{"\\udbff":1}']) {
    const v = await post(text);
    check('posted arguments with a lone surrogate: ' + JSON.stringify(text), v && v.ok === false && v.e === lone,
          JSON.stringify(v));
  }
  const pair = await H.invoke('echo', { path: 'a\uD83D\uDE00', k: '\\ud800' });
  check('arguments with a surrogate pair', pair && pair.path === 'a\uD83D\uDE00' && pair.k === '\\ud800',
        JSON.stringify(pair));
  // Arguments nested past the bound get their answer: from the bridge, and from the host when a
  // page posts them itself.
  const tooDeep = 'arguments nested deeper than 128 levels';
  const answer = (p) => Promise.race([refusal(p), sleep(5000).then(() => ({ unanswered: true }))]);
  const nest = (n) => { let v = 1; for (let i = 0; i < n; i++) v = [v]; return v; };
  const nestText = (n) => '['.repeat(n) + ']'.repeat(n);
  r = await answer(H.invoke('echo', { d: nest(127) }));
  check('arguments at the nesting bound', r.resolved, JSON.stringify(r).slice(0, 200));
  for (const n of [128, 100000]) {
    r = await answer(H.invoke('echo', { d: nest(n) }));
    check('arguments nested ' + (n + 1) + ' deep', r.e === tooDeep, JSON.stringify(r).slice(0, 200));
  }
  for (const n of [129, 100000]) {
    const v = await Promise.race([post(nestText(n)), sleep(5000).then(() => 'unanswered')]);
    check('posted arguments nested ' + n + ' deep', v && v.ok === false && v.e === tooDeep, JSON.stringify(v).slice(0, 200));
  }
  r = await refusal(H.invoke('echo', new Uint8Array([1, 2])));
  check('raw payload flagged', r.e === 'raw', JSON.stringify(r));
  check('async command settles', (await H.invoke('later')) === 42);
  const got = [];
  const un = await H.listen('ping', (e) => got.push(e));
  await H.invoke('emit_me');
  await until(() => got.length > 0);
  check('listen receives events', got.length === 1 && got[0].event === 'ping' && got[0].payload.s === '中\u2028', JSON.stringify(got));
  un();
  // A listener that stays hears the same emit, so once it has, the removed one would have too.
  const still = [];
  await H.listen('ping', (e) => still.push(e));
  await H.invoke('emit_me');
  check('a remaining listener hears the emit', await until(() => still.length > 0));
  check('unlisten stops events', got.length === 1);
  r = await refusal(H.invoke('plugin:window|show'));
  check('show refused', r.e === 'window.show not allowed by capability default', JSON.stringify(r));
  r = await refusal(H.invoke('plugin:window|set_size', { width: 10, height: 10 }));
  check('set_size refused', typeof r.e === 'string' && r.e.includes('not allowed'), JSON.stringify(r));
  // The tray pop-up's fit sizes the calling window: refused to this page like any window sizing.
  const box0 = await H.invoke('state');
  r = await refusal(H.invoke('resize_tray_menu', { width: 300, height: 200 }));
  check('resize_tray_menu refused', r.e === 'resize_tray_menu not allowed by capability default', JSON.stringify(r));
  const box1 = await H.invoke('state');
  check('window size unchanged', box1.width === box0.width && box1.height === box0.height,
        JSON.stringify([box0, box1]));
  r = await refusal(H.invoke('plugin:menu|popup'));
  check('unused op not supported', typeof r.e === 'string' && r.e.includes('not supported'), JSON.stringify(r));
  r = await refusal(H.updater.check());
  check('updater refused clearly', typeof r.e === 'string' && r.e.includes('update service'), JSON.stringify(r));
  r = await refusal(H.opener.openUrl('file:///etc/passwd'));
  check('opener scope', typeof r.e === 'string', JSON.stringify(r));
  check('version', (await H.app.getVersion()) === '9.9.9');
  const tray = await fetch('tray_menu.html?v=2');
  check('tray page served', tray.status === 200 && (await tray.text()).includes('TRAY') &&
        (tray.headers.get('content-type') || '').startsWith('text/html'));
  const missing = await fetch('nothing/here.png');
  check('missing falls back to index', (await missing.text()).includes('host test'));
  const enc = await fetch('sp%61ce%20x.css');
  check('percent decoding', (await enc.text()).includes('SPACE') && enc.headers.get('content-type').startsWith('text/css'));
  localStorage.setItem('orv_lang', 'en');
  check('local storage', localStorage.getItem('orv_lang') === 'en');
  check('secure context', window.isSecureContext === true);
  check('new window refused', window.open('https://example.org/') === null);
  const before = location.href;
  // Each refusal is waited for as it shows: WebKit's own (a local file from this page) in the
  // console, the host's as a decision that went no further than its handler.
  let nav;
  location.href = 'file:///etc/hostname';
  let seen = await until(async () => (nav = await H.invoke('navigations')).local_refused || nav.asked.length > 0);
  check('file navigation blocked', seen && nav.passed.length === 0 && location.href === before,
        JSON.stringify(nav) + ' ' + location.href);
  location.href = 'https://example.org/';
  seen = await until(async () => (nav = await H.invoke('navigations')).asked.includes('https://example.org/'));
  check('navigation elsewhere refused by the host', seen && nav.passed.length === 0 && location.href === before,
        JSON.stringify(nav) + ' ' + location.href);
  // Window operations from the page.
  await H.currentWindow.minimize();
  check('minimize works', await until(async () => (await H.invoke('state')).minimized === true));
  await H.invoke('restore');
  check('restore works', await until(async () => (await H.invoke('state')).minimized === false));
  const sizes = [];
  await H.currentWindow.onResized((e) => sizes.push(e.payload));
  await H.currentWindow.toggleMaximize();
  check('toggle maximize', await until(async () => (await H.currentWindow.isMaximized()) === true));
  check('resized event', await until(() => sizes.length > 0 && sizes[sizes.length - 1].width === 1280), JSON.stringify(sizes));
  await H.currentWindow.toggleMaximize();
  check('toggle maximize back', await until(async () => (await H.currentWindow.isMaximized()) === false));
  await H.currentWindow.close();
  let st = await H.invoke('state');
  check('close hides instead', st.visible === false && st.alive === true, JSON.stringify(st));
  await H.invoke('restore');
  st = await H.invoke('state');
  check('shown again', st.visible === true, JSON.stringify(st));
  // Keep-above that the window manager holds (set there, not through the host) survives a focus.
  // The window manager handles one client's requests in order: once a later request of the test
  // (a mark: no pager entry) shows, it has handled everything the focus asked before.
  const wmState = () => H.invoke('above_state');
  const settled = async () => {
    await H.invoke('mark', { on: true });
    const marked = await until(async () => (await wmState()).marked === true);
    await H.invoke('mark', { on: false });
    return marked && (await until(async () => (await wmState()).marked === false));
  };
  // The host reads the window manager's state again once its own last request is no longer on its way.
  const shows = (on) => until(async () => { const s = await wmState(); return s.wm === on && s.host === on; });
  await H.invoke('wm_keep_above', { on: true });
  check('the window manager keeps the window above', await shows(true));
  await H.invoke('focus_main');
  check('the window manager settles', await settled());
  let above = await wmState();
  check('focus keeps the window manager keep-above', above.host === true && above.wm === true, JSON.stringify(above));
  await H.invoke('wm_keep_above', { on: false });
  check('the window manager no longer keeps it above', await shows(false));
  await H.invoke('focus_main');
  check('the window manager settles again', await settled());
  above = await wmState();
  check('focus leaves keep-above off', above.host === false && above.wm === false, JSON.stringify(above));
  await H.currentWindow.hide();
  st = await H.invoke('state');
  check('hide works', st.visible === false, JSON.stringify(st));
  await H.invoke('report', { results });
})().catch((e) => H.invoke('report', { results: [...results, { name: 'page script', ok: false, detail: String(e) }] }));
</script></body></html>)HTML";

// The page asks for this one with "?v=2" added, so finding TRAY in the answer shows that the query
// plays no part in the lookup.
const char* kTray = "<!doctype html><html><body>TRAY</body></html>";
// Stored under a key with a plain space and fetched as "sp%61ce%20x.css", where %61 is "a" and %20
// the space.
const char* kCss = "/* SPACE */";

std::span<const std::uint8_t> bytes(const char* s) {
  return {reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)};
}

// The test window as GTK holds it (for what the test does or asks as the window manager would).
GtkWidget* test_window() {
  GtkWidget* found = nullptr;
  // Finds the window by the title set in main, so the two must stay the same. The result is null
  // when no such window exists, and callers check for that.
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "HostTest") == 0) found = GTK_WIDGET(l->data);
  // Frees only the list; the windows in it still belong to GTK.
  g_list_free(all);
  return found;
}

// The navigations away from the pages that the web views asked to have decided (seen by an
// emission hook, before any handler runs) and those that got past the host's handler, which ends
// the emission when it refuses one (seen by a handler connected after it); and whether WebKit
// refused to load a local file (its console line, on standard error).
std::mutex nav_mu;
// Both are guarded by nav_mu and hold copies, because the URI text belongs to the WebKit request
// and may go away with it.
std::vector<std::string> navs_asked, navs_passed;
// Atomic because the thread reading standard error sets it while the command handler reads it.
std::atomic<bool> local_refused{false};

// Gives the target URI when a navigation leaves the host's own "orv:" pages, and null for anything
// else. The pointer is borrowed from the decision's request, so callers copy it before they
// return.
const char* navigation_away(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Comes before the cast below, which does not hold for every type of decision: a response
  // decision is another class.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return nullptr;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  return uri && !g_str_has_prefix(uri, "orv:") ? uri : nullptr;
}

gboolean after_host_decided(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (const char* uri = navigation_away(decision, type)) {
    std::lock_guard<std::mutex> lk(nav_mu);
    navs_passed.push_back(uri);
  }
  // FALSE lets the emission go on to WebKit's default, so this handler only watches and decides
  // nothing.
  return FALSE;
}

gboolean on_decide_emission(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
  // The values are the web view, the decision and its type, in this order; with fewer there is
  // nothing to read.
  if (n < 3) return TRUE;
  GObject* view = G_OBJECT(g_value_get_object(&values[0]));
  // The mark on the view keeps this to one connection. Without it each decision would connect the
  // handler again, and a single passed navigation would be recorded several times.
  if (!g_object_get_data(view, "test-after-host")) {
    g_object_set_data(view, "test-after-host", GINT_TO_POINTER(1));
    g_signal_connect(view, "decide-policy", G_CALLBACK(after_host_decided), nullptr);
  }
  auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
  if (const char* uri = navigation_away(WEBKIT_POLICY_DECISION(g_value_get_object(&values[1])), type)) {
    std::lock_guard<std::mutex> lk(nav_mu);
    navs_asked.push_back(uri);
  }
  // TRUE keeps the hook installed; FALSE would remove it after the first decision.
  return TRUE;
}

// Standard error (inherited by the web processes) through a pipe that is copied to the real one
// and watched for WebKit's refusal of a local file.
void watch_stderr() {
  int p[2];
  // Without a pipe, standard error stays as it is and local_refused is never set, so the page's
  // wait for it runs out.
  if (::pipe(p) != 0) return;
  // A copy of the real standard error, taken before descriptor 2 is pointed at the pipe; the
  // thread needs it to pass the output on.
  int real = ::dup(2);
  ::dup2(p[1], 2);
  ::close(p[1]);
  // Runs detached until the process ends, because the pipe has to be drained all the time: once it
  // filled up, anything writing to standard error would block.
  std::thread([in = p[0], real] {
    const std::string mark = "Not allowed to load local resource: file:///etc/hostname";
    std::string tail;
    char buf[4096];
    // A read of 0 (all writers closed) or -1 (an error) ends the copying.
    for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
      (void)!::write(real, buf, static_cast<std::size_t>(n));
      // The new bytes join the end of the previous ones, so a message split over two reads is
      // still found: "Not allowed to" at the end of one read meets the rest at the start of the
      // next.
      tail.append(buf, static_cast<std::size_t>(n));
      if (tail.find(mark) != std::string::npos) local_refused = true;
      // Trimmed only after the search. As many bytes as the message is long are enough to complete
      // a split one, and the buffer does not grow with the output.
      if (tail.size() > mark.size()) tail.erase(0, tail.size() - mark.size());
    }
  }).detach();
}

// Read when the page reports; any value but 0 makes the exit status 1.
int failures = 0;
// Prints a line for passed checks too, with the detail if there is one, so the output shows how
// far a run came.
void expect(bool ok, const std::string& name, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  if (!ok) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the host starts, since the web processes inherit standard error as it is
  // when they are started.
  watch_stderr();
  std::vector<std::string> args(argv, argv + argc);
  // Guards host_errors, which the error callback fills and the report reads.
  std::mutex mu;
  // Counts callbacks for the main window, not loads. The report wants exactly 2, so a navigation
  // that should have been refused but loaded a page would show here as well.
  int page_loads = 0;
  int close_requests = 0;

  AppConfig cfg;
  cfg.product_name = "HostTest";
  cfg.version = "9.9.9";
  cfg.identifier = "com.orv.hosttest";
  cfg.pages = PageTable({{"/index.html", bytes(kPage), false, {}},
                         {"/tray_menu.html", bytes(kTray), false, {}},
                         {"/space x.css", bytes(kCss), false, {}}});
  WindowConfig main;
  // The label by which the focus command, the background question and the page-load counter find
  // this window.
  main.label = "main";
  main.url = "index.html";
  // test_window looks the window up by this title.
  main.title = "HostTest";
  main.width = 640;
  main.height = 480;
  main.center = true;
  main.decorated = false;
  cfg.windows.push_back(main);
  // Sends the page's console to standard error, where watch_stderr looks for WebKit's refusal of
  // the local file.
  cfg.console_to_stderr = true;

  AppBuilder b;
  // No updater is added, and the page expects its update check to be refused with a text that
  // names the update service.
  b.opener().process();
  std::vector<std::string> host_errors;
  b.on_host_error([&](const std::string& msg) {
    std::lock_guard<std::mutex> lk(mu);
    host_errors.push_back(msg);
  });
  b.setup([](App& app) -> std::optional<std::string> {
    // Signals of a class can be looked up by name only after the class is initialised. Taking and
    // dropping a reference does that, as no web view may exist yet; without it the lookup below
    // could return 0.
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, on_decide_emission,
                               nullptr, nullptr);
    // A task posted to the UI thread that throws ends only itself, logged as a panic.
    std::thread([&app] { app.post([] { throw std::runtime_error("task failure"); }); }).detach();
    // Window questions from a background thread go through the UI thread.
    std::thread([&app] {
      // A missing window becomes a failed answer, so the check reports "no main" instead of
      // reading through null.
      auto w = app.find_window("main");
      auto v = w ? w->is_visible() : OpResult<bool>::fail("no main");
      expect(v.value.has_value(), "window question from a background thread", v.error);
    }).detach();
    return std::nullopt;
  });
  b.on_window_event([&](App&, HostWindow& w, WindowEvent& ev) {
    // The page closes the window once, and the report compares this count with 1.
    ++close_requests;
    // Prevents the default closing and hides the window instead, so the page goes on running and
    // can find itself hidden but alive.
    ev.prevent();
    w.hide();
  });
  b.on_page_load([&](App&, HostWindow& w, PageLoad) {
    if (w.label() == "main") ++page_loads;
  });
  // Each branch answers through the responder and then returns true. Handlers that ask about the
  // window run in step with the page, which awaits one answer before it sends the next command.
  b.invoke_handler([&](Invocation& inv) {
    if (inv.cmd == "echo") {
      // Gives the raw flag back as a refusal text, which the page can tell from echoed arguments.
      if (inv.raw)
        inv.responder.reject("raw");
      else
        inv.responder.resolve(inv.args);
    } else if (inv.cmd == "navigations") {
      std::lock_guard<std::mutex> lk(nav_mu);
      inv.responder.resolve({{"asked", navs_asked}, {"passed", navs_passed}, {"local_refused", local_refused.load()}});
    } else if (inv.cmd == "fail") {
      // Text outside ASCII shows that a refusal reaches the page unharmed and as a plain string.
      inv.responder.reject("路径不存在: /nope");
    } else if (inv.cmd == "later") {
      // The responder is copied into the thread because its answer comes about 30 ms later, after
      // this handler has returned.
      std::thread([r = inv.responder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        r.resolve(42);
      }).detach();
    } else if (inv.cmd == "emit_me") {
      // U+2028 ended a line inside string literals in older JavaScript, so it would break an event
      // passed to the page as unescaped script text.
      inv.app.emit("ping", {{"s", "中\u2028"}});
      inv.responder.resolve(nullptr);
    } else if (inv.cmd == "restore") {
      // Serves two checks: show brings back the window hidden by the close request, unminimize the
      // one that was minimized.
      inv.window->show();
      inv.window->unminimize();
      inv.responder.resolve(nullptr);
    } else if (inv.cmd == "state") {
      // Tells hidden from gone: a hidden window answers false, so it is alive and not visible,
      // while a window that cannot answer is neither.
      auto v = inv.window->is_visible();
      // A size that cannot be read is reported as -1 by -1.
      auto size = inv.window->outer_size();
      GtkWidget* w = test_window();
      // Null until the window is realised; it then counts as not minimized.
      GdkWindow* gw = w ? gtk_widget_get_window(w) : nullptr;
      bool minimized = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
      inv.responder.resolve({{"visible", v.value.value_or(false)},
                             {"alive", v.value.has_value()},
                             {"minimized", minimized},
                             {"width", size ? size->width : -1},
                             {"height", size ? size->height : -1}});
    } else if (inv.cmd == "resize_tray_menu") {
      // The page expects the capability check to refuse the main window before this branch is
      // reached. If the call did get here it would really resize the window, and the page's
      // comparison of the size before and after would show it.
      auto err = inv.app.resize_tray_menu(*inv.window, inv.args["width"].get<double>(), inv.args["height"].get<double>());
      if (err)
        inv.responder.reject(*err);
      else
        inv.responder.resolve(nullptr);
    } else if (inv.cmd == "wm_keep_above") {
      // As the user does it through the window manager: straight to GTK, not through the host.
      if (GtkWidget* w = test_window()) gtk_window_set_keep_above(GTK_WINDOW(w), inv.args["on"].get<bool>());
      // Answers once the request is made, not once the window manager has acted on it, so the page
      // polls above_state for the change.
      inv.responder.resolve(nullptr);
    } else if (inv.cmd == "mark") {
      // A state nothing else touches, asked of the window manager like keep-above.
      if (GtkWidget* w = test_window()) gtk_window_set_skip_pager_hint(GTK_WINDOW(w), inv.args["on"].get<bool>());
      inv.responder.resolve(nullptr);
    } else if (inv.cmd == "focus_main") {
      // The code being checked: the page compares the keep-above state before and after this call,
      // once with it on and once with it off.
      orv::focus::show_and_focus(inv.app, "main");
      inv.responder.resolve(nullptr);
    } else if (inv.cmd == "above_state") {
      // Both stay false when there is no window or when xprop gives no output; the page's waits
      // for true then run out and fail their checks.
      bool wm = false, marked = false;
      if (GtkWidget* w = test_window()) {
        // What the window manager holds, asked the way any X client would.
        std::string cmd = "xprop -id " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(w))) + " _NET_WM_STATE";
        // Runs to its end within the handler, so the page gets its answer only after xprop has
        // finished.
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
          char line[512];
          while (std::fgets(line, sizeof line, p)) {
            // Either state may stand on any line of the output, so a find is kept while the
            // remaining lines are read.
            wm = wm || std::strstr(line, "_NET_WM_STATE_ABOVE");
            marked = marked || std::strstr(line, "_NET_WM_STATE_SKIP_PAGER");
          }
          ::pclose(p);
        }
      }
      // The host's own idea of the state, reported next to the window manager's; the page waits
      // until both agree before it tests a focus.
      auto host = inv.window->is_always_on_top();
      inv.responder.resolve({{"host", host.value.value_or(false)}, {"wm", wm}, {"marked", marked}});
    } else if (inv.cmd == "report") {
      // The page's results are printed and counted first, then the host's own checks join the same
      // count.
      for (const auto& r : inv.args["results"])
        expect(r["ok"].get<bool>(), r["name"].get<std::string>(), r["detail"].get<std::string>());
      expect(page_loads == 2, "two page-load calls per load", std::to_string(page_loads));
      expect(close_requests == 1, "one close request", std::to_string(close_requests));
      {
        std::lock_guard<std::mutex> lk(mu);
        bool panic = false;
        // The whole text has to match: the prefix for a panic, the place "ui task" and the message
        // of the exception thrown in setup. Other host errors may stand in the list without
        // failing the check.
        for (const auto& e : host_errors) panic = panic || e == "panic: ui task: task failure";
        expect(panic, "a throwing UI task is logged as a panic", host_errors.empty() ? "" : host_errors.front());
      }
      // An unknown label must give null, which callers such as the background question above rely
      // on.
      auto missing = inv.app.find_window("nope");
      expect(missing == nullptr, "unknown label");
      inv.responder.resolve(nullptr);
      std::printf("%d failed\n", failures);
      // Comes after all checks, since the count decides the exit status: 0 when it is zero,
      // otherwise 1.
      inv.app.exit(failures ? 1 : 0);
    } else {
      // Tells the host that the command is unknown; the page expects the answer "Command nope not
      // found" for such a name.
      return false;
    }
    return true;
  });
  auto built = b.build(std::move(cfg), args);
  // A failed start leaves no app and exits with 101, which differs from the 1 given for failed
  // checks.
  if (!built.app) {
    std::fprintf(stderr, "%s 启动失败: %s\n", kFrameworkName, built.error.c_str());
    return 101;
  }
  // Needs the built app, so it is set here, before run. Using the real resize code means that a
  // call let through by mistake would change the window and be noticed.
  built.app->set_resize_tray_impl([](App&, HostWindow& w, double width, double height) {
    return orv::tray_menu::resize_tray_menu(w, width, height);
  });
  // Hang guard: a page that never reports fails the test.
  std::thread([app = built.app.get()] {
    // Each of the page's waits can last 5 seconds, so about twelve of them running out in one run
    // would reach this limit before the report is sent.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::printf("FAIL page never reported\n");
    // Ends the process with the status of a failed test, even when the page is stuck and will
    // never ask for an exit.
    app->exit_immediately(1);
  }).detach();
  built.app->run(nullptr);
}
