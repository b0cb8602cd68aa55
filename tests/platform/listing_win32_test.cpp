// The Win32 platform layer: the listing and console decisions as plain functions (the cases
// Wine cannot produce: junctions and other reparse tags, Windows' own error codes, a console
// with a legacy code page), and the real calls on folders made by the test.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/dir_entries.h"
#include "platform/exe_path.h"
#include "platform/fs_query.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/win32/find_rules.h"
#include "platform/win32/wide.h"
#include "../win32/temp_dir.h"

namespace orv::platform {
namespace {

using testing::TempDir;
using win32::narrow;
using win32::widen;

constexpr uint32_t kDir = 0x10, kReparse = 0x400, kHidden = 0x2, kSystem = 0x4;
constexpr uint32_t kJunction = 0xA0000003, kSymlink = 0xA000000C, kDedup = 0x80000013, kCloud = 0x9000001A;

TEST(Win32EntryTable, AttributesAndTags) {
  struct Case {
    uint32_t attrs, tag;
    EntryKind kind;
  } cases[] = {
      {kDir, 0, EntryKind::Folder},
      {kDir | kHidden | kSystem, 0, EntryKind::Folder},
      {0x20, 0, EntryKind::File},
      {0x80, 0, EntryKind::File},
      {kReparse, kSymlink, EntryKind::File},         // file symbolic link
      {kReparse | 0x20, kDedup, EntryKind::File},    // deduplicated file
      {kDir | kReparse, kJunction, EntryKind::File},  // junction: counted, never entered
      {kDir | kReparse, kSymlink, EntryKind::File},   // directory symbolic link
      {kDir | kReparse, kCloud, EntryKind::Skip},     // not a name surrogate: no trace
      {kDir | kReparse, 0, EntryKind::Skip},          // what Wine reports for a Unix link to a folder
      {kDir, kJunction, EntryKind::Folder},           // a tag without the reparse bit means nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::entry_kind(c.attrs, c.tag), c.kind) << std::hex << c.attrs << " " << c.tag;
  }
}

TEST(Win32EntryTable, ExistenceFallbackRefusesLinksOnly) {
  struct Case {
    uint32_t attrs, tag;
    bool link;
  } cases[] = {
      {0x20, 0, false},                   // a plain file
      {kDir, 0, false},                   // a plain folder
      {kDir, kSymlink, false},            // a tag without the reparse bit means nothing
      {kReparse, kSymlink, true},         // file symbolic link
      {kDir | kReparse, kSymlink, true},  // directory symbolic link
      {kDir | kReparse, kJunction, true},
      {kReparse | 0x20, kDedup, false},   // deduplicated file: it is there
      {kReparse, kCloud, false},          // cloud file
      {kDir | kReparse, kCloud, false},   // cloud folder
      {kDir | kReparse, 0, false},        // reparse point without a name-surrogate tag
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::found_entry_is_link(c.attrs, c.tag), c.link) << std::hex << c.attrs << " " << c.tag;
  }
}

TEST(Win32Console, BytesGoOutInPiecesUntilAllAreWritten) {
  // The writer takes at most 3 bytes of each piece; everything arrives in order.
  std::string out;
  std::vector<size_t> pieces;
  EXPECT_EQ(win32::write_pieces("abcdefghij", 4,
                                [&](std::string_view piece, uint32_t& written) {
                                  pieces.push_back(piece.size());
                                  written = static_cast<uint32_t>(std::min<size_t>(piece.size(), 3));
                                  out.append(piece.substr(0, written));
                                  return uint32_t{0};
                                }),
            0u);
  EXPECT_EQ(out, "abcdefghij");
  EXPECT_EQ(pieces, (std::vector<size_t>{4, 4, 4, 1}));
  EXPECT_EQ(win32::write_pieces("", 4, [](std::string_view, uint32_t&) { return uint32_t{5}; }), 0u);

  // A failed write gives its own code; a write that succeeds with nothing written is a write
  // fault, not a reason to try again for ever.
  const std::pair<uint32_t, uint32_t> ends[] = {{232, 232}, {0, win32::kErrorWriteFault}};
  for (const auto& [code, want] : ends) {
    int calls = 0;
    const uint32_t got = win32::write_pieces("abcdef", 4, [&](std::string_view, uint32_t& written) {
      if (++calls == 1) {
        written = 2;
        return uint32_t{0};
      }
      written = 0;
      return code;
    });
    EXPECT_EQ(got, want);
    EXPECT_EQ(calls, 2);
  }
}

TEST(Win32Listing, FoldersAreReopenedByTheirUtf16Names) {
  // An unpaired surrogate becomes U+FFFD in the UTF-8 name; a valid folder name can read the same.
  const std::wstring lone = L"x\xD800y", lone_low = L"\xDC01", valid = L"x\xFFFDy";
  const std::string lossy = narrow(lone);
  ASSERT_EQ(lossy, narrow(valid));
  struct Case {
    std::vector<std::wstring> folders;  // in listing order; every one is opened in turn
  } cases[] = {
      {{L"a", lone, valid, L"b"}},
      {{valid, lone, L"\xD83D\xDE00", lone_low}},
      {{lone, lone, L"c"}},
      {{}},
  };
  for (const Case& c : cases) {
    win32::RawFolderNames raw;
    for (const auto& f : c.folders) raw.add(f);
    for (const auto& f : c.folders) EXPECT_EQ(raw.next(narrow(f)), f) << narrow(f);
    EXPECT_EQ(raw.next("later"), L"later");  // beyond the listing: the name as given
  }
  // A name other than the one at its place is taken as given.
  win32::RawFolderNames raw;
  raw.add(lone);
  EXPECT_EQ(raw.next("other"), L"other");
}

TEST(Win32Listing, WalkListingText) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"\\\\?\\C:\\Users", L"\\\\?\\C:\\Users"},
      {L"\\\\?\\C:\\", L"\\\\?\\C:"},
      {L"\\\\?\\C:\\\\\\", L"\\\\?\\C:"},
      {L"C:\\Users\\", L"\\\\?\\C:\\Users"},
      {L"\\\\?\\UNC\\srv\\share", L"\\\\?\\UNC\\srv\\share"},
      {L"", L"\\\\?\\"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(win32::walk_listing_text(in), want) << narrow(in);
}

