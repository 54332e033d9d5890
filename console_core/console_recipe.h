#pragma once
// The line recipe the console runs under (--recipe on its command line):
// verified once at start-up against the trusted keys, then compared with
// the platform, the image, the files and the job settings at every
// "Apply CFG", so that no job starts on anything the recipe did not
// release. Without a recipe the console works as before and says once that
// none is in force. A build without the signature library refuses a recipe
// and says why.
//
// Threads: the window's thread.

#include <cstdint>
#include <string>

#include "recipe/recipe.h"

namespace torvane {
struct DownloadSettings;
}  // namespace torvane

namespace torvane::console {

class ConsoleRecipe {
 public:
  // No recipe: `recipe_path` empty. `trusted_keys` empty: the program
  // directory's trusted-keys/, else the installation's.
  ConsoleRecipe(std::string recipe_path, std::string trusted_keys, std::string program_dir);

  // Reads and verifies the recipe; "" or why it is refused. Without a
  // recipe, "".
  std::string Load();

  bool in_force() const { return in_force_; }
  // For the window's caption: "Tessel_M1 recipe 'M1 main' v3"; "" without
  // a recipe (the caption stays the console's own).
  std::string Caption() const;
  // The line the console says once at start-up (its trace output).
  std::string Announcement() const;

  // The image file the operator opened, hashed once, read in blocks (the
  // job records name the image by it). Empty `path`: no image now.
  void ImageOpened(DownloadSettings& settings, const std::string& path);

  // At "Apply CFG", before any worker is prepared: "" when the applied
  // platform, the opened image, the files they were loaded from and
  // `job` are what the recipe released (the settings record then names
  // the recipe for the job records), else the cause of the refusal.
  // Without a recipe, "".
  std::string CheckConfiguration(DownloadSettings& settings, const RecipeSettings& job) const;

 private:
  std::string path_;
  std::string trusted_keys_;
  std::string program_dir_;
  bool in_force_ = false;
  Recipe recipe_;
  std::string key_id_;
  std::string digest_;
  std::string image_error_;  // why the opened image could not be hashed
  std::uint64_t image_size_ = 0;
};

}  // namespace torvane::console
