/*
 * Tests the flash-loader command framing in two ways: over a pseudo-terminal, and against an
 * in-memory fake loader. In FramingTest, each case writes a scripted answer into the pty before
 * calling FLSendCommand. It then checks the result code, what the recording host logged, and the
 * exact bytes the framing wrote back. Answer, MsgBlock and TxdtPayload build those byte sequences.
 * FramingWritesTest instead checks how each family splits one frame into separate link writes.
 * Both fixtures build the host before the LoaderJob, because the job is constructed from the host
 * and the settings.
 */
#include "loader/flash_loader_framing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "loader/fourcc_wait.h"
#include "loader/loader_crc.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_flash_loader.h"
#include "tests/support/loader_test_host.h"
#include "tests/support/pty_pair.h"

namespace torvane {
namespace {

// The pty speaks std::string; the words are built by the shared byte builder.
std::string Le32(std::uint32_t v) { return test::AsString(test::Le32(v)); }
using namespace std::chrono_literals;

// The CRC travels as a little-endian word after a non-empty body; an empty body sends no CRC at
// all.
std::string Crc(const std::string& bytes) { return Le32(LoaderCrc32(bytes.data(), bytes.size())); }

// "rply", echo, outcome, R, body, CRC, "eom."
std::string Answer(const std::string& command, const std::string& body, bool ok = true) {
  // For example, Answer("CLOS", "abcd") gives "rplyCLOS+ok!", Le32(4), "abcd", four CRC bytes and
  // "eom.", 28 bytes in all. A refusal swaps "+ok!" for "-err".
  std::string a = "rply" + command + (ok ? "+ok!" : "-err") + Le32(static_cast<std::uint32_t>(body.size()));
  if (!body.empty()) a += body + Crc(body);
  return a + "eom.";
}

// A "TXDT" payload of `pieces` pieces of `length` bytes, each from the
// payload's address, in image window `window`.
std::string TxdtPayload(std::uint32_t address, std::uint16_t pieces, std::uint16_t window, std::uint32_t length) {
  // The header is 20 bytes: address, length, 1, the piece count and the window as one byte each
  // followed by a zero byte, then 1. Four 16-byte piece records follow, and only the first
  // `pieces` of them carry the length, giving 84 bytes in all. Values of `pieces` or `window`
  // above 255 are cut to one byte.
  std::string p = Le32(address) + Le32(length) + Le32(1) + std::string(1, static_cast<char>(pieces)) + '\0' +
                  std::string(1, static_cast<char>(window)) + '\0' + Le32(1);
  for (std::uint16_t i = 0; i < 4; ++i) p += Le32(0) + Le32(i < pieces ? length : 0) + Le32(0) + Le32(0);
  return p;
}

// This is an unsolicited message block that can come before the reply; the framing logs its text
// and keeps waiting for the answer.
std::string MsgBlock(const std::string& text) { return "*msg" + Le32(static_cast<std::uint32_t>(text.size())) + text + Crc(text) + "msg."; }

class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERTs stop the test before its body runs on a pty or port that failed to open.
    ASSERT_TRUE(pty_.ok());
    host_ = std::make_unique<test::RecordingLoaderHost>(pty_.slave_path());
    ASSERT_TRUE(host_->opened());
    settings_ = std::make_unique<DownloadSettings>();
    // The job is created last because it takes the host and settings by reference. Members are
    // destroyed in reverse order, so the job goes first.
    job_ = std::make_unique<LoaderJob>(*host_, *settings_);
  }

  ResultCode Send(FourCC command, const std::string& payload, std::uint32_t expected, std::string* reply = nullptr,
                  std::uint32_t timeout_ms = 3000) {
    // The reply buffer is sized to the expected length and zero-filled. It is copied out even when
    // the command fails.
    std::string buffer(expected, '\0');
    const ResultCode rc = FLSendCommand(*job_, command, static_cast<std::uint32_t>(payload.size()), payload.data(),
                                        expected, buffer.data(), timeout_ms);
    if (reply != nullptr) *reply = buffer;
    return rc;
  }

  test::PtyPair pty_;
  std::unique_ptr<test::RecordingLoaderHost> host_;
  std::unique_ptr<DownloadSettings> settings_;
  std::unique_ptr<LoaderJob> job_;
};

