// Tiles whose names share one text: every tile reaches its own entry. Names that are not UTF-8
// reach the page with U+FFFD in place of their bad bytes, so `dup\xff.txt` and `dup\xfe.txt` both
// show as "dup\uFFFD.txt"; the page hands the item's node (and a file's name bytes) beside the
// path text, as it would from the children pages it was given, and the commands reach that item.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "commands/dispatch.h"
#include "commands/item_ref.h"
#include "fake_app.h"

namespace orv::testing {
namespace {

using nlohmann::json;
using namespace commands;

const std::string kLossy = "\xEF\xBF\xBD";  // U+FFFD

struct Outcome {
  std::optional<std::string> ok;
  std::optional<std::string> err;
};

class SameText : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::instance().clear();
    app = std::make_shared<FakeApp>();
    app->manage_all();
    tmp.file("dup\xff.txt", 700000);
    tmp.file("dup\xfe.txt", 400000);
    tmp.file("same\xff/inner.txt", 3000);
    tmp.file("same\xff/x\xff", 300);
    tmp.file("same\xfe/inner.txt", 2000);
    tmp.file("same\xfe/x\xff", 200);
  }

  Outcome call(const std::string& cmd, const json& args) {
    Outcome out;
    Responder r{[&](std::string v) { out.ok = std::move(v); }, [&](std::string e) { out.err = std::move(e); }};
    EXPECT_TRUE(dispatch(app, nullptr, cmd, args, false, r));
    return out;
  }
  // The final event of `epoch` (hang guard only).
  json final_event(uint64_t epoch) {
    json found;
    EXPECT_TRUE(app->wait_emits([&](const std::vector<Emit>& es) {
      for (const auto& e : es)
        if (e.payload.value("epoch", uint64_t{0}) == epoch && e.payload["t"] != "start" && e.payload["t"] != "progress") {
          found = e.payload;
          return true;
        }
      return false;
    }));
    return found;
  }
  // Starts a scan the way the page does and waits for its end; gives its epoch.
  uint64_t scan(const json& args) {
    Outcome o = call("start_scan", args);
    EXPECT_TRUE(o.ok) << args.dump(-1, ' ', false, json::error_handler_t::replace) << ": " << o.err.value_or("");
    const uint64_t epoch = app->st<EpochState>().epoch.load();
    final_event(epoch);
    return epoch;
  }
  json page(uint64_t epoch, uint32_t idx) {
    Outcome o = call("list_children", {{"epoch", epoch}, {"idx", idx}});
    EXPECT_TRUE(o.ok) << o.err.value_or("");
    return o.ok ? json::parse(*o.ok) : json::object();
  }
  // What the page sends for the tile of size `s` in the page of folder `idx`: the tile's path
  // text, the epoch, the folder's own index for a folder tile, else the listing folder's and the
  // file's "raw" when its page gave one.
  json tile_args(uint64_t epoch, uint32_t idx, uint64_t s) {
    const json p = page(epoch, idx);
    for (const json& item : p["items"]) {
      if (item["s"] != s) continue;
      json args = {{"path", p["path"].get<std::string>() + "/" + item["n"].get<std::string>()}, {"epoch", epoch}};
      args["idx"] = item.contains("idx") ? item["idx"].get<uint32_t>() : idx;
      if (!item.contains("idx") && item.contains("raw")) args["raw"] = item["raw"];
      return args;
    }
    ADD_FAILURE() << "no tile of " << s << " bytes in " << p.dump(-1, ' ', false, json::error_handler_t::replace);
    return json::object();
  }
  uint32_t folder_idx(uint64_t epoch, uint64_t s) { return tile_args(epoch, 0, s)["idx"].get<uint32_t>(); }
  std::vector<std::string> open(const json& args) {
    const size_t before = app->ops().size();
    Outcome o = call("open_explorer", args);
    EXPECT_EQ(o.ok, "null") << o.err.value_or("");
    const std::vector<std::string> ops = app->ops();
    return {ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end()};
  }

  std::shared_ptr<FakeApp> app;
  TempDir tmp;
};

// Enter and "Open location" both send open_explorer with the selected tile: each tile reveals its
// own entry, also for items inside one of two folders of the same text.
TEST_F(SameText, OpenLocationRevealsTheTilesOwnEntry) {
  const uint64_t epoch = scan({{"path", tmp.path()}});
  const uint32_t ff = folder_idx(epoch, 3300);
  const uint32_t fe = folder_idx(epoch, 2200);
  struct Case {
    const char* tile;
    uint32_t folder;
    uint64_t size;
    std::string revealed;
  };
  const Case cases[] = {
      {"dup\\xff.txt", 0, 700000, tmp / "dup\xff.txt"},
      {"dup\\xfe.txt", 0, 400000, tmp / "dup\xfe.txt"},
      {"same\\xff", 0, 3300, tmp / "same\xff"},
      {"same\\xfe", 0, 2200, tmp / "same\xfe"},
      {"same\\xff/inner.txt", ff, 3000, tmp / "same\xff/inner.txt"},
      {"same\\xfe/inner.txt", fe, 2000, tmp / "same\xfe/inner.txt"},
      {"same\\xff/x\\xff", ff, 300, tmp / "same\xff/x\xff"},
      {"same\\xfe/x\\xff", fe, 200, tmp / "same\xfe/x\xff"},
  };
  for (const Case& c : cases) {
    const json args = tile_args(epoch, c.folder, c.size);
    EXPECT_EQ(open(args), std::vector<std::string>{"reveal " + c.revealed}) << c.tile;
  }
}

