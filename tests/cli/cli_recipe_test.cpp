// torvane-cli with signed line recipes against simulated handsets: the
// released image flashes, anything else is refused before a port opens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recipe/recipe_signature.h"
#include "tests/cli/cli_flash_fixture.h"
#include "tests/cli/cli_runner.h"

namespace torvane {
namespace {

using test::CliFlashTest;
using test::JsonEvents;

// Passes false as the runner's second argument, the form used here wherever output is parsed as
// JSON. Checks that only search refusal text call test::RunCli with true directly.
test::CliOutput RunCli(const std::string& args) { return test::RunCli(args, false); }

// The same S-record image with one data byte changed and its record's
// checksum made good again: an image every reader accepts, but not the
// released one.
std::string OneByteChanged(std::string srec) {
  // The search needs a newline before "S3", so a record at the very start of the text is never the
  // one changed.
  const std::size_t line = srec.find("\nS3");
  EXPECT_NE(line, std::string::npos);
  const std::size_t start = line + 1;
  const std::size_t end = srec.find_first_of("\r\n", start);
  // The count field, hex digits 2 and 3, covers the address, data and checksum bytes after it.
  const std::size_t count = std::stoul(srec.substr(start + 2, 2), nullptr, 16);
  std::string record = srec.substr(start, end - start);
  // The last data byte sits before the checksum.
  const std::size_t byte_at = 4 + 2 * (count - 2);
  // Flipping the lowest bit always changes the byte, for example 0xAA becomes 0xAB.
  const unsigned byte = std::stoul(record.substr(byte_at, 2), nullptr, 16) ^ 0x01;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", byte);
  record.replace(byte_at, 2, hex);
  unsigned sum = 0;
  // The sum takes count bytes starting at the count field: the count itself plus the address and
  // data bytes, stopping before the checksum.
  for (std::size_t i = 2; i < 2 + 2 * count; i += 2) sum += std::stoul(record.substr(i, 2), nullptr, 16);
  // The checksum is the one's complement of the sum's low byte. For example, a sum of 0x1F3 gives
  // 0x0C.
  std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
  record.replace(2 + 2 * count, 2, hex);
  // Only the record's characters are replaced, so the line endings and every other record stay as
  // they were.
  return srec.replace(start, end - start, record);
}

// Every test starts with a key pair and a signed recipe for the fixture's fw.s3, all made through
// the CLI itself in SetUp.
class CliRecipeTest : public CliFlashTest {
 protected:
  void SetUp() override {
    CliFlashTest::SetUp();
    // Only eng.pub goes into trusted-keys. Keys made later into keys/ are therefore untrusted.
    std::filesystem::create_directory(dir_.path() / "keys");
    std::filesystem::create_directory(dir_.path() / "trusted-keys");
    const test::CliOutput keys = RunCli("recipe keygen --secret " + Path("keys/eng.key") + " --public " +
                                        Path("trusted-keys/eng.pub"));
    ASSERT_EQ(keys.exit_code, 0) << keys.text;
    // The recipe releases Tessel_M1 as 'M1 main' v3 at 460800 baud. The refusal messages below
    // quote exactly these values.
    const test::CliOutput made = RunCli("recipe make --program-dir " + dir_.dir() + " --platform Tessel_M1 --image " +
                                        Path("fw.s3") + " --name 'M1 main' --version 3 --baud 460800 --out " +
                                        Path("m1.recipe"));
    ASSERT_EQ(made.exit_code, 0) << made.text;
    // Signing leaves m1.recipe.sig beside the recipe, and the tests read that file back as the
    // released signature.
    const test::CliOutput signed_ = RunCli("recipe sign " + Path("m1.recipe") + " --secret " + Path("keys/eng.key"));
    ASSERT_EQ(signed_.exit_code, 0) << signed_.text;
  }

  // Names are appended with no separator, so dir_.dir() is expected to end in one.
  std::string Path(const std::string& name) const { return dir_.dir() + name; }

  // Writes `text` as the recipe and signs exactly those bytes with `key`:
  // a recipe engineering did sign, however wrong its content.
  void WriteSigned(const std::string& name, const std::string& text, const std::string& key) {
    dir_.Write(name, text);
    std::string signature;
    // An empty return means the signature was made.
    ASSERT_EQ(SignRecipeBytes(text, Path(key), signature), "");
    dir_.Write(name + ".sig", signature);
  }

  std::string Released() const { return ReadLog(dir_, "m1.recipe"); }

