// The tool prints error texts from its own table: it must say what the
// library's table says, for every code.
#include <gtest/gtest.h>

#include <cstdint>

#include "error_text.h"
#include "model/handle.h"

using namespace kiv;

namespace {

TEST(ToolErrorTexts, EqualTheLibrarysForEveryCode) {
  for (uint32_t code = 0; code < 1000; ++code)
    EXPECT_STREQ(error_text(code), KIVGetErrorText(code)) << code;
  for (uint32_t code : {0x7fffffffu, 0x80000000u, 0xffffffffu})
    EXPECT_STREQ(error_text(code), KIVGetErrorText(code)) << code;
}

}  // namespace
