// Process-wide services used by many threads at once: the settings lookup
// with its table, the PPD layer's trace, and the decode texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/trace.h"
#include "common/settings.h"
#include "kivconf.h"

using namespace kiv;

namespace {

constexpr int kThreads = 8;

template <class F>
void in_threads(F f) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(f, t);
  for (std::thread &t : threads) t.join();
}

// Every thread expands settings of its own that refer to a shared one, so
// that the table of stored values grows while all of them use it.
TEST(SharedStateThreads, SettingsWithReferencesExpandInEveryThread) {
  constexpr int kNames = 40;
  setenv("KT_THREADS_BASE", "base", 1);
  for (int t = 0; t < kThreads; ++t)
    for (int n = 0; n < kNames; ++n) {
      std::string name = "KT_THREADS_" + std::to_string(t) + "_" + std::to_string(n);
      setenv(name.c_str(), "%KT_THREADS_BASE%/%KT_THREADS_BASE%", 1);
    }
  std::vector<std::string> problems[kThreads];
  in_threads([&](int t) {
    std::vector<const char *> values;
    for (int n = 0; n < kNames; ++n) {
      std::string name = "KT_THREADS_" + std::to_string(t) + "_" + std::to_string(n);
      values.push_back(CmnGetEnv(name.c_str()));
      values.push_back(CmnGetEnv("KT_THREADS_BASE"));
    }
    // What a thread was given is still intact after all the others stored theirs.
    for (std::size_t i = 0; i < values.size(); ++i) {
      const char *expected = i % 2 ? "base" : "base/base";
      if (!values[i] || std::strcmp(values[i], expected) != 0)
        problems[t].push_back(std::to_string(i) + ": " + (values[i] ? values[i] : "null"));
    }
  });
  for (int t = 0; t < kThreads; ++t)
    for (const std::string &p : problems[t]) ADD_FAILURE() << "thread " << t << ", value " << p;
  EXPECT_STREQ(std::getenv("KT_THREADS_3_7"), "base/base");
}

// A value handed out keeps its text while other threads store new values
// under the same name: no string given out is released or reused.
TEST(SharedStateThreads, AValueHandedOutStaysWhileOthersSetTheName) {
  constexpr int kSets = 200;
  ASSERT_NE(CmnSetEnv("KT_THREADS_SHARED", "first"), nullptr);
  const char *first = CmnGetEnv("KT_THREADS_SHARED");
  ASSERT_STREQ(first, "first");
  std::vector<std::string> problems[kThreads];
  in_threads([&](int t) {
    std::vector<std::pair<std::string, const char *>> mine;
    for (int i = 0; i < kSets; ++i) {
      std::string value = "thread " + std::to_string(t) + " value " + std::to_string(i);
      mine.emplace_back(value, CmnSetEnv("KT_THREADS_SHARED", value.c_str()));
      if (!CmnGetEnv("KT_THREADS_SHARED")) problems[t].push_back("the name vanished");
    }
    for (const auto &[value, stored] : mine)
      if (!stored || value != stored) problems[t].push_back(value + " reads " + (stored ? stored : "null"));
  });
  for (int t = 0; t < kThreads; ++t)
    for (const std::string &p : problems[t]) ADD_FAILURE() << p;
  EXPECT_STREQ(first, "first");
}

TEST(SharedStateThreads, TraceLinesOfSeveralThreadsStayWhole) {
  constexpr int kLines = 200;
  std::unique_ptr<FILE, int (*)(FILE *)> stream(std::tmpfile(), std::fclose);
  ASSERT_TRUE(stream);
  in_threads([&](int t) {
    for (int i = 0; i < kLines; ++i) keld_trace(stream.get(), KELD_TRACE_ERROR, "thread %d line %d", t, i);
  });
  std::rewind(stream.get());
  char line[256];
  int lines = 0;
  while (std::fgets(line, sizeof line, stream.get())) {
    ++lines;
    std::string text(line);
    // "<date>T<time> [<pid>] [E] thread <t> line <i>\n"
    std::size_t tag = text.find("] [E] thread ");
    EXPECT_NE(tag, std::string::npos) << text;
    EXPECT_EQ(text.find("] [E] ", tag + 1), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(SharedStateThreads, EachThreadDecodesIntoItsOwnText) {
  std::vector<std::string> problems[kThreads];
  in_threads([&](int t) {
    KIVValue value{};
    value.v.i = 1000 + t;
    KIVRange range{};
    range.first.i = t;
    range.second.i = 100 * t;
    const std::string want_value = std::to_string(1000 + t);
    const std::string want_range = std::to_string(t) + "," + std::to_string(100 * t);
    for (int i = 0; i < 2000; ++i) {
      const char *v = KIVDecodeValue(&value, KIV_DATATYPE_INTEGER);
      const char *r = KIVDecodeRange(&range, KIV_DATATYPE_INTEGER, KIV_RANGE_MINMAX);
      if (want_value != v || want_range != r) {
        problems[t].push_back(std::string(v) + " " + r);
        break;
      }
    }
  });
  for (int t = 0; t < kThreads; ++t)
    for (const std::string &p : problems[t]) ADD_FAILURE() << "thread " << t << " read " << p;
}

}  // namespace
