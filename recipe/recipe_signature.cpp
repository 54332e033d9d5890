/*
 * Creates Ed25519 key pairs as small JSON key files, signs recipe bytes into a detached signature
 * file's text, and verifies a recipe against the public key files of a trusted directory. Secret,
 * public and signature files all pass through ParseKeyText, which demands exactly the two fields,
 * a 16-digit lower-case hex key id and base64 of exactly the expected byte count, and wipes the
 * file text before returning. Secret key bytes live only in SecretKey, so every return path zeroes
 * them. Verification reads the recipe and its .sig, parses the signature, picks the trusted key
 * whose recomputed id matches, verifies the exact bytes, and only then parses the recipe.
 */
#include "recipe/recipe_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <filesystem>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "recipe/file_digest.h"

namespace torvane {

namespace {

using nlohmann::json;

using PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;

// The secret key's bytes, wiped when they go out of scope.
struct SecretKey {
  // Zero-initialised, and wiped in the destructor, so early returns in GenerateRecipeKeys and
  // SignRecipeBytes still clear the key.
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> bytes{};
  ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

// sodium_init returns 0 on the first call and 1 once already initialised, so any non-negative
// result means ready and repeated calls are harmless.
bool SodiumReady() { return sodium_init() >= 0; }

std::string Base64(const unsigned char* bytes, std::size_t size) {
  // The encoded length counts a terminating NUL: 32 key bytes give 44 base64 characters plus the
  // NUL, 45 in all.
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

// Exactly `size` bytes from base64 `text`, or false.
bool FromBase64(const std::string& text, unsigned char* bytes, std::size_t size) {
  std::size_t got = 0;
  const char* end = nullptr;
  // No characters are ignored, so whitespace or any stray character in the text makes the decode
  // fail.
  if (sodium_base642bin(bytes, size, text.data(), text.size(), nullptr, &got, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // A shorter decode fails the count check, and text left over after the decoded part fails the
  // end check; a longer one already fails inside sodium_base642bin for want of room.
  return got == size && end == text.data() + text.size();
}

// The id is derived from the key bytes alone, the first 16 hex characters of the digest, so any
// holder of the public key can recompute and compare it.
std::string KeyIdOf(const PublicKey& key) {
  const std::string digest = Sha256OfBytes({reinterpret_cast<const char*>(key.data()), key.size()});
  return digest.substr(0, 16);
}

// One of the three key and signature files: an object with "key_id" and
// `field` (base64 of `size` bytes), nothing else. "" or the reason.
// `text` is the file's and `path` names it in messages.
std::string ParseKeyText(std::string& text, const std::string& path, const char* what, const char* field,
                         std::string& key_id, unsigned char* bytes, std::size_t size) {
  // Checked before parsing, so an oversized text never reaches the JSON parser.
  if (text.size() > kMaxKeyFileSize) {
    return path + " is more than " + std::to_string(kMaxKeyFileSize) + " bytes; " + what + " is at most that";
  }
  // The non-throwing parse: malformed JSON yields a discarded value instead of an exception.
  const json root = json::parse(text, nullptr, false);
  const std::string bad = path + " is not " + what + " (an object with \"key_id\" and \"" + field + "\")";
  // size() != 2 refuses any extra field as well as a missing one.
  if (root.is_discarded() || !root.is_object() || root.size() != 2 || !root.contains("key_id") ||
      !root.contains(field) || !root["key_id"].is_string() || !root[field].is_string()) {
    // The text is wiped on every return path, including this one, because for a secret key file it
    // holds the key in base64.
    sodium_memzero(text.data(), text.size());
    return bad;
  }
  key_id = root["key_id"].get<std::string>();
  if (key_id.size() != 16 || key_id.find_first_not_of("0123456789abcdef") != std::string::npos) {
    sodium_memzero(text.data(), text.size());
    return path + ": \"key_id\" is not 16 lower-case hex digits";
  }
  // Decoded before the wipe, since the parsed value was taken from the text.
  const bool decoded = FromBase64(root[field].get<std::string>(), bytes, size);
  sodium_memzero(text.data(), text.size());
  if (!decoded) return path + ": \"" + field + "\" is not base64 of " + std::to_string(size) + " bytes";
  return {};
}

std::string ReadKeyFile(const std::string& path, const char* what, const char* field, std::string& key_id,
                        unsigned char* bytes, std::size_t size) {
  std::string text;
  if (std::string why = ReadSmallFile(path, kMaxKeyFileSize, what, text); !why.empty()) return why;
  return ParseKeyText(text, path, what, field, key_id, bytes, size);
}

std::string WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
  // O_EXCL makes creation fail on an existing file, which is how a key file is never overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return errno == EEXIST ? path + " exists already; a key file is never overwritten" : "cannot create " + path;
  }
  // The mode the file was created with, whatever the umask left of it.
  const bool ok = ::fchmod(fd, mode) == 0 &&
                  ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // On a failed mode change, a short write or a failed fsync the partial file is removed, so no
  // truncated key file is left behind.
  if (!ok) {
    ::unlink(path.c_str());
    return "cannot write " + path;
  }
  return {};
}

// Builds a refusal with the given fault and cause; recipe, key id and digest stay empty.
VerifiedRecipe Fault(RecipeFault fault, std::string cause) {
  VerifiedRecipe v;
  v.fault = fault;
  v.cause = std::move(cause);
  return v;
}

}  // namespace

std::string SignaturePathOf(const std::string& recipe_path) { return recipe_path + ".sig"; }

// The secret key is written first; if the public key file cannot be created, the secret file is
// unlinked again so the pair is made whole or not at all.
std::string GenerateRecipeKeys(const std::string& secret_path, const std::string& public_path,
                               std::string* key_id) {
  if (!SodiumReady()) return "the signature library does not start";
  PublicKey pk;
  SecretKey sk;
  crypto_sign_keypair(pk.data(), sk.bytes.data());
  *key_id = KeyIdOf(pk);
  std::string secret_text = json{{"key_id", *key_id}, {"secret_key", Base64(sk.bytes.data(), sk.bytes.size())}}.dump() + "\n";
  std::string why = WriteNewFile(secret_path, secret_text, 0600);
  // The secret's JSON text is wiped whether or not the write succeeded.
  sodium_memzero(secret_text.data(), secret_text.size());
  if (!why.empty()) return why;
  const std::string public_text = json{{"key_id", *key_id}, {"public_key", Base64(pk.data(), pk.size())}}.dump() + "\n";
  if (why = WriteNewFile(public_path, public_text, 0644); !why.empty()) {
    ::unlink(secret_path.c_str());
    return why;
  }
  return {};
}

std::string SignRecipeBytes(const std::string& bytes, const std::string& secret_path, std::string& signature_text) {
  if (!SodiumReady()) return "the signature library does not start";
  SecretKey sk;
  std::string key_id;
  if (std::string why = ReadKeyFile(secret_path, "a secret key file", "secret_key", key_id, sk.bytes.data(),
                                    sk.bytes.size());
      !why.empty()) {
    return why;
  }
  // The key id is recomputed from the key itself: the file's word is not proof.
  PublicKey pk;
  // An Ed25519 secret key carries its public half, so the public key is derived from it here
  // instead of being read from a file.
  crypto_sign_ed25519_sk_to_pk(pk.data(), sk.bytes.data());
  if (KeyIdOf(pk) != key_id) return secret_path + ": \"key_id\" does not belong to the key";
  std::array<unsigned char, crypto_sign_BYTES> signature;
  // The signature is detached: only its 64 bytes are produced, not the signed message, so the
  // recipe file stays unchanged beside its .sig.
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       sk.bytes.data());
  signature_text = json{{"key_id", key_id}, {"signature", Base64(signature.data(), signature.size())}}.dump() + "\n";
  return {};
}

// Both files are read under their own size limits; all checks beyond the reads happen in
// VerifyRecipeBytes.
VerifiedRecipe VerifyRecipeFile(const std::string& recipe_path, const std::string& trusted_dir) {
  std::string bytes;
  if (std::string why = ReadSmallFile(recipe_path, kMaxRecipeFileSize, "a recipe", bytes); !why.empty()) {
    return Fault(RecipeFault::kUnreadable, why);
  }
  const std::string signature_path = SignaturePathOf(recipe_path);
  std::string signature_text;
  if (std::string why = ReadSmallFile(signature_path, kMaxKeyFileSize, "a recipe signature file", signature_text);
      !why.empty()) {
    return Fault(RecipeFault::kUnreadable, why);
  }
  return VerifyRecipeBytes(bytes, signature_text, recipe_path, trusted_dir);
}

VerifiedRecipe VerifyRecipeBytes(const std::string& bytes, const std::string& signature_text,
                                 const std::string& recipe_path, const std::string& trusted_dir) {
  if (!SodiumReady()) return Fault(RecipeFault::kUnreadable, "the signature library does not start");
  // Checked here too, because bytes from a record store never went through ReadSmallFile's limit.
  if (bytes.size() > kMaxRecipeFileSize) {
    return Fault(RecipeFault::kUnreadable, recipe_path + " is more than " + std::to_string(kMaxRecipeFileSize) +
                                               " bytes; a recipe is at most that");
  }
  const std::string signature_path = SignaturePathOf(recipe_path);
  std::array<unsigned char, crypto_sign_BYTES> signature;
  std::string key_id;
  // A copy, because ParseKeyText wipes the text it is given.
  std::string text = signature_text;
  if (std::string why = ParseKeyText(text, signature_path, "a recipe signature file", "signature", key_id,
                                     signature.data(), signature.size());
      !why.empty()) {
    return Fault(RecipeFault::kUnreadable, why);
  }

  std::error_code ec;
  // The error_code overloads keep filesystem failures from throwing; an unreadable directory
  // counts as not a directory.
  if (!std::filesystem::is_directory(trusted_dir, ec)) {
    return Fault(RecipeFault::kNotReleased, "no trusted keys: " + trusted_dir + " is not a directory");
  }
  std::vector<std::filesystem::path> key_files;
  for (const auto& entry : std::filesystem::directory_iterator(trusted_dir, ec)) {
    if (entry.path().extension() == ".pub" && entry.is_regular_file(ec)) key_files.push_back(entry.path());
  }
  // Sorted so that the scan order, and therefore which malformed file is reported first, does not
  // depend on directory order.
  std::sort(key_files.begin(), key_files.end());
  // Every .pub file up to the one whose id matches must be readable and well-formed; a bad one
  // fails the whole check as kUnreadable.
  for (const std::filesystem::path& file : key_files) {
    PublicKey pk;
    std::string file_key_id;
    if (std::string why =
            ReadKeyFile(file.string(), "a public key file", "public_key", file_key_id, pk.data(), pk.size());
        !why.empty()) {
      return Fault(RecipeFault::kUnreadable, why);
    }
    // The id only selects the candidate key; the decision rests on the signature check with that
    // key's bytes.
    if (KeyIdOf(pk) != key_id) continue;
    // A failed check returns at once; no later key file with the same id is tried.
    if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size(), pk.data()) != 0) {
      return Fault(RecipeFault::kNotReleased, "the signature of " + recipe_path + " does not verify with key " +
                                                  key_id + " (" + file.filename().string() +
                                                  "): the recipe is not as it was signed");
    }
    VerifiedRecipe v;
    // Parsed only after the signature verified, so recipe fields are never read from unsigned
    // bytes.
    if (std::string why = ParseRecipe(bytes, v.recipe); !why.empty()) {
      return Fault(RecipeFault::kUnreadable, recipe_path + ": " + why);
    }
    v.key_id = key_id;
    // The digest covers exactly the bytes that were verified.
    v.digest = Sha256OfBytes(bytes);
    return v;
  }
  // Reached when no trusted key's recomputed id equals the signature's key id, including when the
  // directory holds no .pub files.
  return Fault(RecipeFault::kNotReleased, recipe_path + " is signed with key " + key_id +
                                              ", which is not among the trusted keys in " + trusted_dir);
}

}  // namespace torvane
