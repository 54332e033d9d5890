/*
 * Builds the simulated station in a fresh temporary directory. It copies in the data files (all
 * but ports.map), writes a sample S-record image and starts one simulated handset per COM port
 * from kFirstCom. It then starts the station line, which switches all of them, and publishes a
 * port map naming every line. Any failure returns null with the error set. The partly built
 * station is then destroyed, and its destructor stops the line before the handsets, unpublishes
 * the ports and deletes the directory.
 */
#include "console/simulated_station.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "image/sample_image.h"
#include "platform/program_dir.h"
#include "sim/fault_plan.h"
#include "sim/port_publisher.h"
#include "sim/sim_handset.h"
#include "sim/sim_station_line.h"

namespace torvane::console {

namespace fs = std::filesystem;

namespace {

bool MakeTempDir(std::string* out, std::string* error) {
  std::string pattern = (fs::temp_directory_path() / "torvane-sim-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates that directory.
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot make a directory for the simulated station";
    return false;
  }
  *out = WithTrailingSeparator(pattern);
  return true;
}

}  // namespace

std::unique_ptr<SimulatedStation> SimulatedStation::Start(int count, const std::string& data_dir,
                                                          std::string* error, std::uint32_t image_bytes,
                                                          const std::vector<std::string>& faults) {
  if (count < 1 || count > kMaxHandsets) {
    *error = "--simulate takes 1 to 8 handsets";
    return nullptr;
  }
  std::unique_ptr<SimulatedStation> station(new SimulatedStation());
  // From here on every early return destroys the station, and the destructor removes whatever the
  // directory holds.
  if (!MakeTempDir(&station->dir_, error)) return nullptr;

  std::error_code ec;
  // If the directory cannot be opened, the loop runs zero times and ec is reported after the loop.
  for (const fs::directory_entry& entry : fs::directory_iterator(data_dir, ec)) {
    // Subdirectories and other non-regular entries are not copied.
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    // A ports.map beside the program names real ports, not these.
    if (name == "ports.map") continue;
    fs::copy_file(entry.path(), station->dir_ + name, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *error = "cannot copy " + entry.path().string() + ": " + ec.message();
      return nullptr;
    }
  }
  if (ec) {
    *error = "cannot read " + data_dir + ": " + ec.message();
    return nullptr;
  }

  SampleImageOptions options;
  options.total_bytes = image_bytes;
  // The image's data bytes, 2 MiB by default, lie within a 4 MiB address span.
  options.span = 4u << 20;
  SampleImage image = MakeSampleImage(options);
  {
    std::ofstream out(station->image_path(), std::ios::binary);
    // The stream is closed at the end of this block, so the file is complete before any handset
    // starts.
    out << image.srecords;
    if (!out) {
      *error = "cannot write " + station->image_path();
      return nullptr;
    }
  }
  // The flat bytes are kept for image_bytes().
  station->image_flat_.assign(image.flat.begin(), image.flat.end());

  std::vector<std::pair<int, std::string>> ports;
  for (int i = 0; i < count; ++i) {
    sim::HandsetConfig config;
    // With a count of 3, the handsets are COM5, COM6 and COM7.
    config.com_number = kFirstCom + i;
    config.types_dir = station->dir_;
    // Their firmware answers the NVM reset after a power cycle.
    config.firmware = true;
    // The fault texts are parsed again for each handset, so a malformed one fails the start at the
    // first handset.
    for (const std::string& text : faults) {
      sim::FaultSpec fault;
      if (!sim::ParseFault(text, &fault, error)) return nullptr;
      config.faults.push_back(fault);
    }
    auto handset = sim::SimHandset::Start(config, error);
    if (!handset) return nullptr;
    // Each COM number is paired with the pseudo-terminal path that the port map will name for it.
    ports.emplace_back(config.com_number, handset->SlavePath());
    station->handsets_.push_back(std::move(handset));
  }
  sim::StationLineConfig line_config;
  line_config.com_number = kStationLineCom;
  std::vector<sim::SimHandset*> switched;
  // Non-owning pointers: handsets_ still owns the handsets, and the destructor stops the line
  // before them.
  for (auto& h : station->handsets_) switched.push_back(h.get());
  station->station_line_ = sim::SimStationLine::Start(line_config, switched, error);
  if (!station->station_line_) return nullptr;
  ports.emplace_back(kStationLineCom, station->station_line_->SlavePath());
  station->publisher_ = std::make_unique<sim::PortPublisher>();
  if (!station->publisher_->WritePortMap(station->dir_, ports, true, error)) return nullptr;
  return station;
}

SimulatedStation::~SimulatedStation() {
  // The line switches the handsets: it goes first.
  if (station_line_) station_line_->Stop();
  for (auto& handset : handsets_) handset->Stop();
  if (publisher_) publisher_->Unpublish();
  std::error_code ec;
  // Errors are put into ec and ignored, so a directory that cannot be removed does not stop the
  // destruction.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

}  // namespace torvane::console
