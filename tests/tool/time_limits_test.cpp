// --timeout: the limits the tool sets for its own process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "time_limits.h"
#include "test_env.h"

namespace {

using kivtest::set_env;

std::optional<std::string> get(const char *name) {
  const char *value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

class TimeLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : kTimeLimitSettings) {
      saved_[name] = get(name);
      set_env(name, nullptr);
    }
  }
  void TearDown() override {
    for (const auto &[name, value] : saved_) set_env(name.c_str(), value ? value->c_str() : nullptr);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(TimeLimits, EveryLimitIsSetWhereTheEnvironmentHasNone) {
  set_env("KPPD_TIMEOUT", "7");
  set_env("TRESK3_BLOCK_TIMEOUT", "0");
  apply_time_limits(30);
  const std::map<std::string, std::string> expected = {
      {"PTEL_ANSWER_TIMEOUT", "30"},  {"TRESK_TIMEOUT", "30"},
      {"TRESK3_TIMEOUT", "30"},       {"TRESK3_BLOCK_TIMEOUT", "0"},  // what the caller set stays,
      {"TRESK3_CONNECT_TIMEOUT", "30"}, {"KPPD_TIMEOUT", "7"},        // a limit switched off too
  };
  for (const char *name : kTimeLimitSettings) EXPECT_EQ(get(name), expected.at(name)) << name;
}

TEST_F(TimeLimits, ZeroKeepsTheWaitsUnbounded) {
  apply_time_limits(0);
  for (const char *name : kTimeLimitSettings) EXPECT_EQ(get(name), std::nullopt) << name;
}

}  // namespace
