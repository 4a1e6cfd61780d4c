/*
 * Checks the line format of the logging helpers, and checks that they stay silent when no sink is
 * installed. LogCapture collects what the log functions write, and TakeText returns what was
 * written since the last take, so each check makes one call and takes exactly one line. LogError
 * reads an "Error <digits>" prefix out of the error text into a bracketed code; the other
 * functions add fixed prefixes and a line end. The last test removes the sink and watches the old
 * sink, stdout, stderr and a conversion counter to show that nothing is written or formatted.
 */
#include "src/support/log.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <string_view>

#include "tests/support/log_capture.h"

namespace kestrelon::support {
namespace {

using testing::LogCapture;

// From the cases: a code is read only when the text starts with exactly "Error " followed by ASCII
// digits. The digits are kept as written, so 007 stays 007. The message begins right after the
// digits, and a following " - " is dropped only when more text follows it. Any other text gives
// the code unknown and becomes the whole message.
TEST(LogErrorTest, TakesTheCodeAndMessageFromTheErrorText) {
  struct Case {
    std::string text;
    std::string line;
  } cases[] = {
      {"Error 1710 - The group does not exist", "ERROR [1710]: The group does not exist"},
      {"Error 1707 - Agent - not found", "ERROR [1707]: Agent - not found"},
      {"Error 42", "ERROR [42]: "},
      // Only three bytes follow the digits, so the separator stays.
      {"Error 42 - ", "ERROR [42]:  - "},
      {"Error 42 -x", "ERROR [42]:  -x"},
      {"Error 12abc", "ERROR [12]: abc"},
      {"Error 12\xc3\xa9t\xc3\xa9", "ERROR [12]: \xc3\xa9t\xc3\xa9"},
      {"Error 007 - padded", "ERROR [007]: padded"},
      {"Error abc", "ERROR [unknown]: Error abc"},
      {"Error  12 - two blanks", "ERROR [unknown]: Error  12 - two blanks"},
      // Arabic-Indic digits are not ASCII digits.
      {"Error \xd9\xa1\xd9\xa2", "ERROR [unknown]: Error \xd9\xa1\xd9\xa2"},
      {"Error ", "ERROR [unknown]: Error "},
      {"Error", "ERROR [unknown]: Error"},
      {"error 12 - lower case", "ERROR [unknown]: error 12 - lower case"},
      {"error sending query: write unix /x: broken pipe",
       "ERROR [unknown]: error sending query: write unix /x: broken pipe"},
      {"", "ERROR [unknown]: "},
  };
  LogCapture log;
  for (const Case& c : cases) {
    LogError(Error(c.text));
    EXPECT_EQ(log.TakeText(), c.line + "\n") << c.text;
  }
  // The kind plays no part.
  LogError(Error::Validation("Error 3 - invalid"));
  EXPECT_EQ(log.TakeText(), "ERROR [3]: invalid\n");
}

// LogDebug adds "DEBUG: ", LogResponse adds "Response: " and LogInfo adds nothing. Placeholders in
// the first argument are filled printf-style from the rest.
TEST(LogLineTest, EachFunctionWritesOneLine) {
  LogCapture log;
  LogDebug("Sending request: %s", "global sql SELECT 1");
  EXPECT_EQ(log.TakeText(), "DEBUG: Sending request: global sql SELECT 1\n");
  LogDebug("Connected to socket successfully");
  EXPECT_EQ(log.TakeText(), "DEBUG: Connected to socket successfully\n");
  LogDebug("%s has %d agents", "web", 3);
  EXPECT_EQ(log.TakeText(), "DEBUG: web has 3 agents\n");
  LogInfo("API client initialized");
  EXPECT_EQ(log.TakeText(), "API client initialized\n");
  LogInfo("Group %s created", "web");
  EXPECT_EQ(log.TakeText(), "Group web created\n");
  LogResponse("ok");
  EXPECT_EQ(log.TakeText(), "Response: ok\n");
}

// Arguments fill placeholders; they are never read as formats themselves.
TEST(LogLineTest, PercentSignsInArgumentsStayAsTheyAre) {
  LogCapture log;
  LogDebug("Sending request: %s", "global sql SELECT '%d%s'");
  EXPECT_EQ(log.TakeText(), "DEBUG: Sending request: global sql SELECT '%d%s'\n");
  LogResponse("50%s done %d");
  EXPECT_EQ(log.TakeText(), "Response: 50%s done %d\n");
  LogError(Error("Error 5 - 100%d"));
  EXPECT_EQ(log.TakeText(), "ERROR [5]: 100%d\n");
}

// A newline is appended only when the message does not already end in one. An inner newline is
// left alone, so one call can still span two lines.
TEST(LogLineTest, LineEndIsAddedOnlyWhenMissing) {
  LogCapture log;
  LogInfo("done\n");
  EXPECT_EQ(log.TakeText(), "done\n");
  LogInfo("");
  EXPECT_EQ(log.TakeText(), "\n");
  LogResponse("two\nlines");
  EXPECT_EQ(log.TakeText(), "Response: two\nlines\n");
}

// The text given to LogCapture comes first, then the date and time header chosen by the LineLogger
// flags, then the level prefix. The regexes check only the header's shape, because its digits
// depend on the clock.
TEST(LogLineTest, SinkPutsItsPrefixAndHeaderFirst) {
  {
    LogCapture log("kg: ");
    LogDebug("x");
    EXPECT_EQ(log.TakeText(), "kg: DEBUG: x\n");
  }
  {
    LogCapture log("kg: ", LineLogger::kDate | LineLogger::kTime);
    LogResponse("ok");
    std::string line = log.TakeText();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(kg: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Response: ok\n)"))) << line;
  }
  {
    LogCapture log("", LineLogger::kTime | LineLogger::kMicroseconds);
    LogInfo("t");
    std::string line = log.TakeText();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{2}:\d{2}:\d{2}\.\d{6} t\n)"))) << line;
  }
}

// A text argument that counts how often it is turned into text.
struct CountingText {
  std::string_view text;
  int* conversions;
  // Each implicit conversion to string_view increments the shared counter, so a test can tell
  // whether a log call ever turned the argument into text.
  operator std::string_view() const {  // NOLINT: converts on purpose
    ++*conversions;
    return text;
  }
};

// Redirects standard output and standard error into in-memory files while
// alive, and hands back what was written there.
class StandardStreamsCapture {
 public:
  // Flushing first sends text buffered earlier to the real outputs before the swap. Index i stands
  // for descriptor i + 1, so slot 0 is stdout and slot 1 is stderr. dup keeps each original
  // descriptor so that Restore can put it back.
  StandardStreamsCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      files_[i] = ::memfd_create("std", MFD_CLOEXEC);
      saved_[i] = ::dup(i + 1);
      ::dup2(files_[i], i + 1);
    }
  }
  ~StandardStreamsCapture() { Restore(); }
  // saved_[0] set to -1 marks the streams as already restored, so the destructor's call after an
  // explicit Restore returns an empty string. The memory files are read with pread from offset 0
  // because the write offset sits at their end. stdout's text comes before stderr's in the result.
  std::string Restore() {
    std::string written;
    if (saved_[0] < 0) return written;
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      ::dup2(saved_[i], i + 1);
      ::close(saved_[i]);
      saved_[i] = -1;
      char chunk[4096];
      ssize_t n;
      off_t offset = 0;
      while ((n = ::pread(files_[i], chunk, sizeof chunk, offset)) > 0) {
        written.append(chunk, static_cast<size_t>(n));
        offset += n;
      }
      ::close(files_[i]);
    }
    return written;
  }

 private:
  int files_[2] = {-1, -1};
  int saved_[2] = {-1, -1};
};

