/*
 * Checks that SlotSessionCounts tallies only job-ending messages per slot, leaves progress, phase
 * and out-of-range slot messages uncounted, and clears everything on Reset.
 */
#include "job/slot_session_counts.h"

#include <gtest/gtest.h>

namespace torvane {
namespace {

using Msg = ConsoleMessage;

TEST(SlotSessionCountsTest, JobEndsCountPerSlotAndOtherMessagesDoNot) {
  SlotSessionCounts counts;
  const std::pair<std::uint32_t, Msg> messages[] = {
      {0, Msg::kJobSucceeded}, {0, Msg::kJobSucceeded}, {0, Msg::kJobFailed}, {0, Msg::kProgress},
      {3, Msg::kJobFailed},    {3, Msg::kJobStopped},   {3, Msg::kNvmPhase},  {kSlotCount, Msg::kJobFailed},
  };
  for (const auto& [slot, message] : messages) counts.Take(slot, message);
  EXPECT_EQ(counts.Text(0), "P 2  F 1");
  // Slot 3's stopped job is kept in its own count and adds nothing to F, so one failure shows.
  EXPECT_EQ(counts.Text(3), "P 0  F 1");
  EXPECT_EQ(counts.Of(3).stopped, 1u);
  EXPECT_EQ(counts.Text(1), "P 0  F 0");
  // The message sent for slot kSlotCount changed no slot.
  EXPECT_EQ(counts.Text(kSlotCount), "P 0  F 0") << "a slot the station does not have";
  counts.Reset();
  EXPECT_EQ(counts.Text(0), "P 0  F 0");
}

}  // namespace
}  // namespace torvane
