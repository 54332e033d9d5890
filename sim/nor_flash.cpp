/*
 * Keeps simulated flash contents per chip and per sector, with a map of programmed byte ranges
 * beside them. Locate turns an address into a chip and sector, and Program, Read and FlipBit use
 * it to walk across sector boundaries piece by piece. A sector's byte vector stays empty until it
 * is first written, and an empty vector reads as all 0xFF, so erasing only has to free it. Program
 * and EraseSector keep the programmed-range map in step with the bytes.
 */
#include "sim/nor_flash.h"

#include <algorithm>
#include <cstring>

#include "loader/loader_crc.h"

namespace torvane::sim {

NorFlash::NorFlash(std::vector<SimChip> chips) : chips_(std::move(chips)) {
  // Each sector starts as an empty vector, so no sector memory is allocated until a sector is
  // written.
  sectors_.resize(chips_.size());
  for (std::size_t c = 0; c < chips_.size(); ++c) sectors_[c].resize(chips_[c].SectorCount());
}

bool NorFlash::Locate(std::uint32_t address, std::uint32_t* chip, std::uint32_t* sector) const {
  for (std::uint32_t c = 0; c < chips_.size(); ++c) {
    const SimChip& ch = chips_[c];
    if (address < ch.base || address - ch.base >= ch.Size()) continue;
    const std::uint32_t offset = address - ch.base;
    // upper_bound finds the first boundary above the offset, so the sector is the one before it.
    // With boundaries 0, 0x20000 and 0x40000, offset 0x25000 lands on 0x40000 and gives sector 1.
    auto it = std::upper_bound(ch.boundaries.begin(), ch.boundaries.end(), offset);
    *chip = c;
    *sector = static_cast<std::uint32_t>(it - ch.boundaries.begin() - 1);
    return true;
  }
  return false;
}

bool NorFlash::Contains(std::uint32_t address, std::uint32_t length) const {
  std::uint32_t chip, sector;
  if (!Locate(address, &chip, &sector)) return false;
  const SimChip& ch = chips_[chip];
  // The sum is done in 64 bits so that a large length cannot wrap around and pass the check.
  return static_cast<std::uint64_t>(address - ch.base) + length <= ch.Size();
}

std::uint8_t* NorFlash::SectorBytes(std::uint32_t chip, std::uint32_t sector, bool create) {
  std::vector<std::uint8_t>& bytes = sectors_[chip][sector];
  if (bytes.empty() && create) {
    const SimChip& ch = chips_[chip];
    // A new sector is filled with 0xFF, the erased value, so AND-programming into it behaves the
    // same as into stored bytes.
    bytes.assign(ch.boundaries[sector + 1] - ch.boundaries[sector], 0xFF);
  }
  return bytes.empty() ? nullptr : bytes.data();
}

const std::uint8_t* NorFlash::SectorBytes(std::uint32_t chip, std::uint32_t sector) const {
  const std::vector<std::uint8_t>& bytes = sectors_[chip][sector];
  return bytes.empty() ? nullptr : bytes.data();
}

void NorFlash::EraseSector(std::uint32_t chip, std::uint32_t sector) {
  const SimChip& ch = chips_[chip];
  // Clearing and shrinking releases the memory, and the sector then reads as 0xFF again through
  // the empty-vector rule.
  sectors_[chip][sector].clear();
  sectors_[chip][sector].shrink_to_fit();
  RemoveRange(ch.base + ch.boundaries[sector], ch.base + ch.boundaries[sector + 1] - 1);
}

bool NorFlash::Program(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  bool all_taken = true;
  std::uint32_t done = 0;
  while (done < length) {
    std::uint32_t chip, sector;
    if (!Locate(address + done, &chip, &sector)) return false;
    const SimChip& ch = chips_[chip];
    const std::uint32_t sector_start = ch.base + ch.boundaries[sector];
    const std::uint32_t in_sector = address + done - sector_start;
    const std::uint32_t n =
        std::min(length - done, ch.boundaries[sector + 1] - ch.boundaries[sector] - in_sector);
    std::uint8_t* bytes = SectorBytes(chip, sector, true) + in_sector;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t want = data[done + i];
      // A bit that the data wants set but the byte already has clear cannot be set. For byte 0x0F
      // and data 0xF0, 0xF0 & ~0x0F = 0xF0, so the result is false and the byte becomes 0x00.
      if ((want & ~bytes[i] & 0xFF) != 0) all_taken = false;
      bytes[i] &= want;
    }
    done += n;
  }
  // Length 0 is skipped because address + length - 1 would wrap below address.
  if (length > 0) AddRange(address, address + length - 1);
  return all_taken;
}

