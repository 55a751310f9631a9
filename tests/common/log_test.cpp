// CmnLog: levels, tags, threshold and the line budget; keld_trace: line
// format, levels, streams and over-long messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "common/log.h"
#include "platform/platform.h"

using namespace kiv;

namespace {

std::string logged(uint32_t level, const char *text) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CmnLog(level, "%s", text), 0);
  return ::testing::internal::GetCapturedStdout();
}

TEST(CmnLog, WritesLevelsFromInfoUpWithTheirTags) {
  struct Case {
    uint32_t level;
    std::string expected;
  } cases[] = {
      {CMN_LOG_DEBUG, ""},
      {CMN_LOG_DIAG, ""},
      {3, ""},
      {CMN_LOG_INFO, "[I] Ready\n"},
      {CMN_LOG_WARN, "[W] Ready\n"},
      {CMN_LOG_ERROR, "[E] Ready\n"},
      {32, "Ready\n"},
      {5, "Ready\n"},
      {0, ""},
      {0x80000000u, ""},
      {0xFFFFFFFFu, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(logged(c.level, "Ready"), c.expected) << "level " << c.level;
}

TEST(CmnLog, FormatsItsArguments) {
  ::testing::internal::CaptureStdout();
  CmnLog(CMN_LOG_WARN, "%s=%d", "count", 42);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[W] count=42\n");
}

TEST(CmnLog, CutsTheLineAtTheBudget) {
  std::string text(5000, 'a');
  std::string with_tag = logged(CMN_LOG_INFO, text.c_str());
  EXPECT_EQ(with_tag, "[I] " + std::string(CMN_LOG_LINE_BUDGET - 4, 'a') + "\n");
  std::string without_tag = logged(64, text.c_str());
  EXPECT_EQ(without_tag, std::string(CMN_LOG_LINE_BUDGET, 'a') + "\n");
  std::string fits(CMN_LOG_LINE_BUDGET - 4, 'b');
  EXPECT_EQ(logged(CMN_LOG_INFO, fits.c_str()), "[I] " + fits + "\n");
}

TEST(CmnLog, LinesOfThreadsStayWhole) {
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      std::string text(200, static_cast<char>('a' + t));
      for (int i = 0; i < 100; ++i) CmnLog(CMN_LOG_INFO, "%s", text.c_str());
    });
  for (auto &th : threads) th.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::set<std::string> allowed;
  for (int t = 0; t < 4; ++t) allowed.insert("[I] " + std::string(200, static_cast<char>('a' + t)));
  size_t lines = 0, start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
    EXPECT_TRUE(allowed.count(out.substr(start, end - start))) << out.substr(start, end - start);
  EXPECT_EQ(lines, 400u);
  EXPECT_EQ(start, out.size());
}

// A trace written into a temporary stream, read back whole.
class TraceStream {
 public:
  TraceStream() {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("trace-" + std::to_string(plat::process_id()) + "-" + std::to_string(++serial) + ".log");
    f_ = std::fopen(path_.string().c_str(), "w+b");
  }
  ~TraceStream() {
    if (f_) std::fclose(f_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  FILE *get() { return f_; }
  std::string contents() {
    std::fflush(f_);
    std::rewind(f_);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
    return s;
  }

 private:
  std::filesystem::path path_;
  FILE *f_ = nullptr;
};

// True when line is one trace line: a "%Y-%m-%dT%H:%M:%S" time stamp, the
// process id in brackets, the tag and the text.
bool is_trace_line(const std::string &line, const std::string &tag, const std::string &text) {
  const std::string stamp = "dddd-dd-ddTdd:dd:dd";
  if (line.size() < stamp.size()) return false;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    bool ok = stamp[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == stamp[i];
    if (!ok) return false;
  }
  return line.substr(stamp.size()) ==
         " [" + std::to_string(plat::process_id()) + "] [" + tag + "] " + text + "\n";
}

TEST(KeldTrace, WritesErrorWarnAndRunLines) {
  struct Case {
    int level;
    int result;
    const char *tag;  // null: nothing written
  } cases[] = {
      {KELD_TRACE_ERROR, -1, "E"}, {KELD_TRACE_WARN, 0, "W"},  {KELD_TRACE_RUN, 0, "R"}, {KELD_TRACE_INFO, 0, nullptr},
      {KELD_TRACE_DEBUG, 0, nullptr}, {KELD_TRACE_TRACE, 0, nullptr}, {6, 0, nullptr},   {-1, 0, nullptr},
  };
  for (const Case &c : cases) {
    TraceStream formatted, plain;
    ASSERT_TRUE(formatted.get() && plain.get());
    EXPECT_EQ(keld_trace(formatted.get(), c.level, "send failed with %d", 10054), c.result) << c.level;
    EXPECT_EQ(keld_trace_line(plain.get(), c.level, "as is %d"), c.result) << c.level;
    if (!c.tag) {
      EXPECT_EQ(formatted.contents(), "") << c.level;
      EXPECT_EQ(plain.contents(), "") << c.level;
      continue;
    }
    EXPECT_TRUE(is_trace_line(formatted.contents(), c.tag, "send failed with 10054")) << formatted.contents();
    EXPECT_TRUE(is_trace_line(plain.contents(), c.tag, "as is %d")) << plain.contents();
  }
}

TEST(KeldTrace, WithoutAStreamWritesToStandardOutput) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(keld_trace(nullptr, KELD_TRACE_ERROR, "recv failed with %d", 104), -1);
  EXPECT_EQ(keld_trace_line(nullptr, KELD_TRACE_INFO, "dropped"), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(is_trace_line(out, "E", "recv failed with 104")) << out;
}

TEST(KeldTrace, CutsAnOverlongMessage) {
  TraceStream stream;
  std::string text(KELD_TRACE_MESSAGE_SIZE + 2000, 'm');
  EXPECT_EQ(keld_trace(stream.get(), KELD_TRACE_WARN, "%s", text.c_str()), 0);
  std::string out = stream.contents();
  std::string expected = "[W] " + std::string(KELD_TRACE_MESSAGE_SIZE - 1, 'm') + "\n";
  ASSERT_GE(out.size(), expected.size());
  EXPECT_EQ(out.substr(out.size() - expected.size()), expected);
  EXPECT_EQ(out.find('\n'), out.size() - 1);
}

}  // namespace
