// Loads KIVCONF.dll the way a caller that binds at run time does, and checks
// that names and ordinals lead to the same functions.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "kivconf.h"

namespace {

struct Export {
  int ordinal;
  const char *name;
};

constexpr Export kExports[] = {
    {1, "KIVInit"},
    {3, "KIVGetServers"},
    {4, "KIVGetSysParameters"},
    {5, "KIVGetQueueParameters"},
    {6, "KIVGetQueues"},
    {7, "KIVConnect"},
    {8, "KIVDisconnect"},
    {9, "KIVClose"},
    {10, "KIVGetLanguageTable"},
    {11, "KIVGetSection"},
    {12, "KIVGetSections"},
    {13, "KIVGetEntry"},
    {14, "KIVDecodeRange"},
    {15, "KIVDecodeParamDataType"},
    {16, "KIVDecodeParamType"},
    {17, "KIVDecodeValue"},
    {18, "KIVGetValue"},
    {19, "KIVGetRange"},
    {20, "KIVGetParamDataType"},
    {21, "KIVGetParamType"},
};

class DllLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("KIVCONF.dll");
    ASSERT_NE(module_, nullptr) << "LoadLibrary failed with " << GetLastError();
  }
  void TearDown() override {
    if (module_) {
      EXPECT_TRUE(FreeLibrary(module_));
    }
  }
  FARPROC by_ordinal(int ordinal) const {
    return GetProcAddress(module_, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal)));
  }
  template <class F>
  F function(int ordinal) const {
    return reinterpret_cast<F>(reinterpret_cast<void *>(by_ordinal(ordinal)));
  }
  HMODULE module_ = nullptr;
};

TEST_F(DllLoad, NamesAndOrdinalsResolveToTheSameFunctions) {
  for (const Export &e : kExports) {
    FARPROC named = GetProcAddress(module_, e.name);
    EXPECT_NE(named, nullptr) << e.name;
    EXPECT_EQ(by_ordinal(e.ordinal), named) << e.name << " @" << e.ordinal;
  }
}

TEST_F(DllLoad, OrdinalTwoAndTheErrorTextAreNotReachable) {
  EXPECT_EQ(by_ordinal(2), nullptr);
  EXPECT_EQ(by_ordinal(22), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "KIVGetErrorText"), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "DllMain"), nullptr);
}

TEST_F(DllLoad, CallsByOrdinalReachTheLibrary) {
  auto init = function<decltype(&KIVInit)>(1);
  auto close = function<decltype(&KIVClose)>(9);
  auto decode_type = function<decltype(&KIVDecodeParamType)>(16);
  ASSERT_NE(init, nullptr);
  ASSERT_NE(close, nullptr);
  ASSERT_NE(decode_type, nullptr);

  uint32_t error = 99;
  EXPECT_EQ(init("host", 4711, KIV_BACKEND_RESERVED, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, KIV_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(close(nullptr), KIV_ERR_INVALID_HANDLE);
  EXPECT_STREQ(decode_type(KIV_PARAM_JOB), "JOB");
  EXPECT_STREQ(decode_type(7), "UNKNOWN");
}

// The PPD port a handle sets is the environment's own copy: it stays valid
// once the DLL is gone.
TEST_F(DllLoad, PortSettingOutlivesTheLibrary) {
  auto init = function<decltype(&KIVInit)>(1);
  ASSERT_NE(init, nullptr);
  uint32_t error = 99;
  EXPECT_EQ(init("127.0.0.1", 1, KIV_BACKEND_PPD, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, KIV_ERR_CONNECT);
  EXPECT_TRUE(FreeLibrary(module_));
  module_ = nullptr;
  const char *port = std::getenv("KPPD_PORT");
  ASSERT_NE(port, nullptr);
  EXPECT_STREQ(port, "1");
}

// The network client keeps per-thread state inside the DLL: threads that
// used it may end before and after the DLL is unloaded.
TEST_F(DllLoad, ThreadsThatUsedTheLibraryEndCleanly) {
  auto init = function<decltype(&KIVInit)>(1);
  ASSERT_NE(init, nullptr);
  auto connect_once = [init] {
    uint32_t error = 99;
    // Port 1 on the loopback address refuses at once.
    EXPECT_EQ(init("127.0.0.1", 1, KIV_BACKEND_TAMBRIX, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, KIV_ERR_CONNECT);
  };
  std::thread before(connect_once);
  before.join();

  HANDLE used = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread after([&] {
    connect_once();
    SetEvent(used);
    WaitForSingleObject(go, INFINITE);
  });
  // The other thread has used the library; it ends once the DLL is gone.
  ASSERT_EQ(WaitForSingleObject(used, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(FreeLibrary(module_));
  module_ = nullptr;
  SetEvent(go);
  after.join();
  CloseHandle(go);
  CloseHandle(used);
}

}  // namespace
