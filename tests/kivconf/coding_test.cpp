#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "kivconf.h"
#include "model/value_text.h"

using namespace kiv;

namespace {

TEST(Coding, TypeWordsReadIgnoringCaseAndDefault) {
  struct {
    const char *text;
    uint32_t type, dataType;
  } cases[] = {
      {"device", KIV_PARAM_DEVICE, KIV_DATATYPE_STRING}, {"DEVICE", KIV_PARAM_DEVICE, KIV_DATATYPE_STRING},
      {"Queue", KIV_PARAM_QUEUE, KIV_DATATYPE_STRING},   {"printer", KIV_PARAM_JOB, KIV_DATATYPE_STRING},
      {"job", KIV_PARAM_JOB, KIV_DATATYPE_STRING},       {"", KIV_PARAM_JOB, KIV_DATATYPE_STRING},
      {"Integer", KIV_PARAM_JOB, KIV_DATATYPE_INTEGER},  {"FLOAT", KIV_PARAM_JOB, KIV_DATATYPE_FLOAT},
      {"bool", KIV_PARAM_JOB, KIV_DATATYPE_STRING},      {"integers", KIV_PARAM_JOB, KIV_DATATYPE_STRING},
      {"d\xc9vice", KIV_PARAM_JOB, KIV_DATATYPE_STRING}, {nullptr, KIV_PARAM_JOB, KIV_DATATYPE_STRING},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(KIVGetParamType(c.text), c.type) << (c.text ? c.text : "(null)");
    EXPECT_EQ(KIVGetParamDataType(c.text), c.dataType) << (c.text ? c.text : "(null)");
  }
}

TEST(Coding, TypeWordsPrinted) {
  EXPECT_STREQ(KIVDecodeParamType(0), "DEVICE");
  EXPECT_STREQ(KIVDecodeParamType(1), "JOB");
  EXPECT_STREQ(KIVDecodeParamType(2), "QUEUE");
  EXPECT_STREQ(KIVDecodeParamType(7), "UNKNOWN");
  EXPECT_STREQ(KIVDecodeParamDataType(0), "INTEGER");
  EXPECT_STREQ(KIVDecodeParamDataType(1), "FLOAT");
  EXPECT_STREQ(KIVDecodeParamDataType(2), "STRING");
  EXPECT_STREQ(KIVDecodeParamDataType(3), "UNKNOWN");
}

struct ValueCase {
  uint32_t dataType;
  const char *text;
  uint32_t unset;
  const char *printed;
};

const ValueCase kValues[] = {
    {KIV_DATATYPE_INTEGER, "42", 0, "42"},
    {KIV_DATATYPE_INTEGER, "  -7 apples", 0, "-7"},
    {KIV_DATATYPE_INTEGER, "+3", 0, "3"},
    {KIV_DATATYPE_INTEGER, "abc", 0, "0"},
    {KIV_DATATYPE_INTEGER, "99999999999", 0, "2147483647"},
    {KIV_DATATYPE_INTEGER, "-99999999999", 0, "-2147483648"},
    {KIV_DATATYPE_FLOAT, "1.5", 0, "1.500000"},
    {KIV_DATATYPE_FLOAT, " -0.25x", 0, "-0.250000"},
    {KIV_DATATYPE_FLOAT, "x", 0, "0.000000"},
    {KIV_DATATYPE_FLOAT, "1e999", 0, "inf"},
    {KIV_DATATYPE_FLOAT, "-1e300", 0, "-inf"},
    {KIV_DATATYPE_STRING, "A4 paper", 0, "A4 paper"},
    {KIV_DATATYPE_STRING, " ", 0, " "},
    {7, "text", 1, ""},
};

TEST(Coding, ValuesReadAndPrintBack) {
  for (const auto &c : kValues) {
    KIVValue v{};
    EXPECT_EQ(KIVGetValue(&v, c.dataType, c.text), 0u);
    EXPECT_EQ(v.unset, c.unset) << c.text;
    EXPECT_STREQ(KIVDecodeValue(&v, c.dataType), c.printed) << c.text;
    if (c.dataType == KIV_DATATYPE_STRING) kiv_free(v.v.s);
  }
}

TEST(Coding, EmptyValueTextLeavesTheSlotAlone) {
  KIVValue v{};
  v.unset = 0;
  v.v.i = 5;
  EXPECT_EQ(KIVGetValue(&v, KIV_DATATYPE_INTEGER, ""), 0u);
  EXPECT_EQ(v.unset, 1u);
  EXPECT_EQ(v.v.i, 5);
  // Numbers print the slot even when unset; strings print nothing then.
  EXPECT_STREQ(KIVDecodeValue(&v, KIV_DATATYPE_INTEGER), "5");
  KIVValue fresh{};
  fresh.unset = 1;
  EXPECT_STREQ(KIVDecodeValue(&fresh, KIV_DATATYPE_INTEGER), "0");
  EXPECT_STREQ(KIVDecodeValue(&fresh, KIV_DATATYPE_FLOAT), "0.000000");
  EXPECT_STREQ(KIVDecodeValue(&fresh, KIV_DATATYPE_STRING), "");
  EXPECT_STREQ(KIVDecodeValue(nullptr, KIV_DATATYPE_INTEGER), "");
  EXPECT_EQ(KIVGetValue(nullptr, KIV_DATATYPE_INTEGER, "1"), 0u);
}

TEST(Coding, LongStringValuePrintsItsFirst255Bytes) {
  std::string text(300, 's');
  text[254] = 'e';
  KIVValue v{};
  KIVGetValue(&v, KIV_DATATYPE_STRING, text.c_str());
  EXPECT_EQ(std::string(KIVDecodeValue(&v, KIV_DATATYPE_STRING)), text.substr(0, 255));
  kiv_free(v.v.s);
}

struct RangeCase {
  uint32_t dataType;
  const char *text;
  uint32_t kind;
  const char *printed;  // KIVDecodeRange with the kind read
};

const RangeCase kRanges[] = {
    {KIV_DATATYPE_INTEGER, "1,10", KIV_RANGE_MINMAX, "1,10"},
    {KIV_DATATYPE_INTEGER, " -5, 7", KIV_RANGE_MINMAX, "-5,7"},
    {KIV_DATATYPE_INTEGER, "a|b|c", KIV_RANGE_LIST, "0|0|0"},
    {KIV_DATATYPE_INTEGER, "1|2|3", KIV_RANGE_LIST, "1|2|3"},
    {KIV_DATATYPE_INTEGER, "5", KIV_RANGE_NONE, ""},
    {KIV_DATATYPE_INTEGER, "1,x", KIV_RANGE_NONE, ""},
    {KIV_DATATYPE_INTEGER, "1 ,2", KIV_RANGE_NONE, ""},
    {KIV_DATATYPE_INTEGER, "", KIV_RANGE_NONE, ""},
    {KIV_DATATYPE_FLOAT, "0.5,2", KIV_RANGE_MINMAX, "0.500000,2.000000"},
    {KIV_DATATYPE_FLOAT, "0.5,", KIV_RANGE_NONE, ""},
    {KIV_DATATYPE_FLOAT, "1.5|2", KIV_RANGE_LIST, "1.500000|2.000000"},
    {KIV_DATATYPE_STRING, "80", KIV_RANGE_NUMBER, "80"},
    {KIV_DATATYPE_STRING, "0", KIV_RANGE_NONE, ""},
    {KIV_DATATYPE_STRING, "A4", KIV_RANGE_NONE, ""},
    {KIV_DATATYPE_STRING, "1,2", KIV_RANGE_NONE, ""},
    {KIV_DATATYPE_STRING, "a||b", KIV_RANGE_LIST, "a||b"},
    {KIV_DATATYPE_STRING, "|", KIV_RANGE_LIST, "|"},
    {7, "1,2", KIV_RANGE_NONE, ""},
    {7, "80", KIV_RANGE_NONE, ""},
};

void free_list(KIVRange *r, uint32_t dataType, uint32_t kind) { KIVReleaseRange(r, dataType, kind); }

TEST(Coding, RangesReadAndPrintBack) {
  for (const auto &c : kRanges) {
    std::string text = c.text;
    KIVRange r{};
    uint32_t kind = KIVGetRange(&r, c.dataType, text.data());
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_STREQ(KIVDecodeRange(&r, c.dataType, kind), c.printed) << c.text;
    free_list(&r, c.dataType, kind);
  }
}

TEST(Coding, RangeDetails) {
  std::string text = "1,10";
  KIVRange r{};
  ASSERT_EQ(KIVGetRange(&r, KIV_DATATYPE_INTEGER, text.data()), KIV_RANGE_MINMAX);
  EXPECT_EQ(r.first.i, 1);
  EXPECT_EQ(r.second.i, 10);
  EXPECT_EQ(r.values, nullptr);

  text = "a||b";
  ASSERT_EQ(KIVGetRange(&r, KIV_DATATYPE_STRING, text.data()), KIV_RANGE_LIST);
  EXPECT_EQ(r.first.i, 3);
  EXPECT_EQ(r.second.i, 3);
  ASSERT_NE(r.values, nullptr);
  EXPECT_EQ(r.values[0].unset, 0u);
  EXPECT_STREQ(r.values[0].v.s, "a");
  EXPECT_EQ(r.values[1].unset, 1u);
  EXPECT_STREQ(r.values[2].v.s, "b");
  // The caller's text is cut at every bar.
  EXPECT_EQ(text, std::string("a\0\0b", 4));
  free_list(&r, KIV_DATATYPE_STRING, KIV_RANGE_LIST);

  text = "80";
  ASSERT_EQ(KIVGetRange(&r, KIV_DATATYPE_STRING, text.data()), KIV_RANGE_NUMBER);
  EXPECT_EQ(r.first.i, 80);
  EXPECT_EQ(KIVGetRange(nullptr, KIV_DATATYPE_STRING, text.data()), KIV_RANGE_NONE);
  EXPECT_EQ(KIVGetRange(&r, KIV_DATATYPE_STRING, nullptr), KIV_RANGE_NONE);
  EXPECT_STREQ(KIVDecodeRange(nullptr, KIV_DATATYPE_STRING, KIV_RANGE_NUMBER), "");
  EXPECT_STREQ(KIVDecodeRange(&r, KIV_DATATYPE_STRING, 9), "");
}

TEST(Coding, ListWithoutMemoryGivesListKindWithoutValues) {
  std::string text = "1|2";
  KIVRange r{};
  r.first.i = 11;
  r.second.i = 12;
  kiv_alloc_fail_at(1, false);
  uint32_t kind = KIVGetRange(&r, KIV_DATATYPE_INTEGER, text.data());
  kiv_alloc_fail_at(0, false);
  EXPECT_EQ(kind, KIV_RANGE_LIST);
  EXPECT_EQ(r.values, nullptr);
  EXPECT_EQ(r.first.i, 11);
  EXPECT_EQ(r.second.i, 12);
  EXPECT_STREQ(KIVDecodeRange(&r, KIV_DATATYPE_INTEGER, kind), "");
}

// A list that does not fit the 4096-byte buffer keeps the values that fit
// whole: the text never ends in part of a value.
TEST(Coding, LongListPrintsOnlyWholeValues) {
  std::string piece(1000, 'p');
  std::string text;
  for (char c : std::string("abcde")) {
    if (!text.empty()) text += '|';
    text += c;
    text += piece;
  }
  KIVRange r{};
  ASSERT_EQ(KIVGetRange(&r, KIV_DATATYPE_STRING, text.data()), KIV_RANGE_LIST);
  std::string printed = KIVDecodeRange(&r, KIV_DATATYPE_STRING, KIV_RANGE_LIST);
  EXPECT_EQ(printed, "a" + piece + "|b" + piece + "|c" + piece + "|d" + piece);
  EXPECT_LE(printed.size(), 4095u);
  free_list(&r, KIV_DATATYPE_STRING, KIV_RANGE_LIST);

  // Exactly 4095 bytes fit.
  std::string exact = std::string(2047, 'x') + "|" + std::string(2047, 'y');
  std::string copy = exact;
  ASSERT_EQ(KIVGetRange(&r, KIV_DATATYPE_STRING, copy.data()), KIV_RANGE_LIST);
  EXPECT_EQ(std::string(KIVDecodeRange(&r, KIV_DATATYPE_STRING, KIV_RANGE_LIST)), exact);
  free_list(&r, KIV_DATATYPE_STRING, KIV_RANGE_LIST);
}

TEST(Coding, DecodeBuffersAreSharedAndOverwritten) {
  KIVValue a{}, b{};
  KIVGetValue(&a, KIV_DATATYPE_INTEGER, "1");
  KIVGetValue(&b, KIV_DATATYPE_INTEGER, "2");
  const char *first = KIVDecodeValue(&a, KIV_DATATYPE_INTEGER);
  const char *second = KIVDecodeValue(&b, KIV_DATATYPE_INTEGER);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "2");
}

}  // namespace