TEST(Win32Listing, ScanSearchPattern) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\", "C:\\*"},
      {"C:", "C:\\*"},
      {"C:\\\\\\", "C:\\*"},
      {"C:\\Users\\", "\\\\?\\C:\\Users\\*"},
      {"C:\\Users\\Public", "\\\\?\\C:\\Users\\Public\\*"},
      {"\\\\?\\D:\\deep\\tree", "\\\\?\\D:\\deep\\tree\\*"},
      {"\\\\?\\D:\\", "\\\\?\\D:\\*"},
      {"\\\\server\\share\\dir", "\\\\?\\UNC\\server\\share\\dir\\*"},
      {"relative", "\\\\?\\relative\\*"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(win32::scan_search_pattern(in), want) << in;
}

TEST(Win32Listing, ErrorCodes) {
  // The console program: only "file not found" on the first search is an empty folder.
  EXPECT_FALSE(win32::walk_first_search_denied(2));
  for (uint32_t code : {3u, 5u, 21u, 32u, 33u, 123u, 267u, 1920u}) EXPECT_TRUE(win32::walk_first_search_denied(code));
  // The scan engine: gone, no access, not ready, sharing or lock violation are denied.
  for (uint32_t code : {3u, 5u, 21u, 32u, 33u}) EXPECT_TRUE(win32::scan_first_search_denied(code)) << code;
  for (uint32_t code : {2u, 123u, 267u, 1920u, 0u}) EXPECT_FALSE(win32::scan_first_search_denied(code)) << code;
  EXPECT_FALSE(win32::scan_next_search_denied(0));
  EXPECT_FALSE(win32::scan_next_search_denied(18));
  for (uint32_t code : {5u, 21u, 59u, 64u}) EXPECT_TRUE(win32::scan_next_search_denied(code)) << code;
}

TEST(Win32Console, OutputBranch) {
  EXPECT_TRUE(win32::console_needs_utf16(true, 437));
  EXPECT_TRUE(win32::console_needs_utf16(true, 936));
  EXPECT_FALSE(win32::console_needs_utf16(true, 65001));
  EXPECT_FALSE(win32::console_needs_utf16(false, 437));  // a file or a pipe: bytes as they are
  EXPECT_FALSE(win32::console_needs_utf16(false, 0));
}

TEST(Win32Path, BackslashJoin) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"C:\\", "Users"}, "C:\\Users"},
      {{"C:", "Users"}, "C:\\Users"},
      {{"C:", "Windows"}, "C:\\Windows"},
      {{"D:\\data\\", "x"}, "D:\\data\\x"},
      {{"", "x"}, "\\x"},
      {{"/home", "x"}, "/home\\x"},  // a slash is no separator here
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(join(in.first, in.second), want);
  std::string p = "C:\\";
  append_component(p, "Users");
  append_component(p, "Public");
  EXPECT_EQ(p, "C:\\Users\\Public");
}

