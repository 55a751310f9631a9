// Queue files: group and query loading, the group "default" and the
// parameters derived from the system parameters.
#include <gtest/gtest.h>

#include "common/alloc.h"
#include "fixture.h"

using namespace kiv;

namespace {

using namespace tbxtest;
using Names = std::vector<std::string>;

const char *const kParameters =
    "[parameters\\copies]\n"
    "datatype = integer\n"
    "default = 1\n"
    "range = 1,99\n"
    "type = job\n"
    "name = Copies\n"
    "[parameters\\paper]\n"
    "default = A4\n"
    "range = A4|A3\n"
    "[parameters\\scale]\n"
    "datatype = float\n"
    "default = 1.25\n";

class Queues : public Installation {
 protected:
  // Groups "default" (queues.ini), "A" (a.ini) and "B" (b.ini).
  void two_groups(const std::string &a, const std::string &b, const std::string &q = "") {
    files({{"parameters.ini", kParameters},
           {"queuegroups.ini", "[QUEUEGROUP]\na.ini = A\nb.ini = B\n"},
           {"a.ini", a},
           {"b.ini", b},
           {"queues.ini", q}});
    ASSERT_NE(open(), nullptr);
  }
  std::string value_of(const KIVParameter *p) {
    return p ? KIVDecodeValue(&p->value, p->dataType) : "(none)";
  }
  std::string range_of(const KIVParameter *p) {
    return p ? KIVDecodeRange(&p->range, p->dataType, p->rangeKind) : "(none)";
  }
};

TEST_F(Queues, DefaultReadsTheFilesOfTheOtherGroups) {
  two_groups("[queues\\QA1]\n[queues\\QA2]\n", "[queues\\QB]\n", "[queues\\Q0]\n");
  uint32_t rc;
  EXPECT_EQ(queues("default", &rc), (Names{"QA1", "QA2", "QB"}));
  EXPECT_EQ(rc, KIV_NO_ERROR);
  EXPECT_EQ(queues("A", &rc), (Names{"QA1", "QA2"}));
  EXPECT_EQ(queues("b", &rc), (Names{"QB"}));
  // Answered from memory now.
  clear_messages();
  EXPECT_EQ(queues("default", &rc), (Names{"QA1", "QA2", "QB"}));
  expect_message("Queues for group have already been read\r\n");
  // queues.ini was not read: Q0 is unknown, and asking enters it with nothing.
  EXPECT_TRUE(queue_params("Q0", &rc).empty());
  EXPECT_EQ(rc, KIV_NO_ERROR);
}

// A group file that does not exist gives way to "queues.ini": here there is
// no server to ask (an empty host), so a file missing locally exists
// nowhere. With a server that cannot be reached nobody can tell, and the
// call fails instead of listing another file's queues.
TEST_F(Queues, GroupFileKnownToBeMissingFallsBackToQueuesIni) {
  files({{"parameters.ini", kParameters},
         {"queuegroups.ini", "[QUEUEGROUP]\nmissing.ini = A\n"},
         {"queues.ini", "[queues\\Q0]\n"}});
  ASSERT_NE(open(nullptr, ""), nullptr);
  uint32_t rc;
  EXPECT_EQ(queues("default", &rc), (Names{"Q0"}));
  EXPECT_EQ(queues("A", &rc), (Names{"Q0"}));
  KIVClose(h_);

  h_ = nullptr;
  ASSERT_NE(open(), nullptr);
  clear_messages();
  EXPECT_TRUE(queues("A", &rc).empty());
  EXPECT_EQ(rc, KIV_ERR_CONNECT);
  expect_no_message("queues.ini");
}

// Running out of memory while the group's file is obtained ends the load:
// "queues.ini" is not read in its place.
TEST_F(Queues, OutOfMemoryIsNoReasonToReadQueuesIni) {
  files({{"parameters.ini", kParameters},
         {"queuegroups.ini", "[QUEUEGROUP]\na.ini = A\n"},
         {"a.ini", "[queues\\QA]\n"},
         {"queues.ini", "[queues\\Q0]\n"}});
  ASSERT_NE(open(), nullptr);
  clear_messages();
  uint32_t count = 0;
  kiv_alloc_fail_at(1, false);
  EXPECT_EQ(KIVGetQueues(h_, "A", nullptr, 0, &count), KIV_ERR_MEMORY);
  kiv_alloc_fail_at(0, false);
  expect_no_message("queues.ini");
  uint32_t rc;
  EXPECT_EQ(queues("A", &rc), (Names{"QA"}));
}

TEST_F(Queues, NeitherFileObtainable) {
  files({{"parameters.ini", kParameters}});
  ASSERT_NE(open(nullptr, ""), nullptr);
  uint32_t rc;
  queues("default", &rc);
  EXPECT_EQ(rc, KIV_ERR_CONNECT);
}

TEST_F(Queues, DefaultInOtherLettersReadsItsOwnFileOnce) {
  two_groups("[queues\\QA]\n", "[queues\\QB]\n", "[queues\\Q0]\n[queues\\Q1]\n");
  uint32_t rc;
  EXPECT_EQ(queues("DEFAULT", &rc), (Names{"Q0", "Q1"}));
  EXPECT_EQ(queues("A", &rc), (Names{"QA"}));
}

TEST_F(Queues, UnknownGroup) {
  two_groups("", "");
  uint32_t rc;
  uint32_t count = 7;
  EXPECT_EQ(KIVGetQueues(h_, "nope", nullptr, 0, &count), KIV_ERR_CONNECT);
  EXPECT_EQ(count, 0u);
  expect_message("Filtering for group \"nope\"...\r\nQueue not found\r\n");
  queues("A", &rc);
  EXPECT_EQ(rc, KIV_NO_ERROR);
}

TEST_F(Queues, ParametersFollowTheSystemParameters) {
  two_groups(
      "[queues\\Q]\n"
      "copies = 3\n"
      "paper =\n"
      "scale =\n"
      "unknown = 1\n"
      "copies_3 = 7\n"
      "copies_x = 8\n"
      "copies_ = 9\n"
      "COPIES = 4\n"  // system parameter names compare ignoring case
      "[queues\\Q\\paper]\n"
      "range = Letter|Legal\n"
      "other = 1\n"
      "[queues\\Q\\missing]\n"
      "range = 1|2\n"
      "[queues\\Q]\n"  // a second main section of one queue is skipped
      "copies = 50\n",
      "");
  uint32_t rc;
  EXPECT_EQ(queues("A", &rc), (Names{"Q"}));
  auto params = queue_params("Q", &rc);
  ASSERT_EQ(rc, KIV_NO_ERROR);
  EXPECT_EQ(names_of(params), (Names{"copies", "paper", "scale", "copies_3", "copies_", "copies"}));

  const KIVParameter *copies = params[0];
  EXPECT_STREQ(copies->displayName, "Copies");
  EXPECT_EQ(copies->type, KIV_PARAM_JOB);
  EXPECT_EQ(copies->dataType, KIV_DATATYPE_INTEGER);
  EXPECT_EQ(value_of(copies), "3");
  EXPECT_EQ(range_of(copies), "1,99");
  EXPECT_EQ(value_of(params[1]), "A4");  // the default, through its text
  EXPECT_EQ(range_of(params[1]), "Letter|Legal");
  EXPECT_EQ(params[1]->range.first.i, 2);
  EXPECT_EQ(value_of(params[2]), "1.250000");
  EXPECT_EQ(value_of(params[3]), "7");
  EXPECT_EQ(range_of(params[3]), "1,99");
  EXPECT_EQ(params[3]->dataType, KIV_DATATYPE_INTEGER);
  EXPECT_EQ(value_of(params[5]), "4");
  // The template got its own name back.
  EXPECT_NE(find_param(sys_params(), "copies"), nullptr);
  EXPECT_EQ(find_param(sys_params(), "copies_3"), nullptr);
}

TEST_F(Queues, EveryQueueKeepsTheNamesOfItsNumberedKeys) {
  two_groups("[queues\\Q1]\ncopies_2 = 1\ncopies_3 = 2\ncopies_3 = 3\n"
             "[queues\\Q2]\ncopies_2 = 4\nscale_2 = 5\ncopies_2 = 6\ncopies_10 = 7\n",
             "");
  uint32_t rc;
  EXPECT_EQ(queues("A", &rc), (Names{"Q1", "Q2"}));
  EXPECT_EQ(names_of(queue_params("Q1", &rc)), (Names{"copies_2", "copies_3", "copies_3"}));
  EXPECT_EQ(names_of(queue_params("Q2", &rc)), (Names{"copies_2", "scale_2", "copies_2", "copies_10"}));
}

TEST_F(Queues, ParameterSectionOfAQueueOfAnotherGroup) {
  two_groups("[queues\\QA]\ncopies = 2\n", "[queues\\QA\\copies]\nrange = 5,6\n[queues\\QB]\n");
  uint32_t rc;
  queues("A", &rc);
  auto params = queue_params("QA", &rc);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(range_of(params[0]), "1,99");
  EXPECT_EQ(queues("B", &rc), (Names{"QB"}));
  EXPECT_EQ(range_of(params[0]), "5,6");
}

TEST_F(Queues, QueueSeenInAnEarlierFileIsNotListedAgain) {
  two_groups("[queues\\SHARED]\ncopies = 2\n", "[queues\\SHARED]\ncopies = 3\n[queues\\QB]\n");
  uint32_t rc;
  EXPECT_EQ(queues("default", &rc), (Names{"SHARED", "QB"}));
  EXPECT_EQ(queues("B", &rc), (Names{"QB"}));
  EXPECT_EQ(value_of(queue_params("SHARED", &rc)[0]), "2");
}

TEST_F(Queues, QueryBeforeTheGroupIsLoaded) {
  two_groups("[queues\\QA]\ncopies = 2\n[queues\\QA\\copies]\nrange = 1|2\n[queues\\QA2]\n",
             "[queues\\QB]\n");
  uint32_t rc;
  clear_messages();
  auto params = queue_params("QA", &rc);
  ASSERT_EQ(rc, KIV_NO_ERROR);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(value_of(params[0]), "2");
  EXPECT_EQ(range_of(params[0]), "1|2");
  expect_message("Querying queue \"QA\" explicitly...\r\n");
  // Only the queue asked for was entered; it is not added to its group later.
  EXPECT_EQ(queues("A", &rc), (Names{"QA2"}));
  EXPECT_EQ(queues("default", &rc), (Names{"QA2"}));
}

TEST_F(Queues, QueryAfterAGroupWasLoaded) {
  two_groups("[queues\\QA]\n", "[queues\\QB]\ncopies = 5\n");
  uint32_t rc;
  EXPECT_EQ(queues("A", &rc), (Names{"QA"}));
  // "default" lists QA now, so a query reads no file.
  EXPECT_TRUE(queue_params("QB", &rc).empty());
  EXPECT_EQ(rc, KIV_NO_ERROR);
}

TEST_F(Queues, QueueNamesCompareExactly) {
  two_groups("[queues\\Q1]\ncopies = 1\n[queues\\q1]\ncopies = 2\n[QUEUES\\Q2]\n[queuesQ3]\n", "");
  uint32_t rc;
  EXPECT_EQ(queues("A", &rc), (Names{"Q1", "q1", "Q2"}));
  EXPECT_EQ(value_of(queue_params("q1", &rc)[0]), "2");
}

TEST_F(Queues, LongQueueSectionNamesAreCut) {
  const std::string name(300, 'q');
  two_groups("[queues\\" + name + "]\ncopies = 2\n", "");
  uint32_t rc;
  Names list = queues("A", &rc);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], name.substr(0, 255));
}

TEST_F(Queues, OutOfMemoryWhileLoading) {
  two_groups("[queues\\QA]\ncopies = 2\npaper = A3\n", "[queues\\QB]\n");
  // Loading stops with 2; what was entered stays, so a later call may find
  // the group already read.
  for (long n = 1; n < 40; ++n) {
    KIVClose(h_);
    h_ = nullptr;
    ASSERT_NE(open(), nullptr);
    uint32_t count = 0;
    kiv_alloc_fail_at(n, false);
    uint32_t rc = KIVGetQueues(h_, "default", nullptr, 0, &count);
    kiv_alloc_fail_at(0, false);
    EXPECT_TRUE(rc == KIV_ERR_MEMORY || rc == KIV_ERR_BUFFER_TOO_SMALL) << n << " " << rc;
  }
}

}  // namespace
