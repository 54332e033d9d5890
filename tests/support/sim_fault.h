#pragma once
// Simulator faults from their text form, as the tests write them.

#include <string>
#include <vector>

#include "sim/fault_plan.h"

namespace torvane::test {

// The fault of `text` ("error:TXDT@2"); a malformed text fails the test.
sim::FaultSpec Fault(const std::string& text);
std::vector<sim::FaultSpec> Faults(const std::vector<std::string>& texts);

}  // namespace torvane::test
