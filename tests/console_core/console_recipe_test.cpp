// The console under a signed line recipe (--recipe): a recipe that cannot
// be believed ends the start-up; one that holds lets "Apply CFG" configure
// only the released platform, image and settings, and names itself in the
// caption and the job's settings record.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console_core/console_session.h"
#include "console_core/control_ids.h"
#include "image/sample_image.h"
#include "job/station_loader.h"
#include "loader/download_settings.h"
#include "recipe/recipe.h"
#include "recipe/recipe_check.h"
#include "recipe/recipe_signature.h"
#include "station/port_io.h"
#include "tests/console_core/recording_host.h"
#include "tests/support/temp_dir.h"

namespace torvane::console {
namespace {

constexpr const char* kTitle = "Tessel_M1 recipe 'M1 main' v3";

class ConsoleRecipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.CopyProgramFiles(TORVANE_TEST_DATA_DIR);
    SampleImageOptions image;
    image.total_bytes = 64u << 10;
    released_image_ = dir_.Write("image.s3", MakeSampleImage(image).srecords);
    image.seed = 2;
    other_image_ = dir_.Write("other.s3", MakeSampleImage(image).srecords);
    dir_.WritePortMap({{5, (dir_.path() / "no-such-port").string()}});
    std::filesystem::create_directory(dir_.path() / "trusted-keys");
    std::filesystem::create_directory(dir_.path() / "other-keys");
    std::string key_id;
    ASSERT_EQ(GenerateRecipeKeys(Path("eng.key"), Path("trusted-keys/eng.pub"), &key_id), "");
    ASSERT_EQ(GenerateRecipeKeys(Path("rogue.key"), Path("other-keys/rogue.pub"), &key_id), "");

    // What engineering released, made as `recipe make` makes it: the
    // console's defaults (no verify after download, 460800 baud).
    StationRequest request;
    request.program_dir = dir_.dir();
    request.platform = "Tessel_M1";
    request.image = released_image_;
    request.options.verify_after = false;
    request.workers.baud = 460800;
    DownloadSettings loaded;
    ASSERT_TRUE(LoadRelease(request, loaded).ok());
    ASSERT_EQ(DescribeRelease(loaded, released_image_, RecipeSettingsOf(request), released_), "");
    released_.name = "M1 main";
    released_.version = 3;
    recipe_text_ = RecipeText(released_);
    WriteSigned("m1.recipe", recipe_text_, "eng.key");
  }

  std::string Path(const std::string& name) const { return dir_.dir() + name; }

  void WriteSigned(const std::string& name, const std::string& text, const std::string& key) {
    dir_.Write(name, text);
    std::string signature;
    ASSERT_EQ(SignRecipeBytes(text, Path(key), signature), "");
    dir_.Write(name + ".sig", signature);
  }

  // A new console over the program directory; its start-up's outcome.
  bool Start(const std::string& recipe, const std::string& trusted_keys = {}) {
    session_.reset();
    host_ = std::make_unique<RecordingHost>();
    ConsoleSession::Options options;
    options.program_dir = dir_.dir();
    options.card = &card_;
    options.ports = &ports_;
    options.remember_flash_file = false;
    options.recipe = recipe.empty() ? recipe : Path(recipe);
    options.trusted_keys = trusted_keys.empty() ? trusted_keys : Path(trusted_keys);
    session_ = std::make_unique<ConsoleSession>(*host_, options);
    return session_->Startup();
  }

  // Platform, image, regions, slot 1, "Apply CFG": configured or not.
  bool Configure(const std::string& image) {
    const std::vector<std::string>& names = host_->combo_items(kIdHwPlatform);
    const int index = static_cast<int>(std::find(names.begin(), names.end(), "Tessel_M1") - names.begin());
    host_->SetComboIndex(kIdHwPlatform, index);
    session_->OnSelectPlatform(index);
    session_->OnApplyPf();
    host_->flash_file = image;
    session_->OnOpen();
    session_->OnApplyArea();
    host_->CheckControl(kSlotControlIds[0].port_check, true);
    session_->OnPortCheck(1, true);
    session_->OnApplyCfg();
    return session_->configured();
  }

  std::string LastMessage() const { return host_->messages.empty() ? std::string() : host_->messages.back(); }

