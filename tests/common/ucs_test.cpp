// UTF-8 to UTF-16: valid sequences, byte-order marks, bytes that are not
// UTF-8, and the path slots of CmnWidePath.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/alloc.h"
#include "common/wide_path.h"

using namespace kiv;

namespace {

using Units = std::vector<unsigned>;

struct Utf8Case {
  const char *what;
  std::string bytes;
  Units units;
};

void PrintTo(const Utf8Case &c, std::ostream *os) { *os << c.what; }

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ConvertsWithinTheTarget) {
  const Utf8Case &c = GetParam();
  // length + 1 units, and one guard unit that must stay untouched.
  std::vector<CmnWChar> target(c.bytes.size() + 2, static_cast<CmnWChar>(0xBEEF));
  std::size_t count = 12345;
  EXPECT_EQ(UcsUtf8ToUtf16(c.bytes.size(), c.bytes.data(), &count, target.data()), 0);
  ASSERT_EQ(count, c.units.size());
  Units got(target.begin(), target.begin() + count);
  EXPECT_EQ(got, c.units);
  EXPECT_EQ(target[count], 0u);
  EXPECT_EQ(target.back(), static_cast<CmnWChar>(0xBEEF));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(
        Utf8Case{"empty", "", {}},
        Utf8Case{"ascii", "Ab1", {0x41, 0x62, 0x31}},
        Utf8Case{"leading mark", "\xEF\xBB\xBF" "A", {0x41}},
        Utf8Case{"inner mark", "A\xEF\xBB\xBF" "B", {0x41, 0x42}},
        Utf8Case{"only a mark", "\xEF\xBB\xBF", {}},
        Utf8Case{"two bytes", "\xC3\xA4", {0xE4}},
        Utf8Case{"overlong two bytes", "\xC1\x81", {0x41}},
        Utf8Case{"three bytes", "\xE2\x82\xAC", {0x20AC}},
        Utf8Case{"encoded surrogate passes", "\xED\xA0\x80", {0xD800}},
        Utf8Case{"four bytes", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        Utf8Case{"highest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        Utf8Case{"above U+10FFFF byte by byte", "\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}},
        Utf8Case{"lead F7 byte by byte", "\xF7\xBF\xBF\xBF", {0xF7, 0xBF, 0xBF, 0xBF}},
        Utf8Case{"overlong four bytes", "\xF0\x80\x81\x81", {0x41}},
        Utf8Case{"lone lead", "\xE4", {0xE4}},
        Utf8Case{"wrong continuation", "\xC3(", {0xC3, 0x28}},
        Utf8Case{"stray continuation", "\x80", {0x80}},
        Utf8Case{"cut three bytes", "a\xE2\x82", {0x61, 0xE2, 0x82}},
        Utf8Case{"cut four bytes", "\xF0\x9F\x98", {0xF0, 0x9F, 0x98}},
        Utf8Case{"five byte lead", "\xF8\x88\x80\x80\x80", {0xF8, 0x88, 0x80, 0x80, 0x80}},
        Utf8Case{"FF", "\xFF" "a", {0xFF, 0x61}}),
    [](const auto &info) {
      std::string n = info.param.what;
      for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(Utf8Length, BytesAtOrAfterTheLengthAreNotRead) {
  const char text[] = "\xC3\xA4\xE2\x82\xAC";
  CmnWChar target[8];
  std::size_t count = 0;
  UcsUtf8ToUtf16(1, text, &count, target);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(target[0], 0xC3u);
  UcsUtf8ToUtf16(4, text, &count, target);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ((Units{target[0], target[1], target[2]}), (Units{0xE4, 0xE2, 0x82}));
}

std::u16string wide(const CmnWChar *p) {
  std::u16string s;
  while (p && *p) s.push_back(static_cast<char16_t>(*p++));
  return s;
}

TEST(WidePath, StaysValidForOneFurtherCall) {
  const CmnWChar *first = CmnWidePath("C:/dir/\xC3\xA4.log");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(wide(first), u"C:/dir/\u00e4.log");
  const CmnWChar *second = CmnWidePath("second");
  EXPECT_EQ(wide(first), u"C:/dir/\u00e4.log");
  const CmnWChar *third = CmnWidePath("");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(wide(third), u"");
  EXPECT_EQ(wide(second), u"second");
  EXPECT_EQ(CmnWidePath(nullptr), nullptr);
}

TEST(WidePath, EachThreadHasItsOwnSlots) {
  const CmnWChar *mine = CmnWidePath("main thread");
  std::thread other([] {
    for (int i = 0; i < 5; ++i) CmnWidePath("other thread");
  });
  other.join();
  EXPECT_EQ(wide(mine), u"main thread");
}

TEST(WidePath, NoMemoryGivesNoPath) {
  kiv_alloc_fail_at(1, false);
  EXPECT_EQ(CmnWidePath("x"), nullptr);
  kiv_alloc_fail_at(0, false);
  EXPECT_EQ(wide(CmnWidePath("y")), u"y");
}

}  // namespace