TEST(Win32Text, LossyBothWays) {
  EXPECT_EQ(narrow(L"临时\\ü"), "临时\\ü");
  EXPECT_EQ(narrow(std::wstring{0xD83D, 0xDE00}), "😀");
  EXPECT_EQ(narrow(std::wstring{L'a', 0xD83D, L'b'}), "a\xEF\xBF\xBD" "b");  // lone high surrogate
  EXPECT_EQ(narrow(std::wstring{0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(widen("😀x"), (std::wstring{0xD83D, 0xDE00, L'x'}));
  EXPECT_EQ(widen("a\xFF" "b"), (std::wstring{L'a', 0xFFFD, L'b'}));
  EXPECT_EQ(widen("\xE4\xB8"), std::wstring(1, wchar_t(0xFFFD)));
  EXPECT_EQ(narrow(widen("数据 ü 😀")), "数据 ü 😀");
}

TEST(Win32FolderChain, ListsKindsAndSizes) {
  TempDir t;
  t.dir("sub");
  t.dir("sub\\inner");
  t.file("big.bin", 5368709121ull);  // beyond 32 bits: nFileSizeHigh counts
  t.file("数据.txt", 3);
  t.file("sub\\f", 7);
  FolderChain chain;
  ASSERT_TRUE(chain.open_root(*canonical_path(t.root())));
  auto entries = chain.entries();
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "big.bin");
  EXPECT_EQ(entries[0].kind, EntryKind::File);
  EXPECT_EQ(entries[0].size, 5368709121ull);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_EQ(entries[1].kind, EntryKind::Folder);
  EXPECT_EQ(entries[2].name, "数据.txt");
  EXPECT_EQ(entries[2].size, 3u);

  ASSERT_TRUE(chain.open_child("sub"));
  EXPECT_EQ(chain.depth(), 2u);
  EXPECT_EQ(chain.entries().size(), 2u);
  ASSERT_TRUE(chain.open_child("inner"));
  EXPECT_TRUE(chain.entries().empty());
  EXPECT_TRUE(chain.close_innermost());
  EXPECT_FALSE(chain.open_child("missing"));
  EXPECT_FALSE(chain.open_child("f"));  // a file cannot be listed
  EXPECT_EQ(chain.depth(), 2u);
}

TEST(Win32FolderChain, RootForms) {
  TempDir t;
  t.file("x", 1);
  // Trailing backslashes and the plain drive form reach the same listing.
  for (const std::string& root : {t.root(), t.root() + "\\\\", *canonical_path(t.root()) + "\\"}) {
    FolderChain chain;
    ASSERT_TRUE(chain.open_root(root)) << root;
    EXPECT_EQ(chain.entries().size(), 1u) << root;
  }
  FolderChain missing;
  EXPECT_FALSE(missing.open_root(t.at("nope")));
  FolderChain file;
  EXPECT_FALSE(file.open_root(t.at("x")));
}

TEST(Win32FolderChain, DeeperThanTheClassicPathLimit) {
  TempDir t;
  std::string rel;
  const std::string seg(60, 'd');
  for (int i = 0; i < 10; ++i) {
    rel += (rel.empty() ? "" : "\\") + seg;
    const std::wstring full = L"\\\\?\\" + widen(t.at(rel));
    ASSERT_TRUE(::CreateDirectoryW(full.c_str(), nullptr)) << i;
  }
  FolderChain chain;
  ASSERT_TRUE(chain.open_root(*canonical_path(t.root())));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(chain.open_child(seg)) << i;
  EXPECT_EQ(chain.depth(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(chain.close_innermost());
}

TEST(Win32FsQuery, ExistsAndCanonical) {
  TempDir t;
  t.dir("a");
  t.file("a\\f.txt", 4);
  EXPECT_TRUE(path_exists(t.root()));
  EXPECT_TRUE(path_exists(t.at("a\\f.txt")));
  EXPECT_FALSE(path_exists(t.at("nope")));
  EXPECT_FALSE(path_exists(""));
  const auto c = canonical_path(t.at("a\\..\\a\\f.txt"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->rfind("\\\\?\\", 0), 0u) << *c;
  EXPECT_EQ(c->substr(c->size() - 8), "\\a\\f.txt");
  EXPECT_FALSE(canonical_path(t.at("nope")));
}

TEST(Win32ReadFile, OnlyRegularFiles) {
  TempDir t;
  t.dir("d");
  const std::string f = t.at("r.json");
  const HANDLE h = ::CreateFileW(widen(f).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  ::WriteFile(h, "[1]\n", 4, &n, nullptr);
  ::CloseHandle(h);
  EXPECT_EQ(read_file(f), std::optional<std::string>("[1]\n"));
  EXPECT_FALSE(read_file(t.at("d")));
  EXPECT_FALSE(read_file(t.at("nope")));
}

TEST(Win32Process, ExeDirAndMemory) {
  const auto exe = exe_path();
  const auto dir = exe_dir();
  ASSERT_TRUE(exe && dir);
  EXPECT_EQ(exe->rfind(*dir, 0), 0u);
  EXPECT_EQ(join(*dir, "rules.json").substr(dir->size()), dir->back() == '\\' ? "rules.json" : "\\rules.json");
  EXPECT_GT(rss_bytes(), 0u);
  EXPECT_GE(peak_rss_bytes(), rss_bytes());
}

}  // namespace
}  // namespace orv::platform
