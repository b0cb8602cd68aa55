// Signatures made by Debian's minisign with throwaway keys, checked by our verifier.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "host/minisign.h"
#include "kit.h"

using namespace orv::host;
using namespace orv_test;

namespace {

// A view, not a copy, so the string must outlive it. A temporary as in bytes(data + "x") lasts
// until the end of the full expression, which covers the verify() call around it.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The keys and the signed file are made once for the suite, since each key means running an
// external program. The tests leave them unchanged. Each sign() call writes to the same
// "file.minisig", so tests work from the text it returns and not from that file.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    key = new Key(make_key(*dir, "k"));
    other = new Key(make_key(*dir, "other"));
    // The explicit length 18 keeps the NUL in the middle; without it the string would end after
    // "the program". With the 100000 x's the file is 100018 bytes long.
    write_file(*dir / "file", std::string("the program\0bytes\n", 18) + std::string(100000, 'x'));
  }
  static void TearDownTestSuite() {
    delete key;
    delete other;
    delete dir;
  }
  static TempDir* dir;
  static Key* key;
  static Key* other;

  // Returns a value, so it cannot use ASSERT; a failed parse is recorded and an empty key lets the
  // test run on. sig() does the same.
  minisign::PublicKey pub(const Key& k) {
    std::string err;
    auto p = minisign::parse_public_key(k.pub_text(), &err);
    EXPECT_TRUE(p) << err;
    return p.value_or(minisign::PublicKey{});
  }
  minisign::Signature sig(const std::string& text) {
    std::string err;
    auto s = minisign::parse_signature(text, &err);
    EXPECT_TRUE(s) << err;
    return s.value_or(minisign::Signature{});
  }
};
TempDir* Minisign::dir = nullptr;
Key* Minisign::key = nullptr;
Key* Minisign::other = nullptr;

}  // namespace

TEST_F(Minisign, PublicKeyForms) {
  std::string text = key->pub_text();
  std::string err;
  auto a = minisign::parse_public_key(text, &err);
  ASSERT_TRUE(a) << err;
  // The update service setting: the .pub file's text in base64 (152 characters for minisign's own).
  std::string b64 = base64(text);
  EXPECT_EQ(b64.size(), 152u);
  auto b = minisign::parse_public_key(b64, &err);
  ASSERT_TRUE(b) << err;
  // Drops the comment line, leaving the bare key line as the third accepted form.
  auto line = text.substr(text.find('\n') + 1);
  auto c = minisign::parse_public_key(line, &err);
  ASSERT_TRUE(c) << err;
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->key, c->key);
  EXPECT_EQ(a->key_id, b->key_id);
  // The key id as minisign prints it in the comment.
  EXPECT_NE(text.find(minisign::key_id_text(a->key_id)), std::string::npos) << text;
  EXPECT_EQ(minisign::key_id_text({0x0F, 0, 0, 0, 0, 0, 0, 0}), "F");
  // The id is read as a little-endian number and printed without leading zeros: the bytes reversed
  // are 02 34 00 00 00 00 AB CD, and the first 0 is dropped. An all-zero id still prints one
  // digit.
  EXPECT_EQ(minisign::key_id_text({0xCD, 0xAB, 0, 0, 0, 0, 0x34, 0x02}), "23400000000ABCD");
  EXPECT_EQ(minisign::key_id_text({}), "0");

  for (std::string bad : {std::string(), std::string("RWQ"), std::string("not base64 at all!"),
                          base64("untrusted comment: x\nAAAA\n"), text.substr(0, text.size() - 10)}) {
    // Cleared each time, so a non-empty text proves that this parse set it and not an earlier one.
    err.clear();
    EXPECT_FALSE(minisign::parse_public_key(bad, &err)) << bad;
    EXPECT_FALSE(err.empty());
  }
}

