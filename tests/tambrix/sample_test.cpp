// The sample installation of examples/tambrix, read through the C interface.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"

namespace {

using namespace tbxtest;
using Names = std::vector<std::string>;

class Sample : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t error = 99;
    h_ = KIVInit("printsrv", 4711, KIV_BACKEND_TAMBRIX,
                 KIV_SOURCE_DIR "/examples/tambrix/kivconfig.cfg", nullptr, &error);
    ASSERT_NE(h_, nullptr);
    ASSERT_EQ(error, KIV_NO_ERROR);
  }
  void TearDown() override { KIVClose(h_); }

  Names queues(const char *group) {
    const char *names[32];
    uint32_t count = 0;
    EXPECT_EQ(KIVGetQueues(h_, group, names, 32, &count), KIV_NO_ERROR);
    return Names(names, names + count);
  }
  const KIVParameter *param(const char *queue, const char *name) {
    KIVParameter *list[64];
    uint32_t count = 0;
    EXPECT_EQ(KIVGetQueueParameters(h_, queue, list, 64, &count), KIV_NO_ERROR);
    return find_param(std::vector<KIVParameter *>(list, list + count), name);
  }
  std::string range(const KIVParameter *p) {
    return KIVDecodeRange(&p->range, p->dataType, p->rangeKind);
  }

  KIVHandle *h_ = nullptr;
};

TEST_F(Sample, ServersAndParameters) {
  KIVServer *servers[8];
  uint32_t count = 0;
  ASSERT_EQ(KIVGetServers(h_, servers, 8, &count), KIV_NO_ERROR);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(servers[0]->name, "printsrv:4711");
  EXPECT_STREQ(servers[2]->host, "printsrv-south.office.example");
  EXPECT_EQ(servers[2]->port, 4712);

  KIVParameter *params[64];
  ASSERT_EQ(KIVGetSysParameters(h_, params, 64, &count), KIV_NO_ERROR);
  auto list = std::vector<KIVParameter *>(params, params + count);
  EXPECT_GE(count, 20u);
  // Every type, data type and range kind is there.
  for (uint32_t type : {KIV_PARAM_DEVICE, KIV_PARAM_JOB, KIV_PARAM_QUEUE})
    for (uint32_t data : {KIV_DATATYPE_INTEGER, KIV_DATATYPE_STRING})
      EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const KIVParameter *p) {
        return p->type == type && p->dataType == data;
      })) << type << " " << data;
  for (uint32_t kind : {KIV_RANGE_MINMAX, KIV_RANGE_LIST, KIV_RANGE_NUMBER, KIV_RANGE_NONE})
    EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                            [&](const KIVParameter *p) { return p->rangeKind == kind; }))
        << kind;
  const KIVParameter *costcentre = find_param(list, "costcentre");
  ASSERT_NE(costcentre, nullptr);
  EXPECT_EQ(costcentre->type, KIV_PARAM_JOB);
  EXPECT_EQ(costcentre->dataType, KIV_DATATYPE_STRING);
  EXPECT_STREQ(costcentre->displayName, "Cost centre");
}

TEST_F(Sample, GroupsAndQueues) {
  EXPECT_EQ(queues("default"),
            (Names{"FLOOR1-MFP", "FLOOR2-LASER", "RECEPTION", "PRODUCTION", "PLOTTER"}));
  EXPECT_EQ(queues("office"), (Names{"FLOOR1-MFP", "FLOOR2-LASER", "RECEPTION"}));
  EXPECT_EQ(queues("PrintRoom"), (Names{"PRODUCTION", "PLOTTER"}));

  struct Case {
    const char *queue;
    const char *param;
    const char *value;
    const char *range;
  };
  const Case cases[] = {
      {"FLOOR1-MFP", "papersize", "A3", "A4|A3"},
      {"FLOOR1-MFP", "tray", "tray1", "auto|tray1|tray2|manual"},
      {"PLOTTER", "scale", "0.500000", "0.100000,10.000000"},
      {"PRODUCTION", "host_2", "10.20.9.12", "255"},
      {"PRODUCTION", "copies", "10", "1,5000"},
      {"RECEPTION", "priority", "80", "1,100"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.queue) + " " + c.param);
    const KIVParameter *p = param(c.queue, c.param);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(KIVDecodeValue(&p->value, p->dataType), c.value);
    EXPECT_EQ(range(p), c.range);
  }
  EXPECT_EQ(param("RECEPTION", "copies"), nullptr);
}

TEST_F(Sample, LanguagesAndSections) {
  char *buffer = nullptr;
  ASSERT_EQ(KIVGetLanguageTable(h_, "de", &buffer), KIV_NO_ERROR);
  auto de = take_lines(buffer);
  ASSERT_FALSE(de.empty());
  EXPECT_EQ(de[0], "# Deutsche Texte der Konfigurationsdialoge.\r");  // mark removed
  ASSERT_EQ(KIVGetLanguageTable(h_, "en", &buffer), KIV_NO_ERROR);
  EXPECT_EQ(take_lines(buffer).size(), 16u);  // the 16 lines that are not empty

  ASSERT_EQ(KIVGetSections(h_, "queuegroups.ini", &buffer), KIV_NO_ERROR);
  EXPECT_EQ(take_lines(buffer), (Names{"QUEUEGROUP", "about", "SYSTEMGROUP"}));
  ASSERT_EQ(KIVGetSection(h_, "printroom.ini", "queues\\plotter", &buffer), KIV_NO_ERROR);
  auto plotter = take_lines(buffer);
  EXPECT_EQ(plotter.front(), "[queues\\PLOTTER]");
  EXPECT_EQ(plotter.back(), "range = 0.1,10");
}

}  // namespace
