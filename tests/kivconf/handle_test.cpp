#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "../support/debug_capture.h"
#include "fixture.h"
#include "model/catalogue.h"
#include "model/parameter.h"

using namespace kiv;

namespace {

TEST(Init, BackendTypesWithoutABackend) {
  struct {
    int32_t type;
    uint32_t error;
  } cases[] = {{KIV_BACKEND_RESERVED, KIV_ERR_NOT_IMPLEMENTED}, {3, KIV_ERR_INVALID_PARAMETER},
                 {-1, KIV_ERR_INVALID_PARAMETER}, {INT32_MAX, KIV_ERR_INVALID_PARAMETER}};
  for (const auto &c : cases) {
    uint32_t error = 55;
    EXPECT_EQ(KIVInit("host", 4711, c.type, nullptr, nullptr, &error), nullptr) << c.type;
    EXPECT_EQ(error, c.error) << c.type;
  }
  EXPECT_EQ(KIVInit("host", 4711, KIV_BACKEND_RESERVED, nullptr, nullptr, nullptr), nullptr);
}

TEST(Init, MissingHostIsRefusedForBothBackends) {
  for (int32_t type : {KIV_BACKEND_TAMBRIX, KIV_BACKEND_PPD}) {
    uint32_t error = 0;
    EXPECT_EQ(KIVInit(nullptr, 1, type, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, KIV_ERR_PARAMETER_MISSING);
  }
}

TEST(NullHandle, EveryHandleFunctionRefusesIt) {
  char *buffer = reinterpret_cast<char *>(1);
  EXPECT_EQ(KIVClose(nullptr), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(KIVConnect(nullptr), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(KIVDisconnect(nullptr), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(KIVGetSection(nullptr, "f.ini", nullptr, &buffer), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(KIVGetSections(nullptr, "f.ini", &buffer), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(KIVGetLanguageTable(nullptr, "en", &buffer), KIV_ERR_INVALID_HANDLE);
}

TEST(ErrorText, FixedTextsAndEmptyOnes) {
  struct {
    uint32_t code;
    const char *text;
  } cases[] = {
      {0, "No Error"},
      {1, "Unkwown error"},
      {2, "Error allocating memory"},
      {3, "Invalid parameter"},
      {4, "Parameter missing"},
      {5, "Invalid parameter"},
      {6, "Error connecting to server"},
      {7, ""},
      {9, ""},
      {10, "No such file"},
      {11, "No such section"},
      {12, "No such queue"},
      {13, "No such group"},
      {14, ""},
      {98, ""},
      {99, "Buffer to small"},
      {100, ""},
      {126, ""},
      {127, "Function not yet implemented"},
      {128, ""},
      {0xffffffffu, ""},
  };
  for (const auto &c : cases) EXPECT_STREQ(KIVGetErrorText(c.code), c.text) << c.code;
}

// Debugger output captured for the length of a test.
class MessageTest : public HandleTest {
 protected:
  void SetUp() override {
    HandleTest::SetUp();
    std::string why = capture.unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  std::string output() { return capture.text(); }
  kivtest::DebugCapture capture;
};

TEST_F(MessageTest, EachMessageEndsInCarriageReturnLineFeed) {
  KIVMessage(h, 2, "Connecting to remote server %s (%s:%s)", "srv:1", "srv", "1");
  KIVMessage(h, 0, "plain");
  KIVMessage(nullptr, 7, "%d%%", 5);  // neither handle nor level filters
  EXPECT_EQ(output(), "Connecting to remote server srv:1 (srv:1)\r\nplain\r\n5%\r\n");
}

// The text is cut at 4095 bytes and the line end still follows: it is
// written by a call of its own, not inside the 4096-byte buffer.
TEST_F(MessageTest, LongMessageIsCutAndStillEnded) {
  std::string long_text(5000, 'm');
  KIVMessage(h, 0, "%s", long_text.c_str());
  if (kivtest::DebugCapture::complete()) {
    EXPECT_EQ(output(), std::string(4095, 'm') + "\r\n");
  } else {
    // Wine's report shows only the start of a long text; the line end is a
    // call of its own and arrives whole.
    std::string out = output();
    ASSERT_GT(out.size(), 2u);
    EXPECT_EQ(out, std::string(out.size() - 2, 'm') + "\r\n");
  }
}

TEST_F(MessageTest, DisconnectOfAnUnconnectedHandleWritesNothing) {
  EXPECT_EQ(KIVDisconnect(h), KIV_NO_ERROR);
  EXPECT_EQ(output(), "");
}

// Closing disconnects first, through the backend's disconnect.
TEST_F(MessageTest, CloseOfAConnectedHandleDisconnectsFirst) {
  h->connected = 1;
  EXPECT_EQ(KIVClose(h), KIV_NO_ERROR);
  h = nullptr;
  EXPECT_EQ(output(), "Disconnecting from remote server\r\n");
}

TEST(CreateHandle, TablesStartWithTheirFirstCapacities) {
  int value = 0;
  KIVHandle *h = KIVCreateHandle(&value);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->userValue, &value);
  EXPECT_EQ(h->servers.capacity, 256);
  EXPECT_EQ(h->sysParameters.capacity, 256);
  EXPECT_EQ(h->groups.capacity, 256);
  EXPECT_EQ(h->queues.capacity, 8192);
  EXPECT_EQ(h->servers.count + h->queues.count + h->groups.count + h->sysParameters.count, 0);
  EXPECT_EQ(h->currentServer, nullptr);
  EXPECT_EQ(h->localDir, nullptr);
  EXPECT_EQ(h->connected, 0);
  EXPECT_EQ(KIVClose(h), KIV_NO_ERROR);
}

TEST(CreateHandle, NoRecordIsAFailureButAMissingArrayIsNot) {
  kiv_alloc_fail_at(1, false);
  EXPECT_EQ(KIVCreateHandle(nullptr), nullptr);
  for (long n = 2; n <= 5; ++n) {
    kiv_alloc_fail_at(n, false);
    KIVHandle *h = KIVCreateHandle(nullptr);
    kiv_alloc_fail_at(0, false);
    ASSERT_NE(h, nullptr) << n;
    KIVTable<void> *tables[] = {reinterpret_cast<KIVTable<void> *>(&h->servers),
                                reinterpret_cast<KIVTable<void> *>(&h->sysParameters),
                                reinterpret_cast<KIVTable<void> *>(&h->queues),
                                reinterpret_cast<KIVTable<void> *>(&h->groups)};
    KIVTable<void> *missing = tables[n - 2];
    EXPECT_EQ(missing->capacity, 0) << n;
    EXPECT_EQ(missing->array, nullptr) << n;
    // The first insertion obtains the array.
    h->backend = KIVBackendOf(KIV_BACKEND_TAMBRIX);
    EXPECT_EQ(KIVAddServer(h, "s", "s", 1), KIV_NO_ERROR);
    EXPECT_EQ(KIVAddQueue(h, "q"), KIV_NO_ERROR);
    EXPECT_EQ(KIVAddGroup(h, "g"), KIV_NO_ERROR);
    EXPECT_EQ(KIVNewParameter(&h->sysParameters, "p", "p", 1, 2, 3, "", ""), KIV_NO_ERROR);
    EXPECT_GT(missing->capacity, 0) << n;
    EXPECT_EQ(KIVClose(h), KIV_NO_ERROR);
  }
}

// A handle holding every kind of record is released whole (the sanitizer
// build checks that nothing leaks and nothing is released twice).
TEST_F(HandleTest, CloseReleasesEverything) {
  ASSERT_EQ(KIVAddServer(h, "srv:1", "srv", 1), KIV_NO_ERROR);
  h->currentServer = h->servers.array[0];
  h->localDir = kiv_strdup("/tmp/");
  ASSERT_EQ(KIVNewParameter(&h->sysParameters, "paper", "Paper", 1, KIV_DATATYPE_STRING, 3, "A4",
                            "A4|A3"),
            KIV_NO_ERROR);
  ASSERT_EQ(KIVAddQueue(h, "Q1"), KIV_NO_ERROR);
  KIVQueue *q = KIVFindQueue(h, "Q1");
  ASSERT_EQ(KIVStartQueueParameters(h, q, 2), KIV_NO_ERROR);
  ASSERT_EQ(KIVDeriveParameter(h, q, h->sysParameters.array[0], "", ""), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddGroup(h, "default"), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddGroup(h, "A"), KIV_NO_ERROR);
  ASSERT_EQ(KIVSetGroupFile(KIVFindGroup(h, "A"), "a.ini"), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddQueueToGroup(h, KIVFindGroup(h, "default"), "Q1"), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddQueueToGroup(h, KIVFindGroup(h, "A"), "Q1"), KIV_NO_ERROR);
  EXPECT_EQ(KIVClose(h), KIV_NO_ERROR);
  h = nullptr;
}

TEST_F(HandleTest, SectionFunctionsCheckTheirArguments) {
  char *buffer = reinterpret_cast<char *>(1);
  EXPECT_EQ(KIVGetSection(h, nullptr, nullptr, &buffer), KIV_ERR_PARAMETER_MISSING);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(KIVGetSection(h, "f.ini", nullptr, nullptr), KIV_ERR_PARAMETER_MISSING);
  buffer = reinterpret_cast<char *>(1);
  EXPECT_EQ(KIVGetSections(h, nullptr, &buffer), KIV_ERR_PARAMETER_MISSING);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(KIVGetLanguageTable(h, nullptr, &buffer), KIV_ERR_PARAMETER_MISSING);
  h->backend = KIVBackendOf(KIV_BACKEND_RESERVED);
  EXPECT_EQ(KIVGetSection(h, "f.ini", nullptr, &buffer), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(KIVGetSections(h, "f.ini", &buffer), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(KIVGetLanguageTable(h, "en", &buffer), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(KIVConnect(h), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(KIVDisconnect(h), KIV_ERR_INVALID_HANDLE);
}

// The TAMBRIX language file name "%TBXDATA%/kivconfig/cache/tambrix/<language>.ini"
// must fit 256 bytes: 217 characters of language do, 218 are refused rather
// than cut into the name of another file.
TEST_F(HandleTest, LanguageNameThatDoesNotFitIsRefused) {
  auto dir = std::filesystem::temp_directory_path() / ("kiv_lang_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string fits(217, 'l');
  std::ofstream(dir / (fits + ".ini")) << "[words]\nyes=ja\n";
  h->localDir = kiv_strdup((dir.string() + "/").c_str());
  ASSERT_EQ(KIVAddServer(h, "local:0", "", 0), KIV_NO_ERROR);
  h->currentServer = h->servers.array[0];

  char *buffer = reinterpret_cast<char *>(1);
  EXPECT_EQ(KIVGetLanguageTable(h, std::string(218, 'l').c_str(), &buffer),
            KIV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(buffer, nullptr);
  uint32_t rc = KIVGetLanguageTable(h, fits.c_str(), &buffer);
#if defined(_WIN32)
  // The whole path may exceed what the Windows file functions take.
  EXPECT_NE(rc, KIV_ERR_INVALID_PARAMETER);
#else
  ASSERT_EQ(rc, KIV_NO_ERROR);
  EXPECT_EQ(std::string(buffer, 15), std::string("[words]\0yes=ja\0\0", 15));
#endif
  std::free(buffer);
  std::filesystem::remove_all(dir);
}

}  // namespace