// With no sink the calls must write nowhere and must not format their arguments, so the counter
// stays at 0. The second half installs a sink again to show that the same calls do convert the
// argument, which proves the counter would have caught a conversion.
TEST(LogWithoutSinkTest, WritesNothingAnywhereAndFormatsNothing) {
  LogCapture log;  // the former sink's file shows whether anything still reaches it
  InstallLogSink(nullptr);
  ASSERT_FALSE(LogSinkInstalled());

  int conversions = 0;
  CountingText text{"global sql SELECT 1", &conversions};
  StandardStreamsCapture streams;
  LogError(Error("Error 1710 - The group does not exist"));
  LogError(Error("error connecting to Kestrelon DB socket: dial unix /x: no such file or directory"));
  LogInfo("Group %s created", text);
  LogDebug("Sending request: %s", text);
  LogResponse("ok");
  EXPECT_EQ(streams.Restore(), "");
  EXPECT_EQ(log.TakeText(), "");
  EXPECT_EQ(conversions, 0) << "arguments were formatted with no sink";

  // The same calls with a sink do format their arguments, so the count above
  // could have seen it.
  LogCapture with_sink;
  LogDebug("Sending request: %s", text);
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(with_sink.TakeText(), "DEBUG: Sending request: global sql SELECT 1\n");
}

}  // namespace
}  // namespace kestrelon::support
