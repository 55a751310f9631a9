// A caller linked through the import library, with the same C runtime as the
// DLL (MSVCRT.DLL): section text buffers are blocks of that runtime's heap and
// are released with its free(); the DLL's messages reach the debugger.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/debug_capture.h"
#include "kivconf.h"

namespace {

// The zero-terminated lines of a buffer, up to the empty line that ends it.
std::size_t buffer_size(const char *buffer) {
  const char *p = buffer;
  while (*p) p += std::strlen(p) + 1;
  return static_cast<std::size_t>(p - buffer) + 1;
}

class DllBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = debug_.unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    uint32_t error = 99;
    h_ = KIVInit("127.0.0.1", 1, KIV_BACKEND_TAMBRIX, KIV_SOURCE_DIR "/examples/tambrix/kivconfig.cfg",
                 nullptr, &error);
    ASSERT_NE(h_, nullptr) << error;
  }
  void TearDown() override {
    if (h_) {
      EXPECT_EQ(KIVClose(h_), KIV_NO_ERROR);
    }
  }
  // The block is one of this runtime's heap, large enough for its lines.
  void expect_runtime_block(char *buffer) {
    ASSERT_NE(buffer, nullptr);
    std::size_t size = _msize(buffer);
    EXPECT_NE(size, static_cast<std::size_t>(-1)) << "not a block of MSVCRT's heap";
    EXPECT_GE(size, buffer_size(buffer));
    std::free(buffer);
  }
  kivtest::DebugCapture debug_;
  KIVHandle *h_ = nullptr;
};

TEST_F(DllBuffers, SectionTextsAreReleasedWithFree) {
  char *buffer = nullptr;
  ASSERT_EQ(KIVGetSection(h_, "parameters.ini", nullptr, &buffer), KIV_NO_ERROR);
  expect_runtime_block(buffer);
  buffer = nullptr;
  ASSERT_EQ(KIVGetSections(h_, "queuegroups.ini", &buffer), KIV_NO_ERROR);
  expect_runtime_block(buffer);
  buffer = nullptr;
  ASSERT_EQ(KIVGetLanguageTable(h_, "en", &buffer), KIV_NO_ERROR);
  expect_runtime_block(buffer);
}

TEST_F(DllBuffers, MessagesGoToTheDebuggerOutput) {
  debug_.clear();
  char *buffer = nullptr;
  ASSERT_EQ(KIVGetSection(h_, "parameters.ini", nullptr, &buffer), KIV_NO_ERROR);
  std::free(buffer);
  EXPECT_EQ(debug_.text(), "Reading local file \"" KIV_SOURCE_DIR "/examples/tambrix/parameters.ini\"...\r\n");
}

TEST_F(DllBuffers, BuffersOutliveTheHandle) {
  char *buffer = nullptr;
  ASSERT_EQ(KIVGetSection(h_, "parameters.ini", nullptr, &buffer), KIV_NO_ERROR);
  ASSERT_EQ(KIVClose(h_), KIV_NO_ERROR);
  h_ = nullptr;
  EXPECT_GT(std::strlen(buffer), 0u);
  expect_runtime_block(buffer);
}

}  // namespace
