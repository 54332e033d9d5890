#pragma once
// Internal to the handset: one received command while it is handled, with the
// fields that go into its line of the command log.

#include <nlohmann/json.hpp>

#include <string>

#include "loader/fourcc.h"
#include "sim/sim_handset.h"

namespace torvane::sim {

// Bytes of a frame must follow each other within this time, or the handset
// drops the frame and scans for the next command word.
constexpr int kFrameIdleMs = 1000;

struct SimHandset::Command {
  Command(FourCC w, const char* stage) : word(w) {
    json["stage"] = stage;
    json["cmd"] = FourCCText(w);
  }
  FourCC word;
  nlohmann::json json;

  void Result(const std::string& result, const std::string& why = {}) {
    json["result"] = result;
    if (!why.empty()) json["why"] = why;
  }
};

}  // namespace torvane::sim
