/*
 * Parses minisign public keys and signature files and checks file data against them with
 * libsodium. Text is split into lines, base64-decoded and cut at fixed offsets into PublicKey and
 * Signature; verify or verify_fd then compares key ids, obtains the signed message (the data or
 * its hash) and leaves both Ed25519 checks to check. The parsers report failure through the error
 * string, which must not be null, and the verifiers return a text that is empty on success.
 * Parsers and verifiers first initialise libsodium through sodium_once, which throws on failure
 * instead of returning an error.
 */
#include "host/minisign.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace orv::host::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxComment = 8192;

void sodium_once() {
  static std::once_flag once;
  // When the lambda throws, the flag stays unset, so a later call tries the initialisation again.
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  });
}

bool base64(std::string_view in, std::vector<std::uint8_t>* out) {
  out->assign(in.size(), 0);
  std::size_t n = 0;
  // With no end pointer given, libsodium fails unless the whole input is consumed, so trailing
  // characters are refused.
  if (sodium_base642bin(out->data(), out->size(), in.data(), in.size(), nullptr, &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  out->resize(n);
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  return s;
}

// Splits into lines, dropping a trailing \r of each.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

std::optional<PublicKey> key_from_line(std::string_view line, std::string* error) {
  std::vector<std::uint8_t> raw;
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key; the offsets below follow that layout
  // and rely on this size check.
  if (!base64(trim(line), &raw) || raw.size() != 42) {
    *error = "the public key is not a minisign public key";
    return std::nullopt;
  }
  if (raw[0] != 'E' || raw[1] != 'd') {
    *error = "the public key is not an Ed25519 minisign key";
    return std::nullopt;
  }
  PublicKey k;
  std::memcpy(k.key_id.data(), raw.data() + 2, 8);
  std::memcpy(k.key.data(), raw.data() + 10, 32);
  return k;
}

// Ed25519 check of `msg` against `sig`.
bool ed25519_ok(const std::array<std::uint8_t, 64>& sig, const std::uint8_t* msg, std::size_t len,
                const std::array<std::uint8_t, 32>& key) {
  return crypto_sign_verify_detached(sig.data(), msg, len, key.data()) == 0;
}

// The file signature is checked first, then the global one over its 64 bytes followed by the
// comment. The second check binds the comment to this very signature, so a comment taken from
// another signature file fails.
std::string check(const PublicKey& key, const Signature& sig, const std::uint8_t* msg, std::size_t len) {
  if (!ed25519_ok(sig.sig, msg, len, key.key)) return "the signature does not match the file";
  std::vector<std::uint8_t> global(sig.sig.begin(), sig.sig.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_ok(sig.global_sig, global.data(), global.size(), key.key))
    return "the signature's trusted comment has been altered";
  return {};
}

// Runs before any file data is hashed, so a file signed with another key is reported by both ids
// instead of as a bad signature.
std::string check_key_id(const PublicKey& key, const Signature& sig) {
  if (key.key_id != sig.key_id)
    return "the file is signed with key " + key_id_text(sig.key_id) + ", not with the configured key " +
           key_id_text(key.key_id);
  return {};
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  // The id is stored lowest byte first, so it is written from the last byte: 34 12 followed by six
  // zero bytes gives "1234", and eight zero bytes give "0".
  for (int i = 7; i >= 0; --i) {
    s += hex[id[i] >> 4];
    s += hex[id[i] & 15];
  }
  // Written as minisign writes it in its comments: upper-case hex without leading zeros.
  const size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? "0" : s.substr(first);
}

std::optional<PublicKey> parse_public_key(std::string_view text, std::string* error) {
  sodium_once();
  text = trim(text);
  if (text.empty()) {
    *error = "no public key is configured";
    return std::nullopt;
  }
  // The whole .pub file, base64-encoded (the update service setting).
  if (text.find('\n') == std::string_view::npos && text.size() > 56) {
    // A bare key line is 56 characters (42 bytes in base64), so longer single-line text can only
    // be a wrapped .pub file. Decoding shortens the text, so the recursive call comes to an end.
    std::vector<std::uint8_t> raw;
    if (!base64(text, &raw)) {
      *error = "the public key is not a minisign public key";
      return std::nullopt;
    }
    std::string decoded(raw.begin(), raw.end());
    if (decoded.find('\n') == std::string::npos) {
      *error = "the public key is not a minisign public key";
      return std::nullopt;
    }
    return parse_public_key(decoded, error);
  }
  auto lines = lines_of(text);
  if (lines.size() == 1) return key_from_line(lines[0], error);
  if (lines.size() == 2 && lines[0].substr(0, kUntrusted.size()) == kUntrusted)
    return key_from_line(lines[1], error);
  *error = "the public key is not a minisign public key";
  return std::nullopt;
}

std::optional<Signature> parse_signature(std::string_view text, std::string* error) {
  sodium_once();
  auto lines = lines_of(text);
  // lines_of drops blank lines at the end but not before or between the others, so a final newline
  // is accepted while a leading blank line makes the count wrong.
  if (lines.size() != 4) {
    *error = "the signature is not a minisign signature (four lines expected)";
    return std::nullopt;
  }
  if (lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    *error = "the signature does not start with an untrusted comment";
    return std::nullopt;
  }
  std::vector<std::uint8_t> raw;
  if (!base64(trim(lines[1]), &raw) || raw.size() != 74) {
    *error = "the signature line is not a minisign signature";
    return std::nullopt;
  }
  Signature s;
  if (raw[0] == 'E' && raw[1] == 'd')
    s.prehashed = false;
  else if (raw[0] == 'E' && raw[1] == 'D')
    s.prehashed = true;
  else {
    *error = "the signature uses an unknown algorithm";
    return std::nullopt;
  }
  std::memcpy(s.key_id.data(), raw.data() + 2, 8);
  std::memcpy(s.sig.data(), raw.data() + 10, 64);
  if (lines[2].substr(0, kTrusted.size()) != kTrusted || lines[2].size() > kMaxComment) {
    *error = "the signature has no trusted comment";
    return std::nullopt;
  }
  // Not trimmed: the global signature covers these exact bytes, so even a lost trailing space
  // would make it fail.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (!base64(trim(lines[3]), &raw) || raw.size() != 64) {
    *error = "the signature's global signature is malformed";
    return std::nullopt;
  }
  std::memcpy(s.global_sig.data(), raw.data(), 64);
  return s;
}

std::string verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  sodium_once();
  if (auto e = check_key_id(key, sig); !e.empty()) return e;
  if (!sig.prehashed) return check(key, sig, data.data(), data.size());
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> h{};
  crypto_generichash(h.data(), h.size(), data.data(), data.size(), nullptr, 0);
  return check(key, sig, h.data(), h.size());
}

std::string verify_fd(const PublicKey& key, const Signature& sig, int fd, std::uint64_t max_bytes) {
  sodium_once();
  if (auto e = check_key_id(key, sig); !e.empty()) return e;
  // Rewinds, so a descriptor just used for writing can be passed; one that cannot seek, such as a
  // pipe, is refused. After a full read the offset is left at the end of the file.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::string("cannot read the downloaded file: ") + std::strerror(errno);
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> whole;  // the plain kind signs the file itself
  std::vector<std::uint8_t> buf(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("cannot read the downloaded file: ") + std::strerror(errno);
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Tested before the chunk is hashed or stored, so `whole` never holds more than max_bytes; a
    // file of exactly max_bytes passes.
    if (total > max_bytes) return "the downloaded file is larger than allowed";
    if (sig.prehashed)
      crypto_generichash_update(&st, buf.data(), static_cast<std::size_t>(n));
    else
      whole.insert(whole.end(), buf.begin(), buf.begin() + n);
  }
  if (!sig.prehashed) return check(key, sig, whole.data(), whole.size());
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> h{};
  crypto_generichash_final(&st, h.data(), h.size());
  return check(key, sig, h.data(), h.size());
}

}  // namespace orv::host::minisign
