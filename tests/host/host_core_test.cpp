/*
 * Checks the parts of the host that need no display: finding and unpacking pages, deciding what a
 * page may call, parsing call arguments, limiting which URLs open, and turning raw tray buttons
 * into events. Many tests walk a table of inputs and wanted results and print the input on
 * failure, so a new case is usually one more row. The small helpers only build page contents, as
 * borrowed views of text or as freshly compressed data.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

#include "host/call_args.h"
#include "host/capability.h"
#include "host/opener.h"
#include "host/page_table.h"
#include "host/tray_event.h"

using namespace orv::host;

namespace {

// The span borrows the text and does not copy it. The callers pass string literals, which live as
// long as the program.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> brotli(std::string_view s) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  // Goes in as the room available and comes back as the compressed length; without the resize
  // below, zero bytes would trail the stream.
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, s.size(),
                                    reinterpret_cast<const std::uint8_t*>(s.data()), &n, out.data()));
  out.resize(n);
  return out;
}

}  // namespace

// The rows fix the order of attempts: the exact key, then the path with ".html", then its
// "/index.html", and last the root index page. A missing leading slash is supplied, and case
// counts, so "/MAIN.JS" ends at the index page.
TEST(PageTable, ResolvesRequestPaths) {
  PageTable t({{"/index.html", bytes("I"), false, {}},
               {"/main.js", bytes("J"), false, {}},
               {"/tray_menu.html", bytes("T"), false, {}},
               {"/docs/index.html", bytes("D"), false, {}},
               {"/a b.css", bytes("S"), false, {}}});
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},            {"/", "/index.html"},
      {"/main.js", "/main.js"},       {"main.js", "/main.js"},
      {"/tray_menu", "/tray_menu.html"}, {"/tray_menu.html", "/tray_menu.html"},
      {"/docs", "/docs/index.html"},  {"/missing.png", "/index.html"},
      {"/MAIN.JS", "/index.html"},    {"/a b.css", "/a b.css"},
      {"/../../etc/passwd", "/index.html"},
  };
  for (const auto& c : cases) {
    const PageEntry* e = t.resolve(c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->key, c.key) << c.path;
  }
  // Without an index page there is nothing to fall back on, so an unknown path gives null.
  EXPECT_EQ(PageTable({{"/main.js", bytes("J"), false, {}}}).resolve("/nope"), nullptr);
}

TEST(PageTable, PercentDecodingAndTypes) {
  EXPECT_EQ(percent_decode("/a%20b.css"), "/a b.css");
  EXPECT_EQ(percent_decode("/%E4%B8%AD.html"), "/\xE4\xB8\xAD.html");
  // An escape needs two hex digits; "%zz" and the cut-off "%4" stay as written instead of failing
  // the whole path.
  EXPECT_EQ(percent_decode("/bad%zz%4"), "/bad%zz%4");
  // An escaped NUL also stays encoded, so no decoded path ever holds a zero byte.
  EXPECT_EQ(percent_decode("/nul%00x"), "/nul%00x");
  EXPECT_EQ(mime_for("/index.html"), "text/html");
  EXPECT_EQ(mime_for("/main.js"), "text/javascript");
  EXPECT_EQ(mime_for("/tokens.css"), "text/css");
  EXPECT_EQ(mime_for("/x.png"), "application/octet-stream");
}

TEST(PageTable, DecompressesBrotliAndRejectsBrokenStreams) {
  std::string text(100000, 'x');
  // Puts a varying letter at each seventh place ('a' at 0, 'h' at 7, 'o' at 14), so the text is
  // not one single run and a wrong offset in the output would show.
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  auto packed = brotli(text);
  PageEntry e{"/main.js", packed, true, {}};
  auto out = page_bytes(e);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, text);
  auto broken = packed;
  // Half a stream never reaches its end mark, so it must give no value rather than the part
  // decoded so far.
  broken.resize(broken.size() / 2);
  EXPECT_FALSE(page_bytes(PageEntry{"/main.js", broken, true, {}}).has_value());
  // With the compressed flag off, the bytes come back as they are.
  EXPECT_EQ(page_bytes(PageEntry{"/p.html", bytes("plain"), false, {}}).value(), "plain");
}

// Three outcomes are told apart: operations a page may use, ones refused by the capability, and
// ones this host does not offer. Names match exactly, so "window|HIDE" is denied, and an unknown
// or empty name is denied as well.
TEST(Capability, GrantsRefusesAndLeavesOutUnusedOperations) {
  struct Case {
    const char* op;
    Grant want;
  } cases[] = {
      {"window|hide", Grant::Allowed},           {"window|minimize", Grant::Allowed},
      {"window|toggle_maximize", Grant::Allowed}, {"window|internal_toggle_maximize", Grant::Allowed},
      {"window|close", Grant::Allowed},          {"window|start_dragging", Grant::Allowed},
      {"window|is_maximized", Grant::Allowed},   {"app|version", Grant::Allowed},
      {"opener|open_url", Grant::Allowed},       {"process|exit", Grant::Allowed},
      {"process|restart", Grant::Allowed},       {"updater|check", Grant::Allowed},
      {"window|show", Grant::Denied},            {"window|set_focus", Grant::Denied},
      {"window|set_size", Grant::Denied},        {"window|set_position", Grant::Denied},
      {"window|HIDE", Grant::Denied},            {"", Grant::Denied},
      {"fs|read_file", Grant::Denied},           {"menu|popup", Grant::NotSupported},
      {"window|cursor_position", Grant::NotSupported}, {"tray|new", Grant::NotSupported},
  };
  for (const auto& c : cases) EXPECT_EQ(check_capability(c.op), c.want) << c.op;
  // The refusal text puts a dot where the operation name has a bar: "window|show" reads
  // "window.show".
  EXPECT_EQ(capability_refusal("window|show", Grant::Denied), "window.show not allowed by capability default");
  EXPECT_EQ(capability_refusal("menu|popup", Grant::NotSupported), "menu.popup is not supported by this host");
}

// The rule compares the whole window label: "tray-menu2" and an empty label are refused like
// "main". It limits this one command; the other commands in the table pass from either window.
TEST(Capability, WindowSizingCommandOnlyForTheTrayPopUp) {
  struct Case {
    const char* window;
    const char* cmd;
    bool refused;
  } cases[] = {
      {"tray-menu", "resize_tray_menu", false}, {"main", "resize_tray_menu", true},
      {"", "resize_tray_menu", true},           {"tray-menu2", "resize_tray_menu", true},
      {"main", "tray_menu_action", false},      {"main", "start_scan", false},
      {"tray-menu", "start_scan", false},
  };
  for (const auto& c : cases) {
    auto r = command_refusal(c.window, c.cmd);
    EXPECT_EQ(r.has_value(), c.refused) << c.window << " " << c.cmd;
    if (r) {
      EXPECT_EQ(*r, std::string(c.cmd) + " not allowed by capability default");
    }
  }
}

TEST(CallArgs, NestingIsBoundedAndTextThatIsNotJsonIsNull) {
  // Repeats the opening and closing text around the inner one: nested(2, "[", "1", "]") gives
  // "[[1]]", two levels.
  auto nested = [](int levels, const char* open, const char* inner, const char* close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    s += inner;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  // Objects and arrays count alike, and the inner value counts when it is an array itself: 127
  // objects around "[]" make 128 levels and pass, 128 objects around it make 129 and are refused.
  // The rows with 100000 levels must be refused without running out of stack.
  struct Case {
    std::string text;
    bool refused;
  } cases[] = {
      {nested(kMaxArgsDepth, "[", "1", "]"), false},
      {nested(kMaxArgsDepth + 1, "[", "1", "]"), true},
      {nested(kMaxArgsDepth, "{\"a\":", "1", "}"), false},
      {nested(kMaxArgsDepth + 1, "{\"a\":", "1", "}"), true},
      {nested(kMaxArgsDepth - 1, "{\"a\":", "[]", "}"), false},
      {nested(kMaxArgsDepth, "{\"a\":", "[]", "}"), true},
      {nested(100000, "[", "", "]"), true},
      {nested(100000, "{\"k\":", "null", "}"), true},
      // Brackets inside a text are not nesting.
      {"{\"path\":\"" + std::string(1000, '[') + "\"}", false},
  };
  for (const auto& c : cases) {
    CallArgs a = parse_call_args(c.text);
    if (c.refused) {
      EXPECT_EQ(a.error, "arguments nested deeper than 128 levels") << c.text.substr(0, 40);
      EXPECT_TRUE(a.value.is_null());
    } else {
      EXPECT_FALSE(a.error) << c.text.substr(0, 40);
      EXPECT_FALSE(a.value.is_null()) << c.text.substr(0, 40);
    }
  }
  // The length 3 is needed, since a string built from the literal alone would stop at the NUL and
  // hold only "a".
  EXPECT_EQ(parse_call_args("{\"path\":\"a\\u0000b\"}").value["path"], std::string("a\0b", 3));
  // Text that is not JSON gives null without an error, unlike a refusal, which gives null and a
  // reason.
  for (const char* bad : {"", "{", "[1,]", "nul", "{\"a\":1} x"}) {
    CallArgs a = parse_call_args(bad);
    EXPECT_TRUE(a.value.is_null()) << bad;
    EXPECT_FALSE(a.error) << bad;
  }
}

TEST(CallArgs, LoneSurrogatesAreRefusedAndPairsKept) {
  const std::string fffd = "\xEF\xBF\xBD", smile = "\xF0\x9F\x98\x80";
  // Arguments: an escaped lone surrogate anywhere (value, key, top level) is refused with its reason.
  struct ArgsCase {
    std::string text;
    bool refused;
    std::string path;  // what "p" holds when kept
  } args[] = {
      {R"({"p":"a\ud800"})", true, ""},
      {R"({"p":["ok","\udfffb"]})", true, ""},
      {R"({"\udbff":1})", true, ""},
      {R"("\ud800x")", true, ""},
      {R"({"p":"\udc00\ud800"})", true, ""},
      {R"({"p":"\ud800\u0041"})", true, ""},
      {R"({"p":"\\\ud800"})", true, ""},
      {R"({"p":"\ud83d\ude00"})", false, smile},
      {R"({"p":"\uD83D\uDE00"})", false, smile},
      {R"({"p":"\\ud800"})", false, "\\ud800"},
      {R"({"p":"\u00e9\\"})", false, "\xC3\xA9\\"},
  };
  for (const auto& c : args) {
    CallArgs a = parse_call_args(c.text);
    if (c.refused) {
      EXPECT_EQ(a.error, "arguments hold text with a lone UTF-16 surrogate") << c.text;
      EXPECT_TRUE(a.value.is_null()) << c.text;
    } else {
      EXPECT_FALSE(a.error) << c.text;
      // The default "-" appears in no row, so a lost "p" cannot pass for a kept one.
      EXPECT_EQ(a.value.value("p", std::string("-")), c.path) << c.text;
    }
  }
  // A script string's JSON form: its whole text, a lone surrogate shown as U+FFFD and flagged.
  struct TextCase {
    std::string json;
    // Empty when the JSON is not a whole string, as for a number or a cut-off text; the third
    // column is then not looked at.
    std::optional<std::string> text;
    bool well_formed;
  } texts[] = {
      {R"("start_scan\ud800")", "start_scan" + fffd, false},
      {R"("plugin:app|version\udbff")", "plugin:app|version" + fffd, false},
      {R"("\udfff\ud800echo")", fffd + fffd + "echo", false},
      {R"("echo\ud83d\ude00")", "echo" + smile, true},
      {"\"echo" + smile + "\"", "echo" + smile, true},
      {R"("a\u0000b")", std::string("a\0b", 3), true},
      {"5", std::nullopt, true},
      {"\"cut", std::nullopt, true},
  };
  for (const auto& c : texts) {
    auto t = script_text_from_json(c.json);
    ASSERT_EQ(t.has_value(), c.text.has_value()) << c.json;
    if (!t) continue;
    EXPECT_EQ(t->text, *c.text) << c.json;
    EXPECT_EQ(t->well_formed, c.well_formed) << c.json;
  }
}

// Schemes match from the first character and by case, so "HTTPS:" and a leading space are refused,
// and "http:/x" fails for want of its second slash.
TEST(Opener, UrlScope) {
  for (const char* ok : {"https://example.org/x", "http://a", "mailto:me@example.org", "tel:+4912345"})
    EXPECT_TRUE(opener_url_allowed(ok)) << ok;
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.org", "http:/x",
                          "ftp://x", "orv://localhost/index.html", " https://x", "", "smb://host/share"})
    EXPECT_FALSE(opener_url_allowed(bad)) << bad;
  // The opener itself has to apply the scope and answer with a reason, not leave the check to its
  // callers.
  EXPECT_NE(open_url("file:///etc/passwd"), "");
}

// Buttons 1, 2 and 3 are left, middle and right. Other buttons and other kinds of event give no
// value, so a result is asserted before its fields are read.
TEST(TrayEvents, MapsButtonsAndKinds) {
  auto r = map_tray_button(RawButtonKind::Release, 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->button, MouseButton::Right);
  EXPECT_EQ(r->state, ButtonState::Up);
  EXPECT_EQ(r->kind, TrayEvent::Kind::Click);
  r = map_tray_button(RawButtonKind::Press, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->button, MouseButton::Left);
  EXPECT_EQ(r->state, ButtonState::Down);
  r = map_tray_button(RawButtonKind::DoublePress, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, TrayEvent::Kind::DoubleClick);
  EXPECT_EQ(map_tray_button(RawButtonKind::Release, 2)->button, MouseButton::Middle);
  EXPECT_FALSE(map_tray_button(RawButtonKind::Release, 8));
  EXPECT_FALSE(map_tray_button(RawButtonKind::Other, 1));
}

