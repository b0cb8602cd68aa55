#pragma once
// minisign signatures, checked with libsodium: the public key (its key line, the text of a .pub
// file, or that text base64-encoded as the update service setting holds it), the four-line
// signature file, and both signature kinds: "Ed" signs the file itself, "ED" (what minisign writes
// by default) signs the file's BLAKE2b-512 hash. A signature is good only when its key id is the
// key's, the file signature holds, and the global signature over the file signature and the
// trusted comment holds.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::host::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 hash is signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> sig{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_sig{};
};

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Nothing, with `error` set, when the text is not a minisign public key.
std::optional<PublicKey> parse_public_key(std::string_view text, std::string* error);

// Nothing, with `error` set, when the text is not a minisign signature file.
std::optional<Signature> parse_signature(std::string_view text, std::string* error);

// Checks the signature of `data`. Empty when good, else what is wrong.
std::string verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data);

// Checks the signature of the file open at `fd` (read from its start; at most `max_bytes`).
std::string verify_fd(const PublicKey& key, const Signature& sig, int fd, std::uint64_t max_bytes);

}  // namespace orv::host::minisign
