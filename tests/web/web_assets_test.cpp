/*
 * Checks the embedded page table through assets, find_asset and pages_built. The two tests that
 * read page content compile only when ORV_PAGES_EXPECTED is defined. The lookup test runs in both
 * configurations, because its keys must miss in a full table and in an empty one.
 */
#include "web/web_assets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

#ifdef ORV_PAGES_EXPECTED
TEST(WebAssets, HoldsTheEightPageFilesWithTheirContentTypes) {
  ASSERT_TRUE(orv::web::pages_built());
  struct Want {
    const char* path;
    const char* mime;
  };
  const Want want[] = {
      {"/index.html", "text/html"},     {"/main.js", "text/javascript"},
      {"/style.css", "text/css"},       {"/tokens.css", "text/css"},
      {"/main.css", "text/css"},        {"/tray_menu.css", "text/css"},
      {"/tray_menu.js", "text/javascript"}, {"/tray_menu.html", "text/html"},
  };
  // Equal size plus a hit for each of the eight distinct paths below leaves no room for an extra
  // file.
  EXPECT_EQ(orv::web::assets().size(), std::size(want));
  for (const Want& w : want) {
    const orv::web::Asset* a = orv::web::find_asset(w.path);
    ASSERT_NE(a, nullptr) << w.path;
    EXPECT_EQ(a->mime, w.mime) << w.path;
    EXPECT_FALSE(a->bytes.empty()) << w.path;
  }
}

TEST(WebAssets, IndexLoadsTheBundleAsAClassicScriptAfterTheThreeSheets) {
  const orv::web::Asset* a = orv::web::find_asset("/index.html");
  ASSERT_NE(a, nullptr);
  const std::string html(a->bytes);
  const auto tokens = html.find("href=\"tokens.css\"");
  const auto style = html.find("href=\"style.css\"");
  const auto kit = html.find("href=\"main.css\"");
  ASSERT_NE(tokens, std::string::npos);
  ASSERT_NE(style, std::string::npos);
  ASSERT_NE(kit, std::string::npos);
  // Link order matters: on equal specificity the later sheet wins, so main.css can override
  // style.css, and both can override tokens.css.
  EXPECT_LT(tokens, style);
  EXPECT_LT(style, kit);
  EXPECT_NE(html.find("<script src=\"main.js\"></script>"), std::string::npos);
  EXPECT_EQ(html.find("type=\"module\""), std::string::npos);
}
#endif

TEST(WebAssets, LookupIsExactAndMissesGiveNull) {
  EXPECT_EQ(orv::web::find_asset(""), nullptr);
  EXPECT_EQ(orv::web::find_asset("index.html"), nullptr);  // keys carry the leading "/"
  EXPECT_EQ(orv::web::find_asset("/nope.js"), nullptr);
}

}  // namespace
