#pragma once
// What the loader steps learn about the handset in one job, kept for the
// job's record once the port log of the slot is long overwritten. The steps
// fill what they reach; a job that fails early leaves the rest unset.

#include <cstdint>
#include <string>

namespace torvane {

struct JobFacts {
  // The boot ROM acknowledged the ping: there was a handset on the port.
  bool handset_answered = false;
  // major << 8 | minor; 0: not reached.
  std::uint32_t boot_rom_version = 0;
  std::uint32_t loader_version = 0;
  bool have_boot_info = false;
  std::uint32_t rom_mask_id = 0;
  // Only some boot ROM replies are long enough to carry the ID register.
  bool have_id_register = false;
  std::uint32_t id_register = 0;
  // The identified chips, "manufacturer/device@base" each, separated by ";".
  std::string flash_chips;
  // Why the job failed, in the log's words, when a step knows more than its
  // result code says (the differing range of a read-back); empty otherwise.
  std::string failure_cause;
  // What went wrong in the last exchange with the handset that failed
  // ("no answer to TXDT in 20 s"); cleared when a command goes through. A
  // retrying step shows it, and it is the cause of a job that fails on it
  // when no step said more.
  std::string last_problem;
};

}  // namespace torvane
