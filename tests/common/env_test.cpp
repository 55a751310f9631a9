// Settings lookup: %NAME% expansion, undefined names, the depth limit, the
// table of strings handed to the environment and the computed TBX_* values.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KT_ASAN 1
#endif
#endif
#if KT_ASAN
// From the sanitizer runtime, whose headers not every compiler installs.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/alloc.h"
#include "common/settings.h"
#include "platform/platform.h"
#include "test_env.h"

using namespace kiv;

namespace {

using kivtest::set_env;

std::string text_of(const char *p) { return p ? p : "<null>"; }

struct ExpansionCase {
  const char *what;
  std::vector<std::pair<std::string, std::string>> variables;  // set before the lookup
  bool undef_is_empty;
  std::string expected;        // "<null>" for none
  std::string stored;          // the lookup's variable in the environment afterwards
};

void PrintTo(const ExpansionCase &c, std::ostream *os) { *os << c.what; }

class Expansion : public ::testing::TestWithParam<ExpansionCase> {};

// The looked-up variable is always the first one of the case.
TEST_P(Expansion, ExpandsAndStores) {
  const ExpansionCase &c = GetParam();
  for (const auto &[name, value] : c.variables) set_env(name, value.c_str());
  const std::string &name = c.variables.front().first;
  EXPECT_EQ(text_of(c.undef_is_empty ? CmnGetEnvUndefIsEmpty(name.c_str()) : CmnGetEnv(name.c_str())), c.expected);
  EXPECT_EQ(text_of(std::getenv(name.c_str())), c.stored);
}

const std::string kLongName(256, 'N');
const std::string kLongestName(255, 'M');

INSTANTIATE_TEST_SUITE_P(
    Cases, Expansion,
    ::testing::Values(
        ExpansionCase{"plain value", {{"KT_PLAIN", "value"}}, false, "value", "value"},
        ExpansionCase{"double percent", {{"KT_PCT", "a%%b"}}, false, "a%b", "a%b"},
        ExpansionCase{"reference", {{"KT_REF", "x%KT_REF_B%y"}, {"KT_REF_B", "1"}}, false, "x1y", "x1y"},
        ExpansionCase{"nested references",
                      {{"KT_NEST", "<%KT_NEST_B%>"}, {"KT_NEST_B", "[%KT_NEST_C%]"}, {"KT_NEST_C", "deep"}},
                      false,
                      "<[deep]>",
                      "<[deep]>"},
        ExpansionCase{"undefined reference stays", {{"KT_UNDEF", "a%KT_NOPE%b"}}, false, "a%KT_NOPE%b",
                      "a%KT_NOPE%b"},
        ExpansionCase{"undefined reference as empty", {{"KT_UNDEF_E", "a%KT_NOPE%b"}}, true, "ab", "ab"},
        ExpansionCase{"search goes on after an undefined one",
                      {{"KT_AFTER", "%KT_NOPE%-%KT_AFTER_B%"}, {"KT_AFTER_B", "1"}},
                      false,
                      "%KT_NOPE%-1",
                      "%KT_NOPE%-1"},
        ExpansionCase{"single percent", {{"KT_SINGLE", "50% off"}}, false, "50% off", "50% off"},
        ExpansionCase{"inserted percent is not rescanned",
                      {{"KT_INS", "%KT_INS_B%KT_INS_C%"}, {"KT_INS_B", "%"}, {"KT_INS_C", "bad"}},
                      false,
                      "%KT_INS_C%",
                      "%KT_INS_C%"},
        ExpansionCase{"name of 256 characters ends the expansion",
                      {{"KT_LONG", "%" + kLongName + "%%%"}, {kLongName, "x"}},
                      false,
                      "%" + kLongName + "%%%",
                      "%" + kLongName + "%%%"},
        ExpansionCase{"name of 255 characters is resolved",
                      {{"KT_LONGEST", "%" + kLongestName + "%"}, {kLongestName, "x"}},
                      false,
                      "x",
                      "x"},
        ExpansionCase{"self reference stops after 20 levels",
                      {{"KT_SELF", "x%KT_SELF%"}},
                      false,
                      std::string(22, 'x') + "%KT_SELF%",
                      std::string(22, 'x') + "%KT_SELF%"}),
    [](const auto &info) {
      std::string n = info.param.what;
      for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(Env, UndefinedVariables) {
  set_env("KT_NOT_SET", nullptr);
  EXPECT_EQ(CmnGetEnv("KT_NOT_SET"), nullptr);
  EXPECT_STREQ(CmnGetEnvUndefIsEmpty("KT_NOT_SET"), "");
  EXPECT_EQ(CmnSglGetEnv("KT_NOT_SET"), nullptr);
  EXPECT_EQ(CmnGetEnv(nullptr), nullptr);
}

TEST(Env, SingleLookupDoesNotExpand) {
  set_env("KT_SGL", "%KT_SGL_B%");
  set_env("KT_SGL_B", "b");
  EXPECT_STREQ(CmnSglGetEnv("KT_SGL"), "%KT_SGL_B%");
}

TEST(Env, ManySelfReferencesEndInBoundedWork) {
  // Each level doubles the references; the work must not double with it.
  set_env("KT_TWICE", "%KT_TWICE%%KT_TWICE%");
  set_env("KT_RING_A", "a%KT_RING_B%");
  set_env("KT_RING_B", "b%KT_RING_A%");
  const char *twice = CmnGetEnv("KT_TWICE");
  ASSERT_NE(twice, nullptr);
  EXPECT_NE(std::string(twice).find("%KT_TWICE%"), std::string::npos);
  const char *ring = CmnGetEnv("KT_RING_A");
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(std::string(ring).rfind("ab", 0), 0u);
  EXPECT_NE(std::string(ring).find("%KT_RING_"), std::string::npos);
}

// Bytes the process holds allocated, where the runtime tells; -1 elsewhere.
long long allocated_bytes() {
#if KT_ASAN
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
  return static_cast<long long>(mallinfo2().uordblks);
#else
  return -1;
#endif
}

TEST(Env, AValueReferringToItselfKeepsOneStringNotOnePerStep) {
  // Strings handed to the environment are never released: every step of
  // this expansion, up to 32 KiB each, used to stay.
  set_env("KT_GROW", "%KT_GROW%%KT_GROW%%KT_GROW%");
  const long long before = allocated_bytes();
  if (before < 0) GTEST_SKIP() << "no allocation count on this runtime";
  const char *grown = CmnGetEnv("KT_GROW");
  const long long kept = allocated_bytes() - before;
  ASSERT_NE(grown, nullptr);
  EXPECT_GT(std::string(grown).size(), 16384u);
  EXPECT_LT(kept, 4 * 32768) << "bytes kept by one lookup";
}

TEST(Env, ASettingToggledBetweenValuesKeepsAStringPerValue) {
  // A value with a reference is put back into the environment once
  // expanded, each time it changes.
  set_env("KT_TOGGLE_DIR", "/var/log/kiv");
  const char *first = nullptr;
  const char *second = nullptr;
  long long before = 0;
  for (int i = 0; i < 4000; ++i) {
    set_env("KT_TOGGLE", i % 2 ? "%KT_TOGGLE_DIR%/kiv-1.log" : "%KT_TOGGLE_DIR%/kiv-0.log");
    const char *value = CmnGetEnv("KT_TOGGLE");
    ASSERT_NE(value, nullptr);
    if (i == 0) first = value;
    if (i == 1) second = value;
    if (i == 1) before = allocated_bytes();
  }
  if (before < 0) GTEST_SKIP() << "no allocation count on this runtime";
  EXPECT_LT(allocated_bytes() - before, 4096) << "bytes kept by 4,000 changes between two values";
  // What was handed out stays as it was.
  EXPECT_STREQ(first, "/var/log/kiv/kiv-0.log");
  EXPECT_STREQ(second, "/var/log/kiv/kiv-1.log");
  EXPECT_EQ(CmnSetEnv("KT_TOGGLE", "/var/log/kiv/kiv-0.log"), first);
}

TEST(Env, OutOfMemoryKeepsWhatWasExpanded) {
  set_env("KT_OOM", "%KT_OOM_B%-%KT_OOM_B%");
  set_env("KT_OOM_B", "b");
  kiv_alloc_fail_at(1, true);
  const char *value = CmnGetEnv("KT_OOM");
  kiv_alloc_fail_at(0, false);
  EXPECT_STREQ(value, "%KT_OOM_B%-%KT_OOM_B%");
}

TEST(SetEnv, KeepsItsStringsInTheEnvironment) {
  const char *v = CmnSetEnv("KT_SET", "one");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "one");
  EXPECT_STREQ(std::getenv("KT_SET"), "one");
  EXPECT_EQ(CmnSetEnv("KT_SET", "one"), v);  // unchanged value: the same string
  const char *w = CmnSetEnv("KT_SET", "two");
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w, "two");
  EXPECT_STREQ(std::getenv("KT_SET"), "two");
  // Removed behind its back, an unchanged value is handed to the environment again.
  set_env("KT_SET", nullptr);
  EXPECT_STREQ(CmnSetEnv("KT_SET", "two"), "two");
  EXPECT_STREQ(std::getenv("KT_SET"), "two");
}

TEST(SetEnv, AValueHandedOutOutlivesTheNextSet) {
  const char *one = CmnSetEnv("KT_KEPT", "one");
  set_env("KT_KEPT_REF", "%KT_KEPT%!");
  const char *expanded = CmnGetEnv("KT_KEPT_REF");
  ASSERT_STREQ(expanded, "one!");
  ASSERT_STREQ(CmnSetEnv("KT_KEPT", "two"), "two");
  set_env("KT_KEPT_REF", "%KT_KEPT%?");
  ASSERT_STREQ(CmnGetEnv("KT_KEPT_REF"), "two?");
  // Another thread may still be reading what it was given.
  EXPECT_STREQ(one, "one");
  EXPECT_STREQ(expanded, "one!");
}

TEST(SetEnv, TableGrowsPastItsFirstCapacity) {
  for (int i = 0; i < 150; ++i) {
    std::string name = "KT_MANY_" + std::to_string(i);
    ASSERT_NE(CmnSetEnv(name.c_str(), std::to_string(i).c_str()), nullptr) << i;
  }
  for (int i = 0; i < 150; ++i)
    EXPECT_EQ(text_of(std::getenv(("KT_MANY_" + std::to_string(i)).c_str())), std::to_string(i));
}

TEST(SetEnv, OutOfMemoryGivesNull) {
  CmnSetEnv("KT_FIRST", "x");  // the table exists
  kiv_alloc_fail_at(1, false);
  EXPECT_EQ(CmnSetEnv("KT_NEW_NAME", "x"), nullptr);  // name copy fails
  kiv_alloc_fail_at(2, false);
  EXPECT_EQ(CmnSetEnv("KT_NEW_NAME", "x"), nullptr);  // string fails
  kiv_alloc_fail_at(1, false);
  EXPECT_EQ(CmnSetEnv("KT_FIRST", "y"), nullptr);     // replacement fails
  kiv_alloc_fail_at(0, false);
  EXPECT_EQ(std::getenv("KT_NEW_NAME"), nullptr);
  EXPECT_STREQ(std::getenv("KT_FIRST"), "x");
}

TEST(SetEnv, ReportsNothingOnStandardOutput) {
  ::testing::internal::CaptureStdout();
  CmnSetEnv("KT_QUIET", "1");
  CmnSetEnv("KT_QUIET", "2");
  CmnGetCurrentDir();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Computed, CurrentDirEndsInOneBackslash) {
  std::string cwd = std::filesystem::current_path().string();
  while (!cwd.empty() && (cwd.back() == '/' || cwd.back() == '\\')) cwd.pop_back();
  const char *dir = CmnGetEnv("TBX_CURRENT_DIR");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(std::string(dir), cwd + "\\");
  EXPECT_STREQ(std::getenv("TBX_CURRENT_DIR"), dir);
  set_env("KT_IN_DIR", "%TBX_CURRENT_DIR%file");
  EXPECT_EQ(text_of(CmnGetEnv("KT_IN_DIR")), cwd + "\\file");
}

TEST(Computed, RootDirectoryIsOneBackslash) {
#ifdef _WIN32
  const char *root = "C:\\", *expected = "C:\\";
#else
  const char *root = "/", *expected = "\\";
#endif
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(root);
  EXPECT_EQ(CmnGetCurrentDir(), 0);
  std::filesystem::current_path(saved);
  EXPECT_STREQ(std::getenv("TBX_CURRENT_DIR"), expected);
}

TEST(Computed, CurrentDirIsSetOnceThenReadFromTheEnvironment) {
  ASSERT_NE(CmnGetEnv("TBX_CURRENT_DIR"), nullptr);
  set_env("TBX_CURRENT_DIR", "elsewhere\\");
  EXPECT_STREQ(CmnGetEnv("TBX_CURRENT_DIR"), "elsewhere\\");
}

TEST(Computed, OsTextsFromTheSystem) {
  for (const char *v : {"TBX_OSNAME", "TBX_OSFULLNAME", "TBX_OSVERSION", "TBX_OSFULLVERSION", "TBX_TEMP_DIR"})
    set_env(v, nullptr);
  plat::OsVersion version{};
  ASSERT_TRUE(plat::os_version(&version));
  std::string family = version.platform_id == 0 ? "win32s" : "winnt";
  char temp[256];
  ASSERT_TRUE(plat::temp_dir(temp, sizeof temp));
  EXPECT_EQ(text_of(CmnGetEnv("TBX_OSNAME")), family);
  EXPECT_EQ(text_of(CmnGetEnv("TBX_OSFULLNAME")), family + std::to_string(version.major));
  EXPECT_EQ(text_of(CmnGetEnv("TBX_OSVERSION")), std::to_string(version.major));
  EXPECT_EQ(text_of(CmnGetEnv("TBX_OSFULLVERSION")),
            std::to_string(version.major) + "." + std::to_string(version.minor));
  EXPECT_EQ(text_of(CmnGetEnv("TBX_TEMP_DIR")), temp);
  // Any one of the five sets all of them.
  EXPECT_EQ(text_of(std::getenv("TBX_OSFULLVERSION")), text_of(CmnGetEnv("TBX_OSFULLVERSION")));
}

TEST(Computed, CallerSettingsAreNotReplaced) {
  set_env("TBX_OSNAME", "caller");
  set_env("TBX_OSVERSION", nullptr);
  EXPECT_STREQ(CmnGetEnv("TBX_OSVERSION") ? "set" : "unset", "set");
  EXPECT_STREQ(CmnGetEnv("TBX_OSNAME"), "caller");
}

TEST(Computed, UserAndHostAreNotPutIntoTheEnvironment) {
  set_env("TBX_OSUSERNAME", nullptr);
  set_env("TBX_OSHOSTNAME", nullptr);
  EXPECT_STREQ(CmnGetEnv("TBX_OSUSERNAME"), CmnUser());
  EXPECT_STREQ(CmnGetEnv("TBX_OSHOSTNAME"), CmnHost());
  EXPECT_EQ(std::getenv("TBX_OSUSERNAME"), nullptr);
  EXPECT_EQ(std::getenv("TBX_OSHOSTNAME"), nullptr);
  char user[256], host[256];
  EXPECT_EQ(CmnUser(), std::string(plat::user_name(user, sizeof user) ? user : "PC-USER"));
  EXPECT_EQ(CmnHost(), std::string(plat::host_name(host, sizeof host) ? host : "localhost"));
  EXPECT_LE(std::string(CmnUser()).size(), 255u);
  EXPECT_FALSE(std::string(CmnHost()).empty());
}

}  // namespace