// "Rescan this folder" sends start_scan with the folder's node: the walk starts at that folder.
// Enter on the address box it filled sends the start event's path with that scan's root node: the
// same folder again.
TEST_F(SameText, RescanThisFolderScansTheTilesOwnFolder) {
  struct Case {
    const char* tile;
    uint64_t size;
    std::string root;
  };
  const Case cases[] = {
      {"same\\xff", 3300, tmp / "same\xff"},
      {"same\\xfe", 2200, tmp / "same\xfe"},
  };
  for (const Case& c : cases) {
    const uint64_t first = scan({{"path", tmp.path()}});
    const json args = tile_args(first, 0, c.size);
    const uint64_t second = scan({{"path", args["path"]}, {"epoch", args["epoch"]}, {"idx", args["idx"]}});
    ASSERT_EQ(second, first + 1) << c.tile;
    EXPECT_EQ(final_event(second)["bytes"], c.size) << c.tile;
    json shown;
    for (const Emit& e : app->emits())
      if (e.payload.value("epoch", uint64_t{0}) == second && e.payload["t"] == "start") shown = e.payload["path"];
    const uint64_t third = scan({{"path", shown}, {"epoch", second}, {"idx", 0}});
    EXPECT_EQ(final_event(third)["bytes"], c.size) << c.tile;
    std::lock_guard lk(app->st<TreeState>().tree->mutex);
    EXPECT_EQ(app->st<TreeState>().tree->tree.path_of(0), c.root) << c.tile;
  }
}

// The children pages: each folder of the shared text lists its own files, and a name that is not
// UTF-8 carries its bytes under "raw" beside its lossy text, after the other keys.
TEST_F(SameText, ChildrenPagesOfTheSameTextAreTheirOwn) {
  const uint64_t epoch = scan({{"path", tmp.path()}});
  const std::string x = "x" + kLossy;
  struct Case {
    const char* folder;
    uint32_t idx;
    json items;  // [n, s, raw], largest first
  };
  const Case cases[] = {
      {"root", 0, json::array({json::array({"dup" + kLossy + ".txt", 700000, "647570ff2e747874"}),
                               json::array({"dup" + kLossy + ".txt", 400000, "647570fe2e747874"}),
                               json::array({"same" + kLossy, 3300, "73616d65ff"}),
                               json::array({"same" + kLossy, 2200, "73616d65fe"})})},
      {"same\\xff", folder_idx(epoch, 3300),
       json::array({json::array({"inner.txt", 3000, nullptr}), json::array({x, 300, "78ff"})})},
      {"same\\xfe", folder_idx(epoch, 2200),
       json::array({json::array({"inner.txt", 2000, nullptr}), json::array({x, 200, "78ff"})})},
  };
  for (const Case& c : cases) {
    json items = json::array();
    const json listed = page(epoch, c.idx);
    for (const json& item : listed["items"]) items.push_back({item["n"], item["s"], item.value("raw", json(nullptr))});
    std::sort(items.begin(), items.end(), [](const json& a, const json& b) { return a[1] > b[1]; });
    EXPECT_EQ(items, c.items) << c.folder;
  }
  const std::string root = call("list_children", {{"epoch", epoch}, {"idx", 0}}).ok.value_or("");
  EXPECT_NE(root.find("{\"n\":\"dup" + kLossy + ".txt\",\"d\":false,\"s\":700000,\"raw\":\"647570ff2e747874\"}"),
            std::string::npos)
      << root;
}

// A path text alone, or beside a reference that does not lead to an entry of that text (another
// scan, no such node, another folder, a raw name that is no single name), is found by its text as
// before: the first real name of that text in bytewise order. A raw name that is gone opens its
// folder, never a namesake.
TEST_F(SameText, TextCallersAndStaleReferencesKeepTheTextRule) {
  const uint64_t epoch = scan({{"path", tmp.path()}});
  const uint32_t ff = folder_idx(epoch, 3300);
  const std::string dup = tmp / ("dup" + kLossy + ".txt");
  const std::string first = "reveal " + (tmp / "dup\xfe.txt");
  struct Case {
    const char* what;
    json args;
    std::string op;
  };
  const Case cases[] = {
      {"text alone", {{"path", dup}}, first},
      {"epoch without idx", {{"path", dup}, {"epoch", epoch}, {"raw", "647570ff2e747874"}}, first},
      {"another epoch", {{"path", dup}, {"epoch", epoch + 1}, {"idx", 0}, {"raw", "647570ff2e747874"}}, first},
      {"no such node", {{"path", dup}, {"epoch", epoch}, {"idx", 4000000}, {"raw", "647570ff2e747874"}}, first},
      {"another folder", {{"path", dup}, {"epoch", epoch}, {"idx", ff}, {"raw", "647570ff2e747874"}}, first},
      {"raw of another text", {{"path", dup}, {"epoch", epoch}, {"idx", 0}, {"raw", "6162"}}, first},
      {"raw not hex", {{"path", dup}, {"epoch", epoch}, {"idx", 0}, {"raw", "647570ff2e74787"}}, first},
      {"raw with a separator", {{"path", tmp / "dup/x"}, {"epoch", epoch}, {"idx", 0}, {"raw", "6475702f78"}},
       "open " + (tmp / "dup")},
      {"no raw", {{"path", dup}, {"epoch", epoch}, {"idx", 0}, {"raw", nullptr}}, first},
      {"raw of a name that is gone", {{"path", dup}, {"epoch", epoch}, {"idx", 0}, {"raw", "647570fd2e747874"}},
       "open " + tmp.path()},
  };
  for (const Case& c : cases) EXPECT_EQ(open(c.args), std::vector<std::string>{c.op}) << c.what;
}

}  // namespace
}  // namespace orv::testing