TEST_F(FramingTest, FramesAreByteExactInEveryFamily) {
  const std::string payload = "\x01\x02\x03\x04\x05";
  for (ModelFamily family : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
    job_->family = family;
    pty_.Write(Answer("DONE", "") + Answer("OPEN", ""));
    EXPECT_EQ(Send(MakeFourCC("DONE"), "", 0), SUCCESS) << family;
    // With no payload the frame is the command, Le32(0) and "EOT.", 12 bytes, with no CRC.
    EXPECT_EQ(pty_.Read(12, 200ms), std::string("DONE") + Le32(0) + "EOT.") << family;
    EXPECT_EQ(Send(MakeFourCC("OPEN"), payload, 0), SUCCESS) << family;
    // With a payload the frame is 4 + 4 + 5 + 4 + 4 = 21 bytes, the CRC sitting between the
    // payload and "EOT.".
    EXPECT_EQ(pty_.Read(21, 200ms), "OPEN" + Le32(5) + payload + Crc(payload) + "EOT.") << family;
  }
}

TEST_F(FramingTest, ReplyBodyAfterNoiseAndMessages) {
  const std::string body = "0123456789abcdef";
  // The stray "rpl" just before "*msg" checks that the scan picks up a new word after a partial
  // match.
  pty_.Write("noise rpl" + MsgBlock("hello") + Answer("INFO", body));
  std::string reply;
  const std::uint32_t before = host_->link().read_timeout();
  ASSERT_EQ(Send(MakeFourCC("INFO"), "", 16, &reply), SUCCESS) << host_->Log();
  EXPECT_EQ(reply, body);
  EXPECT_TRUE(host_->Logged(" FL_RSP_MSG \nMSG: hello\n")) << host_->Log();
  EXPECT_EQ(host_->link().read_timeout(), before) << "a command puts the read time-out back on success too";

  const std::string dump_data(64, 'd');
  // The dump block carries the start, the inclusive end, the length, the data and a CRC. The log
  // shows the start-end range.
  pty_.Write("*dmp" + Le32(0x1000) + Le32(0x103F) + Le32(64) + dump_data + Crc(dump_data) + "dmp." + Answer("INFO", body));
  ASSERT_EQ(Send(MakeFourCC("INFO"), "", 16, &reply), SUCCESS) << host_->Log();
  EXPECT_TRUE(host_->Logged(" FL_RSP_DUMP \nDUMP: 0x00001000-0x0000103f\n")) << host_->Log();
}

struct AnswerCase {
  const char* what;
  std::string answer;
  std::uint32_t expected_reply;
  ResultCode code;
  std::string line;
};

