#pragma once
// torvane-cli against simulated handsets: a program directory of the test's
// own with the sample definition files, a generated image, and handsets on
// pseudo-terminals that ports.map names.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/sample_image.h"
#include "sim/sim_handset.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace torvane::test {

inline std::string ReadLog(const test::TempDir& dir, const std::string& name) {
  std::ifstream in(dir.path() / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CliFlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : std::filesystem::directory_iterator(TORVANE_TEST_DATA_DIR)) {
      std::filesystem::copy_file(entry.path(), dir_.path() / entry.path().filename());
    }
    SampleImageOptions options;
    options.total_bytes = 200000;
    image_ = MakeSampleImage(options);
    dir_.Write("fw.s3", image_.srecords);
  }

  // Starts one handset per config on COM5, COM6, ... and writes ports.map,
  // with `more_ports` (COM number to device) besides. Paced handsets take
  // the line's own time per byte.
  void StartHandsets(std::vector<sim::HandsetConfig> configs, bool pacing = false,
                     const std::map<unsigned, std::string>& more_ports = {}) {
    std::string map = "[Ports]\n";
    for (const auto& [com, device] : more_ports) map += "COM" + std::to_string(com) + "=" + device + "\n";
    int com = 5;
    for (sim::HandsetConfig& c : configs) {
      c.com_number = com;
      c.types_dir = TORVANE_TEST_DATA_DIR;
      c.pacing = pacing;
      std::string error;
      handsets_.push_back(sim::SimHandset::Start(c, &error));
      ASSERT_TRUE(handsets_.back()) << error;
      map += "COM" + std::to_string(com++) + "=" + handsets_.back()->SlavePath() + "\n";
    }
    dir_.Write("ports.map", map);
  }

  bool FlashMatches(const sim::SimHandset& handset) const {
    for (const MemRegion& r : image_.regions) {
      if (handset.ReadFlash(r.start, r.end - r.start + 1) !=
          std::vector<std::uint8_t>(image_.flat.begin() + r.start, image_.flat.begin() + r.end + 1)) {
        return false;
      }
    }
    return true;
  }

  std::string Common() const { return "flash --program-dir " + dir_.dir() + " --platform Tessel_M1 --image " + dir_.dir() + "fw.s3"; }

  TempDir dir_;
  SampleImage image_;
  std::vector<std::unique_ptr<sim::SimHandset>> handsets_;
};

}  // namespace torvane::test
