/*
 * Computes SHA-256 digests with libsodium and returns them as lower-case hex. Files are hashed a
 * block at a time through one reused 64 KiB buffer, byte strings in one call, and ShortDigest cuts
 * a digest down for messages.
 */
#include "recipe/file_digest.h"

#include <sodium.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace torvane {

namespace {

constexpr std::size_t kReadBlock = 1 << 16;

std::string Hex(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  // sizeof hex counts the terminator, so all 64 digits fit.
  return hex;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string Sha256OfFile(const std::string& path, std::uint64_t* size, std::string* error) {
  *size = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = "cannot read " + path;
    return {};
  }
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(kReadBlock);
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    crypto_hash_sha256_update(&state, block.data(), got);
    *size += got;
    // A short read means end of file or an error, told apart by ferror below; a file whose size is
    // a multiple of the block takes one more read of 0 bytes, which hashes nothing.
    if (got < block.size()) break;
  }
  if (std::ferror(file.get())) {
    *error = "cannot read " + path;
    return {};
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return Hex(digest);
}

std::string Sha256OfBytes(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return Hex(digest);
}

// A 64-digit digest gives its first 12 digits plus "..".
std::string ShortDigest(const std::string& hex) { return hex.size() > 12 ? hex.substr(0, 12) + ".." : hex; }

}  // namespace torvane
