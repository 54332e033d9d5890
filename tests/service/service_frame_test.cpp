/*
 * Tests the service-line framing in both directions. FrameServiceCommand turns a command text into
 * wire bytes. DecodeServiceByte builds incoming bytes into a frame one byte at a time, and
 * ExtractResultText takes the result text out of a complete frame. IsNvmResetConfirmed looks for
 * the handset's confirmation in that text. ResultTexts drives the decoder the way a read does and
 * resets it after each complete frame, so no frame's bytes carry over into the next.
 */
#include "service/service_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/handset_service.h"
#include "tests/support/bytes.h"

namespace torvane {
namespace {

using test::Bytes;
using test::Cat;

// Each frame opens with 0x00 and closes with 0x16, and 0x10 is put before any 0x10 or 0x16 in the
// text. For "A\x10\x16" that gives 0x00, 'A', 0x10 0x10, 0x10 0x16, 0x16: seven bytes.
TEST(FrameServiceCommand, EscapesAndBrackets) {
  struct Case {
    std::string command;
    Bytes wire;
  };
  const Case cases[] = {
      {std::string("A\x10\x16"), Bytes({0x00, 0x41, 0x10, 0x10, 0x10, 0x16, 0x16})},
      {"NVMFullReset", Cat(Bytes({0x00}), "NVMFullReset", Bytes({0x16}))},
      {"", Bytes({0x00, 0x16})},
      // The text ends at its terminating zero, which is not sent.
      {std::string("AB\0CD", 5), Bytes({0x00, 'A', 'B', 0x16})},
  };
  for (const Case& c : cases) {
    std::uint8_t buffer[kServiceFrameBufferSize];
    std::size_t length = 0;
    ASSERT_TRUE(FrameServiceCommand(c.command, buffer, &length)) << c.command;
    EXPECT_EQ(Bytes(buffer, buffer + length), c.wire) << c.command;
  }
}

// 255 bytes of 0x16, each sent as two bytes, make 510, and the opening and closing bytes bring it
// to 512. The test requires that to be exactly kServiceFrameBufferSize.
TEST(FrameServiceCommand, LongestCommandFitsEvenFullyEscaped) {
  std::uint8_t buffer[kServiceFrameBufferSize];
  std::size_t length = 0;
  ASSERT_TRUE(FrameServiceCommand(std::string(255, '\x16'), buffer, &length));
  EXPECT_EQ(length, kServiceFrameBufferSize);
  EXPECT_EQ(buffer[length - 1], 0x16);
  // 256 plain bytes are refused even though none needs escaping, and a refusal leaves length at
  // zero.
  EXPECT_FALSE(FrameServiceCommand(std::string(256, 'x'), buffer, &length));
  EXPECT_EQ(length, 0u);
}

// Feeds `wire` through the decoder the way a read does: every complete frame
// is offered to ExtractResultText, other frames are dropped.
std::vector<std::string> ResultTexts(const Bytes& wire, std::size_t capacity = kServiceResultTextSize) {
  std::vector<std::string> texts;
  ServiceDecoder decoder;
  for (std::uint8_t b : wire) {
    // DecodeServiceByte returns true only on the byte that completes a frame.
    if (!DecodeServiceByte(decoder, b)) continue;
    std::string text;
    // A false return drops the frame. The capacity given here caps the text that is kept.
    if (ExtractResultText(decoder.frame, &text, capacity)) texts.push_back(text);
    decoder.Reset();
  }
  return texts;
}

TEST(DecodeServiceByte, ResultTextsFromIncomingBytes) {
  struct Case {
    const char* what;
    Bytes wire;
    std::vector<std::string> texts;
  };
  // Frames starting with 0xFC lose one trailing line feed, while frames starting 0x01 0xFC keep
  // theirs. A 0x1B section is skipped up to its 0x00, even past a 0x16 inside it. A frame too long
  // for the buffer is dropped whole, and decoding resumes cleanly at the next frame.
  const Case cases[] = {
      {"0xFC text loses one line feed", Cat(Bytes({0xFC}), "OK\n", Bytes({0x16})), {"OK"}},
      {"only one line feed goes", Cat(Bytes({0xFC}), "OK\n\n", Bytes({0x16})), {"OK\n"}},
      {"0x01 0xFC text stays as it is", Cat(Bytes({0x01, 0xFC}), "OK\n", Bytes({0x16})), {"OK\n"}},
      {"skipped section up to 0x00",
       Cat(Bytes({0x1B}), "trace \x16 out", Bytes({0x00, 0xFC, 'X', 0x16})), {"X"}},
      {"escaped bytes are kept", Cat(Bytes({0xFC, 'a', 0x10, 0x16, 'b', 0x10, 0x10, 0x10, 0x1B}), "", Bytes({0x16})),
       {std::string("a\x16" "b\x10\x1B")}},
      {"status frame skipped, next frame read",
       Cat(Bytes({0x02}), "NVM", Bytes({0x16, 0xFC, 'Y', 0x16})), {"Y"}},
      {"frame of another kind and an empty frame", Bytes({0x01, 'Q', 0x16, 0x16, 0xFC, 0x16}), {""}},
      {"frame longer than the buffer dropped whole",
       Cat(Cat(Bytes({0xFC}), std::string(600, 'z'), Bytes({0x16})), "", Bytes({0xFC, 'Z', 0x16})), {"Z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultTexts(c.wire), c.texts) << c.what;
}

// A capacity of 1000 leaves the decoder's own buffer as the only limit. One more 'k' makes the
// frame overflow, and nothing comes out.
TEST(DecodeServiceByte, LongestFrameThatFitsCompletes) {
  // 511 bytes and the terminating zero fill the 512-byte buffer exactly.
  const Bytes wire = Cat(Bytes({0xFC}), std::string(510, 'k'), Bytes({0x16}));
  const std::vector<std::string> texts = ResultTexts(wire, 1000);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], std::string(510, 'k'));
  EXPECT_TRUE(ResultTexts(Cat(Bytes({0xFC}), std::string(511, 'k'), Bytes({0x16})), 1000).empty());
}

// The 300 'r' characters are cut to kServiceResultTextSize minus one, and the line feed goes with
// the cut.
TEST(ExtractResultText, TextLongerThanTheCallersBufferIsCut) {
  const Bytes wire = Cat(Bytes({0xFC}), std::string(300, 'r') + "\n", Bytes({0x16}));
  const std::vector<std::string> texts = ResultTexts(wire);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], std::string(kServiceResultTextSize - 1, 'r'));
}

// The text must hold "NVMFullRest:DONE" somewhere, spelled as the handset spells it and in the
// same case. "NVMFullReset:DONE" is refused.
TEST(IsNvmResetConfirmed, OnlyTheHandsetsExactSpelling) {
  struct Case {
    const char* text;
    bool confirmed;
  };
  const Case cases[] = {
      {"NVMFullRest:DONE", true},
      {"status NVMFullRest:DONE\n", true},
      {"NVMFullReset:DONE", false},
      {"NVMFullRest:BUSY", false},
      {"nvmfullrest:done", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNvmResetConfirmed(c.text), c.confirmed) << c.text;
}

}  // namespace
}  // namespace torvane
