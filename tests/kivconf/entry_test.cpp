#include <ostream>
#include <string>

#include "fixture.h"

using namespace kiv;

namespace {

struct LineCase {
  const char *line;
  int32_t result;
  const char *key;    // null: key must be null
  const char *value;  // null: value must be null
};

const LineCase kLines[] = {
    {"", KIV_ENTRY_NONE, nullptr, nullptr},
    {" \t\r\v\f", KIV_ENTRY_NONE, nullptr, nullptr},
    {"# comment = x", KIV_ENTRY_NONE, nullptr, nullptr},
    {"   #indented", KIV_ENTRY_NONE, nullptr, nullptr},
    {"[abc]", KIV_ENTRY_SECTION, "abc", nullptr},
    {"[ abc ]", KIV_ENTRY_SECTION, "abc", nullptr},
    {"[abc", KIV_ENTRY_SECTION, "abc", nullptr},
    {"[abc] trailing", KIV_ENTRY_SECTION, "abc", nullptr},
    {"  [a b\\c]  ", KIV_ENTRY_SECTION, "a b\\c", nullptr},
    {"[]", KIV_ENTRY_SECTION, "", nullptr},
    {"[ ]", KIV_ENTRY_SECTION, "", nullptr},
    {"[ \t", KIV_ENTRY_SECTION, "", nullptr},
    {"key value", KIV_ENTRY_KEYVALUE, "key", "value"},
    {"key=value", KIV_ENTRY_KEYVALUE, "key", "value"},
    {"key = value", KIV_ENTRY_KEYVALUE, "key", "value"},
    {"key == value", KIV_ENTRY_KEYVALUE, "key", "value"},
    {"key = = value", KIV_ENTRY_KEYVALUE, "key", "value"},
    {"  key\tvalue  ", KIV_ENTRY_KEYVALUE, "key", "value"},
    {"key x=y", KIV_ENTRY_KEYVALUE, "key x", "y"},
    {"=value", KIV_ENTRY_KEYVALUE, "", "value"},
    {" = value", KIV_ENTRY_KEYVALUE, "", "value"},
    {"word", KIV_ENTRY_KEYVALUE, "word", ""},
    {"word ", KIV_ENTRY_KEYVALUE, "word", ""},
    {"key=", KIV_ENTRY_KEYVALUE, "key", ""},
    {"key=value\r", KIV_ENTRY_KEYVALUE, "key", "value"},
    {"key=value\x01\x1f", KIV_ENTRY_KEYVALUE, "key", "value"},
    {"key=value\x7f", KIV_ENTRY_KEYVALUE, "key", "value\x7f"},
    {"key=value\x7f\r", KIV_ENTRY_KEYVALUE, "key", "value\x7f"},
    {"key=\"value\x7f\"", KIV_ENTRY_KEYVALUE, "key", "value\x7f"},
    {"key=caf\xc3\xa9", KIV_ENTRY_KEYVALUE, "key", "caf\xc3\xa9"},
    {"key=\xff", KIV_ENTRY_KEYVALUE, "key", "\xff"},
    {"key=\"\"", KIV_ENTRY_KEYVALUE, "key", ""},
    {"key=\"quoted\"", KIV_ENTRY_KEYVALUE, "key", "quoted"},
    {"key=\"open", KIV_ENTRY_KEYVALUE, "key", "open"},
    {"key=close\"", KIV_ENTRY_KEYVALUE, "key", "close"},
    {"key=\"a  \"", KIV_ENTRY_KEYVALUE, "key", "a  "},
    {"key=\"a\" \r", KIV_ENTRY_KEYVALUE, "key", "a"},
    {"key=a \"in\" b", KIV_ENTRY_KEYVALUE, "key", "a \"in\" b"},
    {"key=a#b;c", KIV_ENTRY_KEYVALUE, "key", "a#b;c"},
    {"key=\"\"x\"\"", KIV_ENTRY_KEYVALUE, "key", "\"x\""},
    {"k=v=w", KIV_ENTRY_KEYVALUE, "k", "v=w"},
    // '=' and ']' beyond the first words of the line, and at a word's end.
    {"abcdefghijklmnopqrstuvw=x", KIV_ENTRY_KEYVALUE, "abcdefghijklmnopqrstuvw", "x"},
    {"abcdefg=hijklmnop=", KIV_ENTRY_KEYVALUE, "abcdefg", "hijklmnop="},
    {"[abcdefghijklmnopqrstuvwxyz] x", KIV_ENTRY_SECTION, "abcdefghijklmnopqrstuvwxyz", nullptr},
    {"long key without equals sign but with blanks", KIV_ENTRY_KEYVALUE, "long",
     "key without equals sign but with blanks"},
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << "line \"" << c.line << '"'; }

class EntryTest : public HandleTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(EntryTest, ParsesLine) {
  const LineCase &c = GetParam();
  char *key = reinterpret_cast<char *>(1);
  char *value = reinterpret_cast<char *>(1);
  EXPECT_EQ(KIVGetEntry(h, c.line, &key, &value), c.result);
  if (c.key) {
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key, c.key);
  } else {
    EXPECT_EQ(key, nullptr);
  }
  if (c.value) {
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, c.value);
  } else {
    EXPECT_EQ(value, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, EntryTest, ::testing::ValuesIn(kLines));

TEST_F(HandleTest, EntryKeyAndValueLieInTheHandlesLineBuffer) {
  std::string line = "key=value";
  char *key, *value;
  ASSERT_EQ(KIVGetEntry(h, line.c_str(), &key, &value), KIV_ENTRY_KEYVALUE);
  line.assign(line.size(), 'x');  // the caller's line may change afterwards
  EXPECT_STREQ(key, "key");
  EXPECT_STREQ(value, "value");
  EXPECT_GE(key, h->lineBuffer);
  EXPECT_LT(value, h->lineBuffer + sizeof h->lineBuffer);
}

TEST_F(HandleTest, EntryOfItsOwnValueParsesThatText) {
  char *key, *value;
  ASSERT_EQ(KIVGetEntry(h, "outer = inner=deep", &key, &value), KIV_ENTRY_KEYVALUE);
  ASSERT_EQ(KIVGetEntry(h, value, &key, &value), KIV_ENTRY_KEYVALUE);
  EXPECT_STREQ(key, "inner");
  EXPECT_STREQ(value, "deep");
}

TEST_F(HandleTest, EntryOfALongLineSeesItsFirst4095Bytes) {
  std::string line = "key=" + std::string(4991, 'v') + "tail";
  ASSERT_EQ(line.size(), 4999u);
  char *key, *value;
  ASSERT_EQ(KIVGetEntry(h, line.c_str(), &key, &value), KIV_ENTRY_KEYVALUE);
  EXPECT_STREQ(key, "key");
  EXPECT_EQ(std::string(value), std::string(4091, 'v'));
}

TEST(Entry, NullArgumentsGiveNoneAndNullResults) {
  char *key = reinterpret_cast<char *>(1);
  char *value = reinterpret_cast<char *>(1);
  EXPECT_EQ(KIVGetEntry(nullptr, "key=value", &key, &value), KIV_ENTRY_NONE);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(value, nullptr);
  KIVHandle *h = KIVCreateHandle(nullptr);
  ASSERT_NE(h, nullptr);
  key = value = reinterpret_cast<char *>(1);
  EXPECT_EQ(KIVGetEntry(h, nullptr, &key, &value), KIV_ENTRY_NONE);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(KIVGetEntry(h, "key=value", nullptr, &value), KIV_ENTRY_NONE);
  EXPECT_EQ(KIVGetEntry(h, "key=value", &key, nullptr), KIV_ENTRY_NONE);
  EXPECT_EQ(KIVClose(h), KIV_NO_ERROR);
}

}  // namespace