  std::string FlashWith(const std::string& recipe) const {
    // The baud matches the recipe, so only the recipe and the image decide whether a run with this
    // command is refused.
    return Common() + " --ports COM5 --baud 460800 --json --recipe " + Path(recipe);
  }
};

TEST_F(CliRecipeTest, TheReleasedImageFlashesAndAOneByteDifferentImageIsRefused) {
  StartHandsets({{}});
  // --records stores the job in jobs.db, which is queried below.
  const test::CliOutput released = RunCli(FlashWith("m1.recipe") + " --records " + Path("jobs.db"));
  ASSERT_EQ(released.exit_code, 0) << released.text;
  EXPECT_TRUE(FlashMatches(*handsets_[0]));
  const std::vector<nlohmann::json> events = JsonEvents(released.text);
  ASSERT_FALSE(events.empty());
  // The recipe event comes first, before any port work, and in_force is true because a recipe is
  // being enforced.
  EXPECT_EQ(events.front()["event"], "recipe");
  EXPECT_EQ(events.front()["in_force"], true);
  EXPECT_EQ(events.front()["name"], "M1 main");
  EXPECT_EQ(events.front()["version"], 3);

  // The job's record names the image by its bytes and the recipe it ran under.
  const test::CliOutput listed =
      RunCli("records export --format json --records " + Path("jobs.db") + " --recipe 'M1 main' --recipe-version 3");
  ASSERT_EQ(listed.exit_code, 0) << listed.text;
  const nlohmann::json rows = nlohmann::json::parse(listed.text);
  ASSERT_EQ(rows.size(), 1u) << listed.text;
  const std::string recipe = ReadLog(dir_, "m1.recipe");
  // The record identifies the image by the same SHA-256 the recipe carries.
  EXPECT_EQ(rows[0]["image_sha256"], nlohmann::json::parse(recipe)["image"]["sha256"]);
  EXPECT_EQ(rows[0]["recipe_name"], "M1 main");
  EXPECT_EQ(rows[0]["recipe_version"], 3);
  EXPECT_EQ(rows[0]["recipe_digest"], events.front()["digest"]);

  // fw.s3 is replaced in place, so the same command now reads an image whose digest differs from
  // the recipe's. Exit code 8 and the absence of a summary event show the job stopped there.
  dir_.Write("fw.s3", OneByteChanged(image_.srecords));
  const test::CliOutput changed = test::RunCli(FlashWith("m1.recipe"), true);
  EXPECT_EQ(changed.exit_code, 8) << changed.text;
  EXPECT_NE(changed.text.find("is not the released image of Tessel_M1 recipe 'M1 main' v3"), std::string::npos)
      << changed.text;
  EXPECT_EQ(changed.text.find("\"event\":\"summary\""), std::string::npos) << changed.text;

  // Settings the recipe did not release are refused the same way.
  dir_.Write("fw.s3", image_.srecords);
  // Without --baud the run uses 115200, as the expected message shows, and the recipe refuses it.
  const test::CliOutput other_rate = test::RunCli(Common() + " --ports COM5 --recipe " + Path("m1.recipe"), true);
  EXPECT_EQ(other_rate.exit_code, 8) << other_rate.text;
  EXPECT_NE(other_rate.text.find("baud rate 115200 is not 460800 of Tessel_M1 recipe 'M1 main' v3"),
            std::string::npos)
      << other_rate.text;

  // Without a recipe the station says so once, and works as before.
  const test::CliOutput none = RunCli(Common() + " --ports COM5 --json");
  EXPECT_EQ(none.exit_code, 0) << none.text;
  std::size_t said = 0;
  // Recipe events with in_force false are counted, and exactly one is expected.
  for (const nlohmann::json& e : JsonEvents(none.text)) said += e["event"] == "recipe" && e["in_force"] == false;
  EXPECT_EQ(said, 1u) << none.text;
}

TEST_F(CliRecipeTest, TamperedRecipesAreRefusedAndNothingIsFlashed) {
  StartHandsets({{}});
  const test::CliOutput other_key = RunCli("recipe keygen --secret " + Path("keys/other.key") + " --public " +
                                           Path("keys/other.pub"));
  ASSERT_EQ(other_key.exit_code, 0) << other_key.text;
  const std::string released = Released();
  const std::string released_sig = ReadLog(dir_, "m1.recipe.sig");
  // Copies the released text and replaces the first match. A missing match is recorded as a
  // failure but the copy is still returned.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = released;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };

  struct Case {
    const char* what;
    std::function<void()> make;  // writes t.recipe and t.recipe.sig
    int exit_code;
    std::string cause;
  };
  // Exit code 8 marks a signature or trust failure. Code 16 marks a recipe that verifies but whose
  // content is refused, which is why those cases are re-signed with the engineering key.
  const std::vector<Case> cases = {
      {"bad signature",
       [&] {
         dir_.Write("t.recipe", released);
         std::string sig = released_sig;
         // Adding 13 skips the literal "signature":" and lands on the first character of the
         // value. Toggling between A and B always changes it.
         const std::size_t at = sig.find("\"signature\":\"") + 13;
         sig[at] = sig[at] == 'A' ? 'B' : 'A';
         dir_.Write("t.recipe.sig", sig);
       },
       8, "does not verify with key"},
      {"unknown key", [&] { WriteSigned("t.recipe", released, "keys/other.key"); }, 8,
       "which is not among the trusted keys"},
      {"a changed byte",
       [&] {
         // The version changes while the old signature is kept, so the bytes no longer match what
         // was signed.
         dir_.Write("t.recipe", replaced("\"version\": 3", "\"version\": 4"));
         dir_.Write("t.recipe.sig", released_sig);
       },
       8, "the recipe is not as it was signed"},
      {"missing field", [&] { WriteSigned("t.recipe", replaced("\"release_note\": \"\",", ""), "keys/eng.key"); }, 16,
       "missing field 'release_note'"},
      {"huge file",
       [&] {
         // 70000 characters push the file past the 65536-byte limit. Because it is properly
         // signed, only the size check can refuse it.
         WriteSigned("t.recipe", replaced("\"release_note\": \"\"", "\"release_note\": \"" + std::string(70000, 'x') + "\""),
                     "keys/eng.key");
       },
       16, "is more than 65536 bytes"},
      {"not an object", [&] { WriteSigned("t.recipe", "[\"M1 main\", 3]\n", "keys/eng.key"); }, 16,
       "not a JSON object"},
      {"a path instead of a digest",
       [&] {
         // Adding 11 skips the literal "sha256": " and the 64 hex digits after it are replaced by
         // a path.
         const std::size_t at = released.find("\"sha256\": \"") + 11;
         WriteSigned("t.recipe", std::string(released).replace(at, 64, "/srv/released/fw.s3"), "keys/eng.key");
       },
       16, "field 'image.sha256' is not a SHA-256"},
  };
  for (const Case& c : cases) {
    // Each case ends in exactly one JSON event, an error whose cause names the refusal, so no job
    // event is emitted.
    SCOPED_TRACE(c.what);
    c.make();
    const test::CliOutput out = RunCli(FlashWith("t.recipe"));
    EXPECT_EQ(out.exit_code, c.exit_code) << out.text;
    const std::vector<nlohmann::json> events = JsonEvents(out.text);
    ASSERT_EQ(events.size(), 1u) << out.text;
    EXPECT_EQ(events[0]["event"], "error");
    EXPECT_NE(events[0]["cause"].get<std::string>().find(c.cause), std::string::npos) << out.text;
    // `recipe verify` says the same of it.
    const test::CliOutput verify = test::RunCli("recipe verify " + Path("t.recipe") + " --trusted " + Path("trusted-keys"), true);
    EXPECT_EQ(verify.exit_code, c.exit_code) << verify.text;
    EXPECT_NE(verify.text.find(c.cause), std::string::npos) << verify.text;
  }
  // No case flashed anything, so the handset still does not hold the fixture image.
  EXPECT_FALSE(FlashMatches(*handsets_[0]));
}

TEST_F(CliRecipeTest, KeysAreNeverOverwrittenAndTheSecretKeyIsPrivate) {
  struct stat st {};
  ASSERT_EQ(stat(Path("keys/eng.key").c_str(), &st), 0);
  // The secret key file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string before = ReadLog(dir_, "keys/eng.key");
  const test::CliOutput again = test::RunCli("recipe keygen --secret " + Path("keys/eng.key") + " --public " +
                                             Path("keys/new.pub"), true);
  // An existing secret key path makes keygen fail with 16 and leaves the file byte for byte as it
  // was.
  EXPECT_EQ(again.exit_code, 16) << again.text;
  EXPECT_NE(again.text.find("exists already"), std::string::npos) << again.text;
  EXPECT_EQ(ReadLog(dir_, "keys/eng.key"), before);
  // keygen names the key, never prints the secret.
  const std::string secret = nlohmann::json::parse(before)["secret_key"];
  EXPECT_EQ(again.text.find(secret), std::string::npos);
}

// The line's record store as the source of recipes: publish verifies first
// and stores a recipe once, and a station takes the newest version of its
// platform, verified and enforced as a recipe file is.
TEST_F(CliRecipeTest, AStationTakesTheNewestRecipePublishedToTheRecordStore) {
  // Publishing needs the store and the trusted keys, because publish verifies before storing.
  const std::string store = " --records " + Path("line.db") + " --trusted-keys " + Path("trusted-keys");
  // The recipe comes from the store's newest version for the platform instead of a file.
  const std::string flash = Common() + " --ports COM5 --baud 460800 --json --recipe-from-records --records " +
                            Path("line.db");
  // No recipe to take: refused before any port, naming the platform.
  StartHandsets({{}});
  // An empty store gives 16 and no summary event.
  const test::CliOutput none = test::RunCli(flash, true);
  EXPECT_EQ(none.exit_code, 16) << none.text;
  EXPECT_NE(none.text.find("recipe for platform Tessel_M1"), std::string::npos) << none.text;
  EXPECT_EQ(none.text.find("\"event\":\"summary\""), std::string::npos) << none.text;

  // Version 3 matches the run; version 2, at another rate, would refuse it.
  const test::CliOutput made = RunCli("recipe make --program-dir " + dir_.dir() + " --platform Tessel_M1 --image " +
                                      Path("fw.s3") + " --name 'M1 main' --version 2 --out " + Path("m1v2.recipe"));
  ASSERT_EQ(made.exit_code, 0) << made.text;
  ASSERT_EQ(RunCli("recipe sign " + Path("m1v2.recipe") + " --secret " + Path("keys/eng.key")).exit_code, 0);
  const test::CliOutput v3 = RunCli("recipe publish " + Path("m1.recipe") + store);
  ASSERT_EQ(v3.exit_code, 0) << v3.text;
  EXPECT_NE(v3.text.find("published to"), std::string::npos) << v3.text;
  const test::CliOutput v2 = RunCli("recipe publish " + Path("m1v2.recipe") + store);
  ASSERT_EQ(v2.exit_code, 0) << v2.text;
  // Publishing the same recipe again succeeds without storing a second copy.
  const test::CliOutput again = RunCli("recipe publish " + Path("m1.recipe") + store);
  ASSERT_EQ(again.exit_code, 0) << again.text;
  EXPECT_NE(again.text.find("is published already"), std::string::npos) << again.text;

  // Refused, and not stored: a changed byte after signing, and another
  // recipe under a version the line has already.
  std::string changed = Released();
  // Renaming changes the signed bytes. With the old signature, publish refuses it with 8.
  changed.replace(changed.find("M1 main"), 7, "M1 mains");
  dir_.Write("tampered.recipe", changed);
  dir_.Write("tampered.recipe.sig", ReadLog(dir_, "m1.recipe.sig"));
  const test::CliOutput tampered = test::RunCli("recipe publish " + Path("tampered.recipe") + store);
  EXPECT_EQ(tampered.exit_code, 8) << tampered.text;
  EXPECT_NE(tampered.text.find("does not verify"), std::string::npos) << tampered.text;
  // Re-signed, it verifies, but it is still Tessel_M1 v3 with different content, so the store
  // refuses it.
  WriteSigned("other.recipe", changed, "keys/eng.key");
  const test::CliOutput other = test::RunCli("recipe publish " + Path("other.recipe") + store);
  EXPECT_EQ(other.exit_code, 8) << other.text;
  EXPECT_NE(other.text.find("holds another recipe as Tessel_M1 v3"), std::string::npos) << other.text;

  const test::CliOutput listed = RunCli("recipe list --json --records " + Path("line.db"));
  ASSERT_EQ(listed.exit_code, 0) << listed.text;
  const nlohmann::json rows = nlohmann::json::parse(listed.text);
  // Only v3 and v2 were stored, listed newest version first.
  ASSERT_EQ(rows.size(), 2u) << listed.text;
  EXPECT_EQ(rows[0]["version"], 3);
  EXPECT_EQ(rows[1]["version"], 2);

  const test::CliOutput ran = RunCli(flash);
  ASSERT_EQ(ran.exit_code, 0) << ran.text;
  EXPECT_TRUE(FlashMatches(*handsets_[0]));
  const std::vector<nlohmann::json> events = JsonEvents(ran.text);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["event"], "recipe");
  EXPECT_EQ(events.front()["version"], 3);
  // The digest matches the v3 row, so the station took the newest version even though v2 was
  // published after it.
  EXPECT_EQ(events.front()["digest"], rows[0]["digest"]);
}

}  // namespace
}  // namespace torvane