TEST_F(FramingTest, BadAnswers) {
  // A refusal's body is five words: the error code, then four values that the log prints as
  // decimal=hex. The "short record" case shows that 20 bytes are required.
  const std::string err_record = Le32(7) + Le32(1) + Le32(2) + Le32(0x10) + Le32(0xFFFFFFFF);
  std::string bad_crc = Answer("CLOS", "abcd");
  // The last four bytes are "eom.", so index size-5 is the last CRC byte; flipping its low bit
  // breaks the checksum and nothing else.
  bad_crc[bad_crc.size() - 5] ^= 1;
  const AnswerCase cases[] = {
      {"refused", Answer("CLOS", err_record, false), 0, ERR_CMD_FAILED,
       "Cmd CLOS FAILED: Err:7, 1=0x1, 2=0x2, 16=0x10, 4294967295=0xffffffff\n"},
      {"refused with a short record", Answer("CLOS", std::string(16, 'x'), false), 0, ERR_PROTOCOL,
       "Msg size mismatch: 20 != 16\n"},
      {"wrong reply length", Answer("CLOS", "abcd"), 0, ERR_PROTOCOL, "Msg size mismatch: 0 != 4\n"},
      {"crc mismatch", bad_crc, 4, ERR_CRC, "CRC mismatch: PC 0x"},
      {"wrong trailer", "rplyCLOS+ok!" + Le32(0) + "eon.", 0, ERR_PROTOCOL, " Error response in Receiving EOM! \n"},
      {"short length", "rplyCLOS+ok!\x01", 0, ERR_PROTOCOL, "Failed to fetch msg size: 4 != 1\n"},
      {"no answer", "", 0, ERR_TIMEOUT, "1. WaitFor4CCs failed: ERR_TIMEOUT (6)\n2. WaitFor4CCs failed: 6\n"},
      {"no echo", "rplyOPEN", 0, ERR_TIMEOUT, "3. WaitFor4CC(CLOS) failed: 6\n"},
      {"no outcome", "rplyCLOS", 0, ERR_TIMEOUT, "4. WaitFor4CCs failed: 6\n"},
  };
  for (const AnswerCase& c : cases) {
    // The job is reset before the host because it refers to the host. The old host must close
    // before a new one can open the port.
    job_.reset();
    host_.reset();  // the port opens for one link at a time
    host_ = std::make_unique<test::RecordingLoaderHost>(pty_.slave_path());
    job_ = std::make_unique<LoaderJob>(*host_, *settings_);
    pty_.Write(c.answer);
    const std::uint32_t before = host_->link().read_timeout();
    // The 150 ms time-out keeps the four time-out cases short.
    EXPECT_EQ(Send(MakeFourCC("CLOS"), "", c.expected_reply, nullptr, 150), c.code) << c.what;
    EXPECT_TRUE(host_->Logged(c.line)) << c.what << "\n" << host_->Log();
    EXPECT_EQ(host_->link().read_timeout(), before) << c.what;
    // This drains the frame the command wrote, so the next case starts with an empty pty.
    pty_.Read(64, 20ms);
  }
}

TEST_F(FramingTest, AstrayBytesEndTheWaitOnlyInFamilyOne) {
  pty_.Write("?!!?" + Answer("CLOS", ""));
  job_->family = 0;
  // In family 0 the stray "?!!?" is skipped and the answer behind it is read.
  EXPECT_EQ(Send(MakeFourCC("CLOS"), "", 0), SUCCESS);

  job_->family = 1;
  pty_.Write("?!!?" + Answer("CLOS", ""));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(MakeFourCC("CLOS"), "", 0, nullptr, 5000), ERR_TIMEOUT);
  // In family 1 the stray bytes end the wait at once. The 2 s bound is far below the 5000 ms
  // time-out, so the test would catch a wait that ran to the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(host_->Logged("WaitFor4CCs failed(FL_RSP_ASTRAY)\n1. WaitFor4CCs failed: ERR_TIMEOUT (6)\n"));
}

TEST_F(FramingTest, StopRequestTurnsTheWaitIntoAbort) {
  host_->abort = true;
  // With the stop already requested, the wait ends with ERR_ABORT and does not log the usual
  // time-out failure.
  EXPECT_EQ(Send(MakeFourCC("CLOS"), "", 0, nullptr, 50), ERR_ABORT);
  EXPECT_FALSE(host_->Logged("1. WaitFor4CCs failed"));
  // A word that comes still ends the wait, and the outcome is the stop.
  pty_.Write("syn!");
  EXPECT_EQ(FLSync(*job_), ERR_ABORT);
}

TEST_F(FramingTest, OversizedMessageIsSkippedAndTheAnswerStillCounts) {
  // The text is one byte over the limit, so the message handler reports ERR_PROTOCOL. The command
  // still succeeds on the answer that follows.
  const std::string text(kMaxFlMessageText + 1, 'm');
  pty_.Write(MsgBlock(text) + Answer("CLOS", ""));
  EXPECT_EQ(Send(MakeFourCC("CLOS"), "", 0), SUCCESS) << host_->Log();
  EXPECT_TRUE(host_->Logged("FLHandleMsg: ERR_PROTOCOL (5)\nFLHandleMsg : 5\n")) << host_->Log();
}

