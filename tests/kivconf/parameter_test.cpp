#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture.h"
#include "numbered.h"
#include "model/catalogue.h"
#include "model/parameter.h"

using namespace kiv;

namespace {

class ParameterTest : public HandleTest {
 protected:
  KIVParameter *sys(int i) { return h->sysParameters.array[i]; }
  KIVQueue *queue() {
    if (!q) {
      EXPECT_EQ(KIVAddQueue(h, "Q1"), KIV_NO_ERROR);
      q = KIVFindQueue(h, "Q1");
      EXPECT_EQ(KIVStartQueueParameters(h, q, h->sysParameters.count + 1), KIV_NO_ERROR);
    }
    return q;
  }
  KIVQueue *q = nullptr;
};

TEST_F(ParameterTest, NewParameterReadsTextsWithItsDataType) {
  ASSERT_EQ(KIVNewParameter(&h->sysParameters, "copies", "Copies", KIV_PARAM_JOB,
                            KIV_DATATYPE_INTEGER, KIV_RANGE_NONE, "2", "1,99"),
            KIV_NO_ERROR);
  ASSERT_EQ(KIVNewParameter(&h->sysParameters, "paper", "paper", KIV_PARAM_DEVICE,
                            KIV_DATATYPE_STRING, KIV_RANGE_MINMAX, "", ""),
            KIV_NO_ERROR);
  ASSERT_EQ(h->sysParameters.count, 2);
  KIVParameter *p = sys(0);
  EXPECT_STREQ(p->name, "copies");
  EXPECT_STREQ(p->displayName, "Copies");
  EXPECT_EQ(p->type, KIV_PARAM_JOB);
  EXPECT_EQ(p->value.unset, 0u);
  EXPECT_EQ(p->value.v.i, 2);
  EXPECT_EQ(p->rangeKind, KIV_RANGE_MINMAX);
  EXPECT_EQ(p->range.second.i, 99);
  // The kind given is replaced by what the range text yields.
  EXPECT_EQ(sys(1)->rangeKind, KIV_RANGE_NONE);
  EXPECT_EQ(sys(1)->value.unset, 1u);
}

TEST_F(ParameterTest, NewParameterLeavesTheCallersRangeTextWhole) {
  const std::string range = "A4|A3";
  ASSERT_EQ(KIVNewParameter(&h->sysParameters, "paper", "paper", KIV_PARAM_JOB,
                            KIV_DATATYPE_STRING, KIV_RANGE_NONE, "A4", range.c_str()),
            KIV_NO_ERROR);
  EXPECT_EQ(range, "A4|A3");
  EXPECT_EQ(sys(0)->rangeKind, KIV_RANGE_LIST);
}

struct DeriveCase {
  const char *label;
  uint32_t dataType;
  const char *defaultText, *rangeText;  // of the system parameter
  const char *valueText, *ownRange;     // given to the derivation
  uint32_t unset;
  const char *value, *range;  // printed back from the queue parameter
  uint32_t kind;
};

const DeriveCase kDerivations[] = {
    {"inherits default and range", KIV_DATATYPE_INTEGER, "1", "1,10", "", "", 0, "1", "1,10", KIV_RANGE_MINMAX},
    {"own value", KIV_DATATYPE_INTEGER, "1", "1,10", "5", "", 0, "5", "1,10", KIV_RANGE_MINMAX},
    {"own range", KIV_DATATYPE_INTEGER, "1", "1,10", "", "2|4", 0, "1", "2|4", KIV_RANGE_LIST},
    {"float keeps six decimals", KIV_DATATYPE_FLOAT, "0.1", "0.5,2", "", "", 0, "0.100000", "0.500000,2.000000", KIV_RANGE_MINMAX},
    {"no default stays unset", KIV_DATATYPE_STRING, "", "", "", "", 1, "", "", KIV_RANGE_NONE},
    {"string list", KIV_DATATYPE_STRING, "A4", "A4|A3|", "", "", 0, "A4", "A4|A3|", KIV_RANGE_LIST},
    {"number range", KIV_DATATYPE_STRING, "x", "80", "y", "", 0, "y", "80", KIV_RANGE_NUMBER},
};

TEST_F(ParameterTest, DerivedParameterTakesWhatItDoesNotGiveFromTheTemplate) {
  for (const auto &c : kDerivations) {
    SCOPED_TRACE(c.label);
    int32_t n = h->sysParameters.count;
    ASSERT_EQ(KIVNewParameter(&h->sysParameters, c.label, "shown", KIV_PARAM_DEVICE, c.dataType,
                              KIV_RANGE_NONE, c.defaultText, c.rangeText),
              KIV_NO_ERROR);
    KIVQueue *qu = queue();
    int32_t m = qu->parameters.count;
    ASSERT_EQ(KIVDeriveParameter(h, qu, sys(n), c.valueText, c.ownRange), KIV_NO_ERROR);
    ASSERT_EQ(qu->parameters.count, m + 1);
    KIVParameter *p = &qu->parameters.records[m];
    EXPECT_STREQ(p->name, c.label);
    EXPECT_STREQ(p->displayName, "shown");
    EXPECT_EQ(p->type, KIV_PARAM_DEVICE);
    EXPECT_EQ(p->dataType, c.dataType);
    EXPECT_EQ(p->value.unset, c.unset);
    EXPECT_STREQ(KIVDecodeValue(&p->value, p->dataType), c.value);
    EXPECT_EQ(p->rangeKind, c.kind);
    EXPECT_STREQ(KIVDecodeRange(&p->range, p->dataType, p->rangeKind), c.range);
    EXPECT_EQ(KIVFindQueueParameter(qu, c.label), p);
  }
}

// Inheritance goes through a text of up to 4095 bytes, so a long string
// default survives whole where the 256-byte decode buffer would cut it.
TEST_F(ParameterTest, LongDefaultsAreInheritedUpTo4095Bytes) {
  std::string text(3000, 'd');
  ASSERT_EQ(KIVNewParameter(&h->sysParameters, "form", "form", KIV_PARAM_JOB, KIV_DATATYPE_STRING,
                            KIV_RANGE_NONE, text.c_str(), ""),
            KIV_NO_ERROR);
  ASSERT_EQ(KIVDeriveParameter(h, queue(), sys(0), "", ""), KIV_NO_ERROR);
  EXPECT_EQ(std::string(queue()->parameters.records[0].value.v.s), text);

  std::string own(5000, 'o');
  ASSERT_EQ(KIVDeriveParameter(h, queue(), sys(0), own.c_str(), ""), KIV_NO_ERROR);
  EXPECT_EQ(std::string(queue()->parameters.records[1].value.v.s), own.substr(0, 4095));
}

// A derived parameter has every value of its template's list, however long
// the list's text: each value as it comes back from its text (floats with
// six decimals).
TEST_F(ParameterTest, DerivedListKeepsEveryValueOfItsTemplate) {
  struct Case {
    uint32_t dataType;
    int values;
    std::string (*value)(int i);
  } cases[] = {
      {KIV_DATATYPE_FLOAT, 1000, [](int i) { return std::to_string(i) + ".1234567"; }},
      {KIV_DATATYPE_INTEGER, 2000, [](int i) { return std::to_string(i * 7919); }},
      {KIV_DATATYPE_STRING, 800, [](int i) { return std::string("value-").append(std::to_string(i)); }},
  };
  for (const Case &c : cases) {
    std::string text;
    for (int i = 0; i < c.values; ++i) {
      if (i) text += '|';
      text += c.value(i);
    }
    const std::string name = "list" + std::to_string(c.dataType);
    ASSERT_EQ(KIVNewParameter(&h->sysParameters, name.c_str(), name.c_str(), KIV_PARAM_JOB, c.dataType,
                              KIV_RANGE_NONE, "", text.c_str()),
              KIV_NO_ERROR);
    const KIVParameter *tmpl = sys(h->sysParameters.count - 1);
    ASSERT_EQ(KIVDeriveParameter(h, queue(), tmpl, "", ""), KIV_NO_ERROR);
    const KIVParameter *p = &queue()->parameters.records[queue()->parameters.count - 1];
    ASSERT_EQ(p->rangeKind, KIV_RANGE_LIST) << name;
    ASSERT_EQ(p->range.first.i, c.values) << name;
    EXPECT_EQ(p->range.second.i, c.values) << name;
    for (int i = 0; i < c.values; ++i) {
      const KIVValue &v = p->range.values[i];
      ASSERT_EQ(v.unset, 0u) << name << " value " << i;
      if (c.dataType == KIV_DATATYPE_FLOAT) {
        char printed[64];
        std::snprintf(printed, sizeof printed, "%f", static_cast<double>(tmpl->range.values[i].v.f));
        EXPECT_EQ(v.v.f, static_cast<float>(std::strtod(printed, nullptr))) << name << " value " << i;
      } else if (c.dataType == KIV_DATATYPE_INTEGER) {
        EXPECT_EQ(v.v.i, i * 7919) << name << " value " << i;
      } else {
        EXPECT_STREQ(v.v.s, c.value(i).c_str()) << name << " value " << i;
      }
    }
  }
}

TEST_F(ParameterTest, SetRangeReplacesAListWithoutLeaking) {
  ASSERT_EQ(KIVNewParameter(&h->sysParameters, "p", "p", KIV_PARAM_JOB, KIV_DATATYPE_STRING,
                            KIV_RANGE_NONE, "", "a|b|c"),
            KIV_NO_ERROR);
  std::string range = "x|y";
  KIVSetParameterRange(h, sys(0), range.data());
  EXPECT_EQ(sys(0)->rangeKind, KIV_RANGE_LIST);
  EXPECT_STREQ(KIVDecodeRange(&sys(0)->range, KIV_DATATYPE_STRING, KIV_RANGE_LIST), "x|y");
  range = "";
  KIVSetParameterRange(h, sys(0), range.data());
  EXPECT_EQ(sys(0)->rangeKind, KIV_RANGE_NONE);
  EXPECT_EQ(sys(0)->range.values, nullptr);
}

TEST_F(ParameterTest, NewParameterOutOfMemoryAppendsNothing) {
  int allocations = SweepAllocationFailures(
      [&] {
        return KIVNewParameter(&h->sysParameters, "paper", "Paper", KIV_PARAM_JOB,
                               KIV_DATATYPE_STRING, KIV_RANGE_NONE, "A4", "A4|A3");
      },
      [&](uint32_t rc, long n) {
        EXPECT_EQ(rc, KIV_ERR_MEMORY) << "allocation " << n;
        EXPECT_EQ(h->sysParameters.count, 0) << "allocation " << n;
      });
  // The record, its names, default, range copy, list and list strings all
  // come from the first block of the handle's arena.
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(h->sysParameters.count, 1);
}

TEST_F(ParameterTest, DeriveOutOfMemoryAppendsNothing) {
  ASSERT_EQ(KIVNewParameter(&h->sysParameters, "paper", "Paper", KIV_PARAM_JOB,
                            KIV_DATATYPE_STRING, KIV_RANGE_NONE, "A4", "A4|A3"),
            KIV_NO_ERROR);
  KIVQueue *qu = queue();
  SweepAllocationFailures([&] { return KIVDeriveParameter(h, qu, sys(0), "", ""); },
                          [&](uint32_t rc, long n) {
                            EXPECT_EQ(rc, KIV_ERR_MEMORY) << "allocation " << n;
                            EXPECT_EQ(qu->parameters.count, 0) << "allocation " << n;
                          });
  EXPECT_EQ(qu->parameters.count, 1);
}

TEST_F(ParameterTest, FullTableGrowsAndAFailedGrowthAppendsNothing) {
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(KIVNewParameter(&h->sysParameters, numbered("p", i).c_str(), "d", 1, 0,
                              KIV_RANGE_NONE, "1", ""),
              KIV_NO_ERROR);
  ASSERT_EQ(h->sysParameters.capacity, 256);
  KIVParameter *first = sys(0);
  kiv_alloc_fail_at(1, true);  // the growth, and the arena too should it need a block
  EXPECT_EQ(KIVNewParameter(&h->sysParameters, "late", "d", 1, 0, KIV_RANGE_NONE, "1", ""),
            KIV_ERR_MEMORY);
  kiv_alloc_fail_at(0, false);
  EXPECT_EQ(h->sysParameters.count, 256);
  ASSERT_EQ(KIVNewParameter(&h->sysParameters, "late", "d", 1, 0, KIV_RANGE_NONE, "1", ""),
            KIV_NO_ERROR);
  EXPECT_GT(h->sysParameters.capacity, 256);
  EXPECT_EQ(sys(0), first);
  EXPECT_STREQ(sys(256)->name, "late");
}

}  // namespace
