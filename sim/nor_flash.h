#pragma once
// The handset's flash: one or more chips laid out by their sector boundaries.
// Behaves as NOR flash does: erasing works on whole sectors and sets every
// byte to 0xFF; programming can only clear bits. Sectors are stored only once
// touched, so a 128 MB part costs nothing until it is written.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "sim/chip_layout.h"

namespace torvane::sim {

class NorFlash {
 public:
  explicit NorFlash(std::vector<SimChip> chips);

  const std::vector<SimChip>& Chips() const { return chips_; }

  // Chip and sector holding `address`; false outside every chip.
  bool Locate(std::uint32_t address, std::uint32_t* chip, std::uint32_t* sector) const;
  // True when [address, address + length) lies inside one chip.
  bool Contains(std::uint32_t address, std::uint32_t length) const;

  void EraseSector(std::uint32_t chip, std::uint32_t sector);
  // ANDs `data` into flash (the range must lie inside one chip). Returns false
  // when some byte could not take its value because a bit would have to go
  // from 0 to 1; the cleared bits are written anyway, as the chip does.
  bool Program(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
  void Read(std::uint32_t address, std::uint32_t length, std::uint8_t* out) const;
  std::uint32_t Crc(std::uint32_t address, std::uint32_t length) const;
  void FlipBit(std::uint32_t address, unsigned bit);

  // Programmed byte ranges, inclusive, sorted and merged. Erasing a sector
  // removes its range.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ProgrammedRanges() const;
  // The lowest base address of the chips: where a flash dump starts.
  std::uint32_t LowestAddress() const;

 private:
  std::uint8_t* SectorBytes(std::uint32_t chip, std::uint32_t sector, bool create);
  const std::uint8_t* SectorBytes(std::uint32_t chip, std::uint32_t sector) const;
  void AddRange(std::uint32_t first, std::uint32_t last);
  void RemoveRange(std::uint32_t first, std::uint32_t last);

  std::vector<SimChip> chips_;
  std::vector<std::vector<std::vector<std::uint8_t>>> sectors_;  // [chip][sector]
  std::map<std::uint32_t, std::uint32_t> programmed_;             // first -> last
};

}  // namespace torvane::sim
