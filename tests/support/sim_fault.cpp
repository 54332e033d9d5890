/*
 * Parses fault texts with sim::ParseFault; a bad text fails the current test non-fatally,
 * reporting the text and the parser's error, and the spec is still returned, so the test goes on.
 * Faults keeps the order of its input.
 */
#include "tests/support/sim_fault.h"

#include <gtest/gtest.h>

namespace torvane::test {

sim::FaultSpec Fault(const std::string& text) {
  sim::FaultSpec spec;
  std::string error;
  EXPECT_TRUE(sim::ParseFault(text, &spec, &error)) << text << ": " << error;
  return spec;
}

std::vector<sim::FaultSpec> Faults(const std::vector<std::string>& texts) {
  std::vector<sim::FaultSpec> specs;
  for (const std::string& text : texts) specs.push_back(Fault(text));
  return specs;
}

}  // namespace torvane::test
