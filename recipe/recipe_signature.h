#pragma once
// Keys and detached signatures of recipes (Ed25519). Engineering keeps the
// secret key; a station trusts the public keys in a directory of its own and
// checks a recipe's signature file, FILE.recipe.sig, against them before it
// believes one byte of the recipe.
//
// The files are small JSON objects:
//   secret key  {"key_id": ID, "secret_key": BASE64}   mode 0600
//   public key  {"key_id": ID, "public_key": BASE64}
//   signature   {"key_id": ID, "signature": BASE64}
// ID is the first 8 bytes of the public key's SHA-256 in hex: a name for
// the key in messages, never a proof (the signature is checked against the
// trusted key's bytes).

#include <cstdint>
#include <string>

#include "recipe/recipe.h"

namespace torvane {

// Key and signature files larger than this are refused unread.
inline constexpr std::uint64_t kMaxKeyFileSize = 4096;

// Where a recipe's signature lives: "FILE.recipe.sig".
std::string SignaturePathOf(const std::string& recipe_path);

// A new key pair: the secret key file (created with mode 0600, never an
// existing file overwritten) and the public key file. "" or the reason;
// `*key_id` names the new key.
std::string GenerateRecipeKeys(const std::string& secret_path, const std::string& public_path,
                               std::string* key_id);

// The detached signature of `bytes` with the secret key file, as the
// signature file's text. "" or the reason.
std::string SignRecipeBytes(const std::string& bytes, const std::string& secret_path, std::string& signature_text);

// Why a recipe cannot be believed.
enum class RecipeFault {
  kNone,
  kUnreadable,   // the recipe, its signature file or a trusted key file cannot be read or is malformed
  kNotReleased,  // the signature does not verify, or its key is not trusted
};

struct VerifiedRecipe {
  RecipeFault fault = RecipeFault::kNone;
  std::string cause;   // what is wrong, naming the file; empty when verified
  Recipe recipe;       // filled when verified
  std::string key_id;  // the key that signed it
  std::string digest;  // SHA-256 of the recipe file's bytes
  bool ok() const { return fault == RecipeFault::kNone; }
};

// Checks `recipe_path` against its signature file and the public key files
// (*.pub) of `trusted_dir`: the size first, then the signature over the
// file's exact bytes with a trusted key, then the recipe's fields.
VerifiedRecipe VerifyRecipeFile(const std::string& recipe_path, const std::string& trusted_dir);

// The same for a recipe's and its signature file's bytes held elsewhere (a
// record store); `recipe_path` names the recipe in messages, its signature
// as `recipe_path`.sig.
VerifiedRecipe VerifyRecipeBytes(const std::string& bytes, const std::string& signature_text,
                                 const std::string& recipe_path, const std::string& trusted_dir);

}  // namespace torvane