void NorFlash::Read(std::uint32_t address, std::uint32_t length, std::uint8_t* out) const {
  std::uint32_t done = 0;
  while (done < length) {
    std::uint32_t chip, sector;
    if (!Locate(address + done, &chip, &sector)) {
      // Bytes from the first address outside every chip onward read as erased flash, 0xFF.
      std::memset(out + done, 0xFF, length - done);
      return;
    }
    const SimChip& ch = chips_[chip];
    const std::uint32_t in_sector = address + done - (ch.base + ch.boundaries[sector]);
    const std::uint32_t n =
        std::min(length - done, ch.boundaries[sector + 1] - ch.boundaries[sector] - in_sector);
    const std::uint8_t* bytes = SectorBytes(chip, sector);
    if (bytes) std::memcpy(out + done, bytes + in_sector, n);
    else std::memset(out + done, 0xFF, n);
    done += n;
  }
}

std::uint32_t NorFlash::Crc(std::uint32_t address, std::uint32_t length) const {
  std::uint32_t crc = kLoaderCrcInit;
  std::vector<std::uint8_t> piece;
  std::uint32_t done = 0;
  while (done < length) {
    // Reads 64 KB at a time so the buffer stays bounded for any length. Unstored sectors feed 0xFF
    // bytes into the CRC, as Read does.
    const std::uint32_t n = std::min<std::uint32_t>(length - done, 64 * 1024);
    piece.resize(n);
    Read(address + done, n, piece.data());
    crc = LoaderCrc32Update(crc, piece.data(), n);
    done += n;
  }
  return crc;
}

void NorFlash::FlipBit(std::uint32_t address, unsigned bit) {
  std::uint32_t chip, sector;
  if (!Locate(address, &chip, &sector)) return;
  const SimChip& ch = chips_[chip];
  // Only the low three bits of bit choose the bit within the byte, and the programmed-range map is
  // left unchanged.
  SectorBytes(chip, sector, true)[address - ch.base - ch.boundaries[sector]] ^=
      static_cast<std::uint8_t>(1u << (bit & 7));
}

void NorFlash::AddRange(std::uint32_t first, std::uint32_t last) {
  auto it = programmed_.upper_bound(first);
  if (it != programmed_.begin()) {
    auto prev = std::prev(it);
    // Merges with the preceding range when the two overlap or just touch. The 64-bit add keeps a
    // last of 0xFFFFFFFF from wrapping to 0.
    if (static_cast<std::uint64_t>(prev->second) + 1 >= first) {
      first = prev->first;
      last = std::max(last, prev->second);
      it = programmed_.erase(prev);
    }
  }
  // Then absorbs every following range that starts no later than last + 1. With {0:0x0F,
  // 0x20:0x2F}, adding 0x10..0x1F joins everything into {0:0x2F}.
  while (it != programmed_.end() && static_cast<std::uint64_t>(last) + 1 >= it->first) {
    last = std::max(last, it->second);
    it = programmed_.erase(it);
  }
  programmed_[first] = last;
}

void NorFlash::RemoveRange(std::uint32_t first, std::uint32_t last) {
  // Pieces to keep are gathered first and put back after the loop, so the map is not added to
  // while it is being walked.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keep;
  for (auto it = programmed_.begin(); it != programmed_.end();) {
    if (it->second < first || it->first > last) {
      ++it;
      continue;
    }
    // A range that lies partly inside the erased span is split. Removing 0x10..0x1F from 0..0x2F
    // keeps 0..0x0F and 0x20..0x2F.
    if (it->first < first) keep.emplace_back(it->first, first - 1);
    if (it->second > last) keep.emplace_back(last + 1, it->second);
    it = programmed_.erase(it);
  }
  for (auto& r : keep) programmed_[r.first] = r.second;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> NorFlash::ProgrammedRanges() const {
  return {programmed_.begin(), programmed_.end()};
}

std::uint32_t NorFlash::LowestAddress() const {
  std::uint32_t low = 0xFFFFFFFFu;
  for (const SimChip& ch : chips_) low = std::min(low, ch.base);
  // With no chips the result is 0 rather than the 0xFFFFFFFF start value.
  return chips_.empty() ? 0 : low;
}

}  // namespace torvane::sim
