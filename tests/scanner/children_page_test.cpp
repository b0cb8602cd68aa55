/*
 * Checks how a folder's listing becomes the JSON page sent for it. Listed entries go through
 * page_files, which caps them and folds the surplus into one closing entry, then through
 * file_metas, whose results join the subfolders taken from a ScanTree in ChildrenPage::items.
 * Expected values are whole JSON strings, so key order and left-out keys are pinned as well as
 * figures. The last tests cover names that are not valid UTF-8 and the hex form that brings their
 * bytes back.
 */
#include <gtest/gtest.h>

#include "scanner/children_page.h"

namespace {

using namespace orv::scanner;

std::string dump(const nlohmann::ordered_json& j) {
  // With the default strict handler, dump throws on invalid UTF-8; replace writes U+FFFD instead.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<ChildBrief> files(std::initializer_list<std::pair<const char*, uint64_t>> list) {
  std::vector<ChildBrief> v;
  for (const auto& [n, s] : list) v.push_back(ChildBrief{n, s, false, false});
  return v;
}

std::vector<std::string> names(const FilePage& p) {
  std::vector<std::string> v;
  for (const auto& e : p.items) v.push_back(e.name);
  return v;
}

TEST(PageFiles, AtMostLimitEntriesStayInListingOrder) {
  const auto p = page_files(files({{"a", 1}, {"b", 9}, {"c", 5}}), 3);
  EXPECT_EQ(names(p), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p.total, 3u);
  EXPECT_EQ(p.rest_count, 0u);
  EXPECT_EQ(p.rest_bytes, 0u);
  EXPECT_TRUE(page_files({}, 100).items.empty());
}

TEST(PageFiles, OverLimitKeepsTheLargestStablyAndFoldsTheRest) {
  // With limit 4 the two 9s and two 5s stay; a (1) and f (2) fold into a count of 2 and 3 bytes.
  // The folded entry comes on top of the limit, so five items result.
  const auto p = page_files(files({{"a", 1}, {"b", 9}, {"c", 5}, {"d", 5}, {"e", 9}, {"f", 2}}), 4);
  // Ties keep listing order: b before e, c before d.
  EXPECT_EQ(names(p), (std::vector<std::string>{"b", "e", "c", "d", "__more__"}));
  EXPECT_EQ(p.total, 6u);
  EXPECT_EQ(p.rest_count, 2u);
  EXPECT_EQ(p.rest_bytes, 3u);
  EXPECT_EQ(p.items.back().size, 3u);
  EXPECT_FALSE(p.items.back().is_dir);

  const auto one = page_files(files({{"x", 4}, {"y", 1}, {"z", 3}}), 2);
  EXPECT_EQ(names(one), (std::vector<std::string>{"x", "z", "__more__"}));
  const auto metas = file_metas(one);
  ASSERT_EQ(metas.size(), 3u);
  EXPECT_EQ(dump(metas[2].to_json()), R"({"n":"__more__","d":false,"s":1,"files":1})");
}

TEST(PageFiles, AFileNamedLikeTheFoldedEntryStaysAPlainFile) {
  // The name alone doesn't mark a folded entry: this one has no "files" key.
  const auto p = page_files(files({{"__more__", 5}}), 100);
  const auto m = file_metas(p);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(dump(m[0].to_json()), R"({"n":"__more__","d":false,"s":5})");
}

TEST(ChildrenPageJson, KeysInFieldOrderAndOptionalsLeftOut) {
  ScanTree t("/r");
  const std::vector<std::string> subs = {"seen", "later"};
  FolderRecord root;
  // The two recorded subfolders plus the linked folder "mnt", which gets no node and so no idx in
  // the JSON.
  root.own_dirs = 3;
  const auto k = t.record(0, root, subs);
  FolderRecord denied;
  denied.denied = true;
  // Only "seen" is recorded, so "later" keeps "done":false.
  t.record(k[0], denied, {});

  ChildrenPage page;
  page.epoch = 3;
  page.idx = 0;
  page.path = t.path_of(0);
  page.dirs = t.nodes[0].dirs;
  page.done = true;
  page.items = t.children_meta(0);
  const std::vector<ChildBrief> listed = {{"f.txt", 12, false, false}, {"mnt", 0, true, true}};
  const auto fp = page_files(listed, 5000);
  for (auto& m : file_metas(fp)) page.items.push_back(std::move(m));
  page.files_total = fp.total;

  EXPECT_EQ(dump(page.to_json()),
            R"({"epoch":3,"idx":0,"path":"/r","s":0,"files":0,"dirs":3,"done":true,"denied":false,)"
            R"("timed_out":false,"items":[{"n":"seen","d":true,"s":0,"idx":1,"files":0,"dirs":0,"denied":true,)"
            R"("done":true},{"n":"later","d":true,"s":0,"idx":2,"files":0,"dirs":0,"done":false},)"
            R"({"n":"f.txt","d":false,"s":12},{"n":"mnt","d":true,"s":0}],"files_total":2})");
}

TEST(ChildrenPageJson, EmptyFolderAndHostileNames) {
  ChildrenPage page;
  page.path = "/x/\xFF\n";
  EXPECT_EQ(dump(page.to_json()),
            "{\"epoch\":0,\"idx\":0,\"path\":\"/x/\xEF\xBF\xBD\\n\",\"s\":0,\"files\":0,\"dirs\":0,\"done\":false,"
            "\"denied\":false,\"timed_out\":false,\"items\":[],\"files_total\":0}");
  ChildMeta m;
  // 0xC3 opens a two-byte sequence that never ends, so the name is invalid.
  m.n = "a\xC3";
  m.timed_out = true;
  m.denied = false;  // false optionals are not written
  // Unlike denied, done is written even when false.
  m.done = false;
  // The name's bytes also leave as hex, after the other keys, so that they can be asked for again.
  EXPECT_EQ(dump(m.to_json()),
            "{\"n\":\"a\xEF\xBF\xBD\",\"d\":false,\"s\":0,\"timed_out\":true,\"done\":false,\"raw\":\"61c3\"}");
}

TEST(ChildrenPageJson, RawNameHexRoundTrip) {
  const std::pair<std::string, std::string> cases[] = {
      {"dup\xff.txt", "647570ff2e747874"}, {std::string("\x00\x7f\x80", 3), "007f80"}, {"x", "78"}};
  for (const auto& [name, hex] : cases) {
    EXPECT_EQ(name_hex(name), hex);
    EXPECT_EQ(name_from_hex(hex), name);
  }
  // Upper-case digits are read too, though name_hex writes lower case.
  EXPECT_EQ(name_from_hex("647570FF"), "dup\xff");
  // Empty, odd length, then non-hex characters at even length.
  for (const char* bad : {"", "6", "6g", "zz", "64 5"}) EXPECT_EQ(name_from_hex(bad), std::nullopt) << bad;
  ChildMeta valid;
  // Valid UTF-8 beyond ASCII needs no raw key.
  valid.n = "plain \xE2\x82\xAC";
  EXPECT_FALSE(valid.to_json().contains("raw"));
}

}  // namespace