// By default minisign signs a hash of the file, while the legacy kind signs the file's bytes
// themselves. The parser must tell them apart and the verifier must follow, both from memory and
// from a descriptor.
TEST_F(Minisign, BothKindsVerify) {
  std::string data = read_file(*dir / "file");
  for (bool legacy : {false, true}) {
    std::string text = key->sign(*dir / "file", legacy, "timestamp:1 file:orvane");
    ASSERT_FALSE(text.empty());
    auto s = sig(text);
    EXPECT_EQ(s.prehashed, !legacy);
    EXPECT_EQ(s.trusted_comment, "timestamp:1 file:orvane");
    EXPECT_EQ(minisign::verify(pub(*key), s, bytes(data)), "") << legacy;
    int fd = ::open((*dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(minisign::verify_fd(pub(*key), s, fd, 1 << 20), "");
    // The 100018-byte file fits the cap of 1 << 20 above but not 1000. The same descriptor serves
    // both calls, so the second starts with whatever offset the first left.
    EXPECT_NE(minisign::verify_fd(pub(*key), s, fd, 1000), "") << "size cap";
    ::close(fd);
    // CRLF line ends, as a signature pasted on another system may have.
    std::string crlf;
    for (char ch : text) {
      if (ch == '\n') crlf += '\r';
      crlf += ch;
    }
    EXPECT_EQ(minisign::verify(pub(*key), sig(crlf), bytes(data)), "");
  }
}

TEST_F(Minisign, TamperingIsCaught) {
  std::string data = read_file(*dir / "file");
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    std::string text = key->sign(*dir / "file", legacy, "trusted words");
    // A changed byte in the file.
    std::string changed = data;
    // Flips the lowest bit of one x, making it a y; the length stays the same, so only the content
    // can give it away.
    changed[5000] ^= 1;
    EXPECT_EQ(minisign::verify(pub(*key), sig(text), bytes(changed)), "the signature does not match the file");
    // A truncated or extended file.
    EXPECT_NE(minisign::verify(pub(*key), sig(text), bytes(data.substr(1))), "");
    EXPECT_NE(minisign::verify(pub(*key), sig(text), bytes(data + "x")), "");
    // A changed trusted comment.
    std::string tc = text;
    // Changes a single space to an underscore. The file's own signature still matches, so the
    // refusal has to come from the global signature, which also covers the trusted comment.
    tc.replace(tc.find("trusted words"), 13, "trusted_words");
    EXPECT_EQ(minisign::verify(pub(*key), sig(tc), bytes(data)), "the signature's trusted comment has been altered");
    // Signed by another key: its id is named.
    std::string by_other = other->sign(*dir / "file", legacy);
    std::string err = minisign::verify(pub(*key), sig(by_other), bytes(data));
    EXPECT_NE(err.find("not with the configured key"), std::string::npos) << err;
    // The right key id with another key's signature bytes.
    auto forged = sig(by_other);
    // With the id made to match, the key id comparison no longer stops it, and the signature check
    // itself has to refuse.
    forged.key_id = pub(*key).key_id;
    EXPECT_EQ(minisign::verify(pub(*key), forged, bytes(data)), "the signature does not match the file");
  }
  // Switching the kind byte (Ed <-> ED) breaks the signature.
  auto s = sig(key->sign(*dir / "file", false));
  // The flag selects whether the hash or the raw bytes are checked, so a signature made over the
  // hash cannot match once it is cleared.
  s.prehashed = false;
  EXPECT_NE(minisign::verify(pub(*key), s, bytes(data)), "");
}

TEST_F(Minisign, MalformedSignaturesAreRefused) {
  std::string text = key->sign(*dir / "file");
  // Splits at each newline and drops an unterminated last piece, so a signature file ending in a
  // newline gives exactly its four lines.
  auto lines = [&] {
    std::vector<std::string> v;
    std::string cur;
    for (char ch : text) {
      if (ch == '\n') {
        v.push_back(cur);
        cur.clear();
      } else {
        cur += ch;
      }
    }
    return v;
  }();
  // Must be an ASSERT: the table below indexes up to lines[3].
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> v) {
    std::string s;
    for (auto& l : v) s += l + "\n";
    return s;
  };
  // Apart from the first two, each entry spoils one thing in a valid signature, so a parser that
  // skips that one check would accept it. The "RXh" entry replaces the first characters of the
  // base64 line, which hold the algorithm bytes.
  std::vector<std::string> bad = {
      "",
      "garbage",
      join({lines[0], lines[1], lines[2]}),                                   // no global signature
      join({"comment: x", lines[1], lines[2], lines[3]}),                     // no untrusted comment
      join({lines[0], lines[1], "comment: x", lines[3]}),                     // no trusted comment
      join({lines[0], lines[1].substr(0, 40), lines[2], lines[3]}),           // short signature line
      join({lines[0], "RXh" + lines[1].substr(3), lines[2], lines[3]}),       // unknown algorithm
      join({lines[0], lines[1], lines[2], lines[3].substr(0, 20)}),           // short global signature
      join({lines[0], lines[1], lines[2], lines[3], "extra"}),
  };
  for (const auto& b : bad) {
    std::string err;
    EXPECT_FALSE(minisign::parse_signature(b, &err)) << b;
    EXPECT_FALSE(err.empty());
  }
}
