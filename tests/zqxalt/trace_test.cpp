// Trace lines on the debug output.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "zqxalt/trace.h"

using namespace nZQXALT000;

namespace {

// Every test starts with an empty log and reads back what it traced from the machine report. Quiet
// mode is switched off again after each test, also after a failed one.
class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    zqsim_set_quiet(1);
    zqsim_clear_log();
  }
  void TearDown() override { zqsim_set_quiet(0); }

  static std::vector<std::string> output() {
    return zqtest::machineReport()["debugOutput"].get<std::vector<std::string>>();
  }
};

// The file name is padded on the left to 32 columns, here 19 spaces and 13 characters, and the
// line number to four digits. The line end comes from the location, not from the message.
TEST_F(Trace, LineCarriesAFixedWidthPrefix) {
  traceLine(tTraceLocation{"transport.cpp", 109, "\n"},
            "Windows asynchronous I/O is not supported.");
  ASSERT_EQ(output().size(), 1u);
  EXPECT_EQ(output()[0], "[VexaExpert|" + std::string(19, ' ') +
                             "transport.cpp|0109] Windows asynchronous I/O is not supported.\n");
}

// A long path keeps its last 32 characters and a line number its last four digits, so 12345
// becomes 2345.
TEST_F(Trace, LongFilesAndLinesKeepTheirEnds) {
  const std::string file = "src/zqxalt/some/very/long/path/to/the/device/transport.cpp";
  traceLine(tTraceLocation{file.c_str(), 12345, "\n"}, "%s=%d", "x", 5);
  traceLine(tTraceLocation{"f", 0, "\n"}, "m");
  EXPECT_EQ(output()[0], "[VexaExpert|" + file.substr(file.size() - 32) + "|2345] x=5\n");
  EXPECT_EQ(output()[1], "[VexaExpert|" + std::string(31, ' ') + "f|0000] m\n");
}

// A line holds at most 511 characters. The prefix takes 51 and the line end 1, which leaves 459 of
// the 600 letters.
TEST_F(Trace, LongMessagesAreCutSoThatTheLineEndFits) {
  const std::string message(600, 'm');
  traceLine(tTraceLocation{"f.cpp", 1, "\n"}, "%s", message.c_str());
  const std::string line = output()[0];
  EXPECT_EQ(line.size(), 511u);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line[509], 'm');
}

TEST_F(Trace, LevelsBelow4096AreDropped) {
  traceLineAtLevel(4095, tTraceLocation{"f.cpp", 1, "\n"}, "dropped");
  EXPECT_TRUE(output().empty());
  traceLineAtLevel(4096, tTraceLocation{"f.cpp", 1, "\n"}, "kept");
  EXPECT_EQ(output().size(), 1u);
}

// Unlike traceLine, this adds neither prefix nor line end, so the first text brings its own.
TEST_F(Trace, PrintfAddsNothingAndTruncatesAt511) {
  zqsdbg_printf("[%s|%s|%d] !!!ASSERT!!!\n", "zqlyxVexaExpert", "t.cpp", 3);
  EXPECT_EQ(output()[0], "[zqlyxVexaExpert|t.cpp|3] !!!ASSERT!!!\n");
  const std::string longText(700, 'z');
  zqsdbg_printf("%s", longText.c_str());
  EXPECT_EQ(output()[1], longText.substr(0, 511));
}

TEST_F(Trace, ConsoleDestination) {
  iTraceDestination& destination = processTrace().destination();
  EXPECT_STREQ(destination.name(), "zqsdbg_printf");
  EXPECT_TRUE(destination.isAvailable());
  // Three of the six characters are written, and write() passes "%d" through as plain text.
  destination.writeCounted("abcdef", 3);
  destination.write("%d not a format");
  EXPECT_EQ(output(), (std::vector<std::string>{"abc", "%d not a format"}));

  // The full text " --destination xalt" needs 19 characters and a NUL, hence the size 20. Eight
  // bytes hold seven characters and the NUL, and the returned pointer stands at the end of the
  // buffer.
  char buffer[8];
  uint32_t size = 0;
  char* stopped = destination.configuration(buffer, sizeof buffer, &size);
  EXPECT_STREQ(buffer, " --dest");
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(stopped, buffer + 8);
  char large[32];
  destination.configuration(large, sizeof large, nullptr);
  EXPECT_STREQ(large, " --destination xalt");
}

}  // namespace