  test::TempDir dir_;
  std::string released_image_, other_image_;
  Recipe released_;
  std::string recipe_text_;
  IdleCard card_;
  SimulatedPortIo ports_;
  std::unique_ptr<RecordingHost> host_;
  std::unique_ptr<ConsoleSession> session_;
};

TEST_F(ConsoleRecipeTest, OnlyTheReleasedImageAndSettingsConfigure) {
  ASSERT_TRUE(Start("m1.recipe")) << LastMessage();
  EXPECT_EQ(host_->recipe_caption, kTitle);

  // Another image, read well, is not the released one: nothing configures.
  EXPECT_FALSE(Configure(other_image_));
  EXPECT_NE(LastMessage().find(std::string("recipe refused: image sha256 ")), std::string::npos) << LastMessage();
  EXPECT_NE(LastMessage().find(std::string("is not the released image of ") + kTitle), std::string::npos);
  EXPECT_FALSE(host_->enabled(kSlotControlIds[0].go_button));
  EXPECT_TRUE(session_->settings().recipe_name.empty());

  // A setting the recipe fixes, changed by the operator.
  host_->messages.clear();
  host_->CheckControl(kIdVerifyAfter, true);
  EXPECT_FALSE(Configure(released_image_));
  EXPECT_EQ(LastMessage(), std::string("recipe refused: verify after download is on; ") + kTitle + " sets it off");

  // The released image with the released settings: configured, and the
  // job records will name the image by its bytes and the recipe.
  host_->CheckControl(kIdVerifyAfter, false);
  ASSERT_TRUE(Configure(released_image_)) << LastMessage();
  EXPECT_TRUE(host_->enabled(kSlotControlIds[0].go_button));
  const DownloadSettings& settings = session_->settings();
  EXPECT_EQ(settings.firmware_sha256, released_.image_sha256);
  EXPECT_EQ(settings.recipe_name, "M1 main");
  EXPECT_EQ(settings.recipe_version, 3);
  EXPECT_EQ(settings.recipe_digest.size(), 64u);

  // Reconfigured with another image, the check runs again.
  session_->OnChangeCfg();
  ASSERT_FALSE(session_->configured());
  EXPECT_FALSE(Configure(other_image_));
}

TEST_F(ConsoleRecipeTest, ARecipeThatCannotBeBelievedEndsTheStartUp) {
  std::string changed = recipe_text_;
  changed.replace(changed.find("\"version\": 3"), 12, "\"version\": 4");
  dir_.Write("changed.recipe", changed);
  std::filesystem::copy_file(Path("m1.recipe.sig"), Path("changed.recipe.sig"));
  WriteSigned("rogue.recipe", recipe_text_, "rogue.key");
  dir_.Write("unsigned.recipe", recipe_text_);
  WriteSigned("array.recipe", "[1, 2]\n", "eng.key");

  const struct {
    const char* recipe;
    const char* trusted_keys;
    const char* cause;
  } cases[] = {
      {"changed.recipe", "", "changed.recipe"},
      {"rogue.recipe", "", "rogue.recipe"},
      {"m1.recipe", "other-keys", "m1.recipe"},  // the signing key is not among these
      {"unsigned.recipe", "", "unsigned.recipe.sig"},
      {"array.recipe", "", "array.recipe"},
      {"missing.recipe", "", "missing.recipe"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Start(c.recipe, c.trusted_keys)) << c.recipe;
    EXPECT_EQ(LastMessage().rfind("recipe refused: ", 0), 0u) << LastMessage();
    EXPECT_NE(LastMessage().find(c.cause), std::string::npos) << LastMessage();
    EXPECT_FALSE(host_->enabled(kIdApplyCfg)) << c.recipe;
  }

  // No recipe: the console works and looks as before (its own caption, the
  // slots' logs untouched).
  ASSERT_TRUE(Start("")) << LastMessage();
  EXPECT_EQ(host_->recipe_caption, "");
  EXPECT_EQ(session_->slot(1).log_text.find("recipe"), std::string::npos) << session_->slot(1).log_text;
  EXPECT_TRUE(Configure(other_image_)) << LastMessage();
  EXPECT_TRUE(session_->settings().recipe_name.empty());
  EXPECT_EQ(session_->settings().firmware_sha256.size(), 64u);
}

}  // namespace
}  // namespace torvane::console
