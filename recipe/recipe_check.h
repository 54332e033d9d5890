#pragma once
// A recipe against what a station is about to run: the platform, the image
// file, the files the platform was loaded from and the job settings. The
// check runs after the station loaded (so the paths are the ones it read)
// and before any job starts.

#include <cstdint>
#include <string>

#include "job/station_loader.h"
#include "recipe/recipe.h"

namespace torvane {

// The recipe's view of a loaded settings record: the platform, the SHA-256
// and size of the image file at `image_path`, the digests of the model
// table, definition file and loaders the record was loaded from, and
// `settings`. Name, version and note stay empty. "" or the reason a file
// could not be read. Each file is read once, in blocks.
std::string DescribeRelease(const DownloadSettings& loaded, const std::string& image_path,
                            const RecipeSettings& settings, Recipe& facts);

// The same for an image hashed before (a front end hashes it when it opens
// the file): `image_sha256` and `image_size` are taken as they are, the
// other files are read.
std::string DescribeLoadedRelease(const DownloadSettings& loaded, const std::string& image_sha256,
                                  std::uint64_t image_size, const RecipeSettings& settings, Recipe& facts);

// Where the trusted public keys are read from: `explicit_dir` when given,
// else the program directory's trusted-keys/, else the installation's.
std::string TrustedKeysDirFor(const std::string& explicit_dir, const std::string& program_dir);

// The job settings of a request as a recipe states them.
RecipeSettings RecipeSettingsOf(const StationRequest& request);

// The first way `facts` (DescribeRelease) differ from `recipe`, as the
// refusal's cause ("image sha256 ab12.. is not the released image of
// Tessel_M1 recipe 'M1 main' v3"); "" when they agree.
std::string RecipeMismatch(const Recipe& recipe, const Recipe& facts);

// For `recipe make`: the model table (of `request.program_dir`, else the
// installed one), "Apply PF" and "OPEN" of the request, no workers. The
// load's result; `loaded` is filled when it succeeded.
LoadResult LoadRelease(const StationRequest& request, DownloadSettings& loaded);

}  // namespace torvane
