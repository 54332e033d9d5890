#pragma once
// `torvane --simulate N`: N simulated handsets in this process on
// pseudo-terminals, the station serial line's far end (a jig that seats them
// in positions 1..N, a bench supply that switches their power) on COM1, and
// a program directory of their own made from the data files beside the
// program, with a ports.map that names the lines (COM1, COM5 onwards) and a
// sample firmware image to open.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace torvane::sim {
class SimHandset;
class SimStationLine;
class PortPublisher;
}  // namespace torvane::sim

namespace torvane::console {

class SimulatedStation {
 public:
  static constexpr int kFirstCom = 5;  // the console's default start port
  static constexpr int kMaxHandsets = 8;
  static constexpr const char* kImageName = "sample.s3";

  // Null with `error` set when the handsets or the directory cannot be made.
  // `data_dir`: the definition files, chip types and loaders to copy.
  // `image_bytes`: data bytes of the sample image.
  static constexpr std::uint32_t kDefaultImageBytes = 2u << 20;
  static constexpr int kStationLineCom = 1;
  // `faults`: torvane-sim fault texts ("flip-bit=0x10010") every handset
  // starts with; a malformed one fails the start.
  static std::unique_ptr<SimulatedStation> Start(int count, const std::string& data_dir, std::string* error,
                                                 std::uint32_t image_bytes = kDefaultImageBytes,
                                                 const std::vector<std::string>& faults = {});
  ~SimulatedStation();
  SimulatedStation(const SimulatedStation&) = delete;
  SimulatedStation& operator=(const SimulatedStation&) = delete;

  // Ends with the path separator.
  const std::string& program_dir() const { return dir_; }
  std::string image_path() const { return dir_ + kImageName; }
  std::size_t size() const { return handsets_.size(); }
  sim::SimHandset& handset(std::size_t i) { return *handsets_[i]; }
  // The jig and supply on the station serial line.
  sim::SimStationLine& station_line() { return *station_line_; }
  // The image's bytes, [0, span), 0xFF where the image has none.
  const std::vector<unsigned char>& image_bytes() const { return image_flat_; }

 private:
  SimulatedStation() = default;

  std::string dir_;
  std::vector<std::unique_ptr<sim::SimHandset>> handsets_;
  std::unique_ptr<sim::SimStationLine> station_line_;
  std::unique_ptr<sim::PortPublisher> publisher_;
  std::vector<unsigned char> image_flat_;
};

}  // namespace torvane::console