// The data after a "TXDT" frame is the caller's, byte for byte: the framing
// reads neither the payload's description of it nor the image, which this
// job does not even have.
TEST_F(FramingTest, TxdtDataFollowsTheFrameAsTheCallerGaveIt) {
  std::string data(32, '\0');
  // The byte pattern (0x10 + i) * 7, cut to one byte, makes any reordering or substitution of the
  // data show up.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((0x10 + i) * 7);
  const std::string payload = TxdtPayload(0x100010, 1, 1, 32);
  pty_.Write(Answer("TXDT", ""));
  ASSERT_EQ(FLSendCommand(*job_, MakeFourCC("TXDT"), static_cast<std::uint32_t>(payload.size()), payload.data(), 0,
                          nullptr, 3000, test::Text(data)),
            SUCCESS)
      << host_->Log();
  // The 12 is the command, the length word and "EOT."; the extra 4 is the payload CRC. The data
  // follows with no framing of its own.
  EXPECT_EQ(pty_.Read(12 + payload.size() + 4 + data.size(), 500ms),
            "TXDT" + Le32(static_cast<std::uint32_t>(payload.size())) + payload + Crc(payload) + "EOT." + data);
}

// ---------------------------------------------------------------------------
// Against a flash loader in memory: how frames are handed to the link.

class FramingWritesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.opened()); }

  test::FakeFlashLoader loader_{0, 0x1000};
  // The host opens its link through the fake loader, so writes land in loader_.writes and no pty
  // is used.
  test::RecordingLoaderHost host_{loader_.Opener()};
  std::unique_ptr<DownloadSettings> settings_ = std::make_unique<DownloadSettings>();
  LoaderJob job_{host_, *settings_};
};

TEST_F(FramingWritesTest, FamiliesHandTheFrameToTheLinkInTheirGrouping) {
  using Writes = std::vector<std::size_t>;
  const std::string payload = "\x01\x02\x03\x04\x05";
  // 7 is no family: it groups like the special families.
  for (ModelFamily family : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
    SCOPED_TRACE(family);
    // Families 0 and 2 write each field separately, giving {4, 4, 5, 4, 4} for OPEN. Every other
    // value writes command+length (8), the payload (5) and CRC+trailer (8).
    const bool field_by_field = family == 0 || family == 2;
    job_.family = family;
    loader_.writes.clear();
    ASSERT_EQ(FLSendCommand(job_, MakeFourCC("OPEN"), 5, payload.data(), 0, nullptr, 1000), SUCCESS);
    EXPECT_EQ(loader_.writes, (field_by_field ? Writes{4, 4, 5, 4, 4} : Writes{8, 5, 8}));
    loader_.writes.clear();
    ASSERT_EQ(FLSendCommand(job_, MakeFourCC("DONE"), 0, nullptr, 0, nullptr, 1000), SUCCESS);
    // With no payload there is no CRC, so the writes become {4, 4, 4} or {8, 4}.
    EXPECT_EQ(loader_.writes, (field_by_field ? Writes{4, 4, 4} : Writes{8, 4}));
  }
}

// Data the link refuses is logged and not sent again; the flash loader's
// answer to the frame still decides the command's result.
TEST_F(FramingWritesTest, ARefusedTxdtDataSendIsLoggedAndTheAnswerDecides) {
  for (const bool answer_ok : {false, true}) {
    SCOPED_TRACE(answer_ok);
    // A fresh loader and host for each pass keep refused_data_writes counting from zero.
    test::FakeFlashLoader loader(0, 0x1000);
    test::RecordingLoaderHost host(loader.Opener());
    LoaderJob job(host, *settings_);
    loader.refuse_txdt_data = true;
    // ok_without_data picks the answer the fake loader gives to the frame, so the result code
    // follows it even though the data was refused.
    loader.ok_without_data = answer_ok;
    const std::string payload = TxdtPayload(0x100, 1, 0, 16);
    const std::string data(16, '\x5A');
    EXPECT_EQ(FLSendCommand(job, MakeFourCC("TXDT"), static_cast<std::uint32_t>(payload.size()), payload.data(), 0,
                            nullptr, 1000, test::Text(data)),
              answer_ok ? SUCCESS : ERR_CMD_FAILED)
        << host.Log();
    EXPECT_TRUE(host.Logged("Failed to send DATA\n")) << host.Log();
    // Exactly one data write is refused, which shows the framing does not retry.
    EXPECT_EQ(loader.refused_data_writes, 1) << "refused data is not sent again";
  }
}

}  // namespace
}  // namespace torvane
