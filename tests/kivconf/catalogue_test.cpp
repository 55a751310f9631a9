#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"
#include "numbered.h"
#include "model/catalogue.h"
#include "model/parameter.h"

using namespace kiv;

namespace {

class CatalogueTest : public HandleTest {
 protected:
  void add_param(const char *name, const char *display) {
    ASSERT_EQ(KIVNewParameter(&h->sysParameters, name, display, KIV_PARAM_JOB, KIV_DATATYPE_STRING,
                              KIV_RANGE_NONE, "", ""),
              KIV_NO_ERROR);
  }
};

TEST_F(CatalogueTest, ServersCountAndCapacityProtocol) {
  ASSERT_EQ(KIVAddServer(h, "srv:4711", "srv", 4711), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddServer(h, "backup", "backup", 0), KIV_NO_ERROR);
  h->currentServer = h->servers.array[0];

  uint32_t count = 77;
  KIVServer *sentinel = reinterpret_cast<KIVServer *>(1);
  KIVServer *array[3] = {sentinel, sentinel, sentinel};
  EXPECT_EQ(KIVGetServers(h, array, 0, &count), KIV_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(array[0], sentinel);
  EXPECT_EQ(KIVGetServers(h, array, 1, &count), KIV_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(array[0], sentinel);
  EXPECT_EQ(KIVGetServers(h, nullptr, 0, &count), KIV_ERR_BUFFER_TOO_SMALL);

  ASSERT_EQ(KIVGetServers(h, array, 3, &count), KIV_NO_ERROR);
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(array[0]->name, "srv:4711");
  EXPECT_STREQ(array[0]->host, "srv");
  EXPECT_EQ(array[0]->port, 4711);
  EXPECT_STREQ(array[1]->name, "backup");
  EXPECT_EQ(array[2], sentinel);
}

TEST_F(CatalogueTest, NegativeCapacityIsAlwaysTooSmall) {
  uint32_t count = 5;
  EXPECT_EQ(KIVGetServers(h, nullptr, -1, &count), KIV_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KIVGetSysParameters(h, nullptr, -1, &count), KIV_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(KIVGetSysParameters(h, nullptr, 0, &count), KIV_NO_ERROR);
  EXPECT_EQ(count, 0u);
}

TEST_F(CatalogueTest, NullArgumentsOfTheListFunctions) {
  uint32_t count = 9;
  KIVParameter *params[1];
  const char *names[1];
  EXPECT_EQ(KIVGetServers(nullptr, nullptr, 0, &count), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(KIVGetSysParameters(nullptr, params, 1, &count), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(KIVGetQueueParameters(nullptr, "Q", params, 1, &count), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(count, 9u);  // untouched by these three
  EXPECT_EQ(KIVGetQueues(nullptr, "default", names, 1, &count), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(count, 0u);  // KIVGetQueues clears it first

  // Required names and the count place are checked rather than followed.
  EXPECT_EQ(KIVGetServers(h, nullptr, 0, nullptr), KIV_ERR_PARAMETER_MISSING);
  EXPECT_EQ(KIVGetQueues(h, nullptr, names, 1, &count), KIV_ERR_PARAMETER_MISSING);
  EXPECT_EQ(KIVGetQueueParameters(h, nullptr, params, 1, &count), KIV_ERR_PARAMETER_MISSING);
  ASSERT_EQ(KIVAddServer(h, "a", "a", 1), KIV_NO_ERROR);
  EXPECT_EQ(KIVGetServers(h, nullptr, 5, &count), KIV_ERR_PARAMETER_MISSING);
  EXPECT_EQ(count, 1u);
}

TEST_F(CatalogueTest, NameRulesPerCatalogue) {
  ASSERT_EQ(KIVAddServer(h, "Alpha", "a1", 1), KIV_NO_ERROR);
  EXPECT_EQ(KIVAddServer(h, "ALPHA", "a2", 2), KIV_NO_ERROR);
  EXPECT_EQ(h->servers.count, 1);
  EXPECT_STREQ(KIVFindServer(h, "alpha")->host, "a1");

  ASSERT_EQ(KIVAddQueue(h, "Q1"), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddQueue(h, "q1"), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddQueue(h, "Q1"), KIV_NO_ERROR);
  EXPECT_EQ(h->queues.count, 2);
  EXPECT_STREQ(KIVFindQueue(h, "q1")->name, "q1");
  EXPECT_EQ(KIVFindQueue(h, "Q"), nullptr);

  ASSERT_EQ(KIVAddGroup(h, "default"), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddGroup(h, "DEFAULT"), KIV_NO_ERROR);
  EXPECT_EQ(h->groups.count, 1);
  EXPECT_STREQ(KIVFindGroup(h, "Default")->name, "default");
  EXPECT_EQ(KIVFindGroup(h, "default")->fileName, nullptr);
  EXPECT_EQ(KIVFindGroup(h, "default")->queues.capacity, KIV_FIRST_GROUP_QUEUES);

  // Only A to Z fold: other bytes compare as they are.
  ASSERT_EQ(KIVAddServer(h, "\xc9t\xc9", "e", 0), KIV_NO_ERROR);
  EXPECT_EQ(KIVFindServer(h, "\xe9T\xe9"), nullptr);
  EXPECT_NE(KIVFindServer(h, "\xc9T\xc9"), nullptr);
}

// Lookups answer as a scan from the first entry would, both in small tables
// and in ones large enough to be indexed: with filler entries in front.
class LookupTest : public CatalogueTest, public ::testing::WithParamInterface<int> {
 protected:
  void fill_parameters() {
    for (int i = 0; i < GetParam(); ++i) {
      std::string n = numbered("filler", i);
      add_param(n.c_str(), n.c_str());
    }
  }
  KIVParameter *at(int i) { return h->sysParameters.array[GetParam() + i]; }
};

TEST_P(LookupTest, FirstMatchWinsForSystemParameters) {
  fill_parameters();
  add_param("copies", "Copies");
  add_param("COPIES", "Number");
  add_param("tray", "copies");
  fill_parameters();
  EXPECT_EQ(KIVFindSysParameter(h, "Copies", false), at(0));
  EXPECT_EQ(KIVFindSysParameter(h, "number", true), at(1));
  EXPECT_EQ(KIVFindSysParameter(h, "COPIES", true), at(0));
  EXPECT_EQ(KIVFindSysParameter(h, "tray", false), at(2));
  EXPECT_EQ(KIVFindSysParameter(h, "Tray", true), nullptr);
  if (GetParam() > 0) {
    EXPECT_EQ(KIVFindSysParameter(h, "filler0", false), h->sysParameters.array[0]);
  }
}

TEST_P(LookupTest, RenamedSystemParameterIsFoundUnderItsNewName) {
  fill_parameters();
  add_param("copies", "Copies");
  add_param("copies_3", "Later");
  KIVParameter *p = at(0);
  char *original = p->name;
  char key[] = "copies_3";
  KIVRenameSysParameter(h, p, key);
  // Now the earlier entry carries the name: it is the first match.
  EXPECT_EQ(KIVFindSysParameter(h, "COPIES_3", false), p);
  EXPECT_EQ(KIVFindSysParameter(h, "copies", false), nullptr);
  EXPECT_EQ(KIVFindSysParameter(h, "Copies", true), p);
  KIVRenameSysParameter(h, p, original);
  EXPECT_EQ(KIVFindSysParameter(h, "copies", false), p);
  EXPECT_EQ(KIVFindSysParameter(h, "copies_3", false), at(1));
}

TEST_P(LookupTest, ManyRenamesKeepLookupsRight) {
  fill_parameters();
  add_param("copies", "Copies");
  KIVParameter *p = at(0);
  char *original = p->name;
  char key[32];
  for (int i = 0; i < 5000; ++i) {
    std::snprintf(key, sizeof key, "copies_%d", i);
    KIVRenameSysParameter(h, p, key);
    ASSERT_EQ(KIVFindSysParameter(h, key, false), p) << i;
    KIVRenameSysParameter(h, p, original);
    ASSERT_EQ(KIVFindSysParameter(h, key, false), nullptr) << i;
  }
  EXPECT_EQ(KIVFindSysParameter(h, "COPIES", false), p);
  if (GetParam() > 7) {
    EXPECT_EQ(KIVFindSysParameter(h, "filler7", false), h->sysParameters.array[7]);
  }
}

TEST_P(LookupTest, QueuesServersGroupsAndQueueParameters) {
  for (int i = 0; i < GetParam(); ++i) {
    std::string n = numbered("f", i);
    ASSERT_EQ(KIVAddQueue(h, n.c_str()), KIV_NO_ERROR);
    ASSERT_EQ(KIVAddServer(h, n.c_str(), "h", 0), KIV_NO_ERROR);
    ASSERT_EQ(KIVAddGroup(h, n.c_str()), KIV_NO_ERROR);
  }
  ASSERT_EQ(KIVAddQueue(h, "Q1"), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddQueue(h, "q1"), KIV_NO_ERROR);
  EXPECT_STREQ(KIVFindQueue(h, "Q1")->name, "Q1");
  EXPECT_STREQ(KIVFindQueue(h, "q1")->name, "q1");
  ASSERT_EQ(KIVAddServer(h, "Srv", "one", 1), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddServer(h, "SRV", "two", 2), KIV_NO_ERROR);
  EXPECT_STREQ(KIVFindServer(h, "srv")->host, "one");
  ASSERT_EQ(KIVAddGroup(h, "default"), KIV_NO_ERROR);
  EXPECT_STREQ(KIVFindGroup(h, "DEFAULT")->name, "default");

  add_param("copies", "Copies");
  KIVQueue *q = KIVFindQueue(h, "Q1");
  ASSERT_EQ(KIVStartQueueParameters(h, q, 2), KIV_NO_ERROR);
  KIVParameter *tmpl = h->sysParameters.array[0];
  for (int i = 0; i < GetParam(); ++i) ASSERT_EQ(KIVDeriveParameter(h, q, tmpl, "1", ""), KIV_NO_ERROR);
  char upper[] = "COPIES";
  char *original = tmpl->name;
  KIVRenameSysParameter(h, tmpl, upper);
  ASSERT_EQ(KIVDeriveParameter(h, q, tmpl, "2", ""), KIV_NO_ERROR);
  KIVRenameSysParameter(h, tmpl, original);
  KIVParameter *exact = KIVFindQueueParameter(q, "COPIES");
  ASSERT_NE(exact, nullptr);
  EXPECT_STREQ(exact->value.v.s, "2");
  if (GetParam() > 0) {
    EXPECT_EQ(KIVFindQueueParameter(q, "copies"), &q->parameters.records[0]);
  }
  EXPECT_EQ(KIVFindQueueParameter(q, "Copies"), nullptr);
}

// The add that first builds an index, and the one that grows it, may run out
// of memory there; the tables and the lookups stay as they were.
TEST_P(LookupTest, IndexOutOfMemoryLeavesTheTableAsItWas) {
  for (int i = 0; i < GetParam(); ++i)
    ASSERT_EQ(KIVAddQueue(h, numbered("f", i).c_str()), KIV_NO_ERROR);
  for (int round = 0; round < 40; ++round) {
    std::string name = numbered("late", round);
    int32_t before = h->queues.count;
    SweepAllocationFailures([&] { return KIVAddQueue(h, name.c_str()); },
                            [&](uint32_t rc, long n) {
                              EXPECT_EQ(rc, KIV_ERR_MEMORY) << n;
                              EXPECT_EQ(h->queues.count, before) << n;
                              EXPECT_EQ(KIVFindQueue(h, name.c_str()), nullptr) << n;
                            });
    ASSERT_NE(KIVFindQueue(h, name.c_str()), nullptr);
  }
  for (int32_t i = 0; i < h->queues.count; ++i)
    ASSERT_EQ(KIVFindQueue(h, h->queues.array[i]->name), h->queues.array[i]);
}

// The roll-back of a failed load: the queues entered last are gone from the
// lookups, and can be entered again.
TEST_P(LookupTest, DroppedQueuesAreNoLongerFound) {
  for (int i = 0; i < GetParam(); ++i)
    ASSERT_EQ(KIVAddQueue(h, numbered("f", i).c_str()), KIV_NO_ERROR);
  const int32_t kept = h->queues.count;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) ASSERT_EQ(KIVAddQueue(h, numbered("late", i).c_str()), KIV_NO_ERROR);
    EXPECT_EQ(KIVFindQueue(h, "late39"), h->queues.array[kept + 39]);
    KIVDropQueuesFrom(h, kept);
    ASSERT_EQ(h->queues.count, kept);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(KIVFindQueue(h, numbered("late", i).c_str()), nullptr) << i;
    for (int32_t i = 0; i < kept; ++i) ASSERT_EQ(KIVFindQueue(h, h->queues.array[i]->name), h->queues.array[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(TableSizes, LookupTest, ::testing::Values(0, 3, 100, 1000));

TEST_F(CatalogueTest, QueuesInGroupsAreListedNotOwned) {
  ASSERT_EQ(KIVAddGroup(h, "default"), KIV_NO_ERROR);
  KIVGroup *g = KIVFindGroup(h, "default");
  EXPECT_EQ(KIVAddQueueToGroup(h, g, "missing"), KIV_ERR_NO_QUEUE);
  ASSERT_EQ(KIVAddQueue(h, "Q1"), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddQueueToGroup(h, g, "Q1"), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddQueueToGroup(h, g, "Q1"), KIV_NO_ERROR);
  ASSERT_EQ(g->queues.count, 2);
  EXPECT_EQ(g->queues.array[0], KIVFindQueue(h, "Q1"));
  EXPECT_EQ(g->queues.array[1], g->queues.array[0]);
  ASSERT_EQ(KIVSetGroupFile(g, "a.ini"), KIV_NO_ERROR);
  ASSERT_EQ(KIVSetGroupFile(g, "b.ini"), KIV_NO_ERROR);
  EXPECT_STREQ(g->fileName, "b.ini");
  // KIVClose (TearDown) releases each queue once, through the queue table.
}

TEST_F(CatalogueTest, TablesGrowAndKeepPointersAndOrder) {
  std::vector<KIVQueue *> seen;
  for (int i = 0; i < 9000; ++i) {
    ASSERT_EQ(KIVAddQueue(h, numbered("Q", i).c_str()), KIV_NO_ERROR);
    seen.push_back(h->queues.array[i]);
  }
  ASSERT_EQ(KIVAddGroup(h, "big"), KIV_NO_ERROR);
  KIVGroup *g = KIVFindGroup(h, "big");
  for (int i = 0; i < 9000; ++i) ASSERT_EQ(KIVAddQueueToGroup(h, g, seen[i]->name), KIV_NO_ERROR);
  for (int i = 0; i < 600; ++i)
    ASSERT_EQ(KIVAddServer(h, numbered("S", i).c_str(), "h", i), KIV_NO_ERROR);
  EXPECT_EQ(h->servers.count, 600);
  EXPECT_GE(h->servers.capacity, 600);
  for (int i = 0; i < 9000; ++i) {
    ASSERT_EQ(h->queues.array[i], seen[i]);
    ASSERT_EQ(g->queues.array[i], seen[i]);
    ASSERT_EQ(KIVFindQueue(h, numbered("Q", i).c_str()), seen[i]);
  }
  EXPECT_STREQ(KIVFindServer(h, "s599")->name, "S599");
}

TEST_F(CatalogueTest, AddOperationsOutOfMemoryLeaveTablesUnchanged) {
  ASSERT_EQ(KIVAddGroup(h, "default"), KIV_NO_ERROR);
  KIVGroup *g = KIVFindGroup(h, "default");
  int i = 0;
  auto name = [&] { return numbered("n", i); };
  auto check = [&](int32_t *count, int32_t before) {
    return [count, before](uint32_t rc, long n) {
      EXPECT_EQ(rc, KIV_ERR_MEMORY) << "allocation " << n;
      EXPECT_EQ(*count, before) << "allocation " << n;
    };
  };
  SweepAllocationFailures([&] { return KIVAddServer(h, name().c_str(), "host", 1); },
                          check(&h->servers.count, 0));
  SweepAllocationFailures([&] { return KIVAddQueue(h, name().c_str()); }, check(&h->queues.count, 0));
  SweepAllocationFailures([&] { return KIVAddGroup(h, name().c_str()); }, check(&h->groups.count, 1));
  EXPECT_EQ(h->servers.count, 1);
  EXPECT_EQ(h->queues.count, 1);
  EXPECT_EQ(h->groups.count, 2);

  // A full group list that cannot grow.
  for (i = 1; g->queues.count < g->queues.capacity; ++i) {
    ASSERT_EQ(KIVAddQueue(h, name().c_str()), KIV_NO_ERROR);
    ASSERT_EQ(KIVAddQueueToGroup(h, g, name().c_str()), KIV_NO_ERROR);
  }
  kiv_alloc_fail_at(1, true);
  EXPECT_EQ(KIVAddQueueToGroup(h, g, "n1"), KIV_ERR_MEMORY);
  kiv_alloc_fail_at(0, false);
  EXPECT_EQ(g->queues.count, KIV_FIRST_GROUP_QUEUES);
}

TEST_F(CatalogueTest, QueueParametersAnsweredFromMemoryOnceLoaded) {
  h->backend = KIVBackendOf(KIV_BACKEND_RESERVED);  // no backend: nothing may be loaded
  add_param("copies", "Copies");
  ASSERT_EQ(KIVAddQueue(h, "Q1"), KIV_NO_ERROR);
  KIVQueue *q = KIVFindQueue(h, "Q1");
  ASSERT_EQ(KIVStartQueueParameters(h, q, h->sysParameters.count + 1), KIV_NO_ERROR);
  EXPECT_EQ(q->parameters.capacity, 2);
  ASSERT_EQ(KIVDeriveParameter(h, q, h->sysParameters.array[0], "3", ""), KIV_NO_ERROR);
  ASSERT_EQ(KIVDeriveParameter(h, q, h->sysParameters.array[0], "4", ""), KIV_NO_ERROR);
  ASSERT_EQ(KIVDeriveParameter(h, q, h->sysParameters.array[0], "5", ""), KIV_NO_ERROR);

  uint32_t count = 0;
  KIVParameter *array[3] = {};
  EXPECT_EQ(KIVGetQueueParameters(h, "Q1", array, 2, &count), KIV_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(array[0], nullptr);
  ASSERT_EQ(KIVGetQueueParameters(h, "Q1", array, 3, &count), KIV_NO_ERROR);
  EXPECT_STREQ(array[0]->value.v.s, "3");
  EXPECT_STREQ(array[2]->value.v.s, "5");
  EXPECT_EQ(KIVFindQueueParameter(q, "copies"), array[0]);

  // An empty parameter array still counts as loaded.
  ASSERT_EQ(KIVAddQueue(h, "Q2"), KIV_NO_ERROR);
  ASSERT_EQ(KIVStartQueueParameters(h, KIVFindQueue(h, "Q2"), 0), KIV_NO_ERROR);
  EXPECT_EQ(KIVGetQueueParameters(h, "Q2", nullptr, 0, &count), KIV_NO_ERROR);
  EXPECT_EQ(count, 0u);
}

// Room a loader asked for and did not use goes back to the arena; the
// parameters stay loaded, an empty set too.
TEST_F(CatalogueTest, EndedQueueParametersGiveUnusedRoomBack) {
  ASSERT_EQ(KIVNewParameter(&h->sysParameters, "paper", "Paper", KIV_PARAM_JOB, KIV_DATATYPE_STRING,
                            KIV_RANGE_NONE, "A4", "A4|A3|Letter"),
            KIV_NO_ERROR);
  ASSERT_EQ(KIVAddQueue(h, "Q1"), KIV_NO_ERROR);
  ASSERT_EQ(KIVAddQueue(h, "Q2"), KIV_NO_ERROR);
  KIVQueue *q = KIVFindQueue(h, "Q1");
  ASSERT_EQ(KIVStartQueueParameters(h, q, 10), KIV_NO_ERROR);
  ASSERT_EQ(KIVDeriveParameter(h, q, h->sysParameters.array[0], "", ""), KIV_NO_ERROR);
  ASSERT_EQ(KIVDeriveParameter(h, q, h->sysParameters.array[0], "A3", "B5|C5"), KIV_NO_ERROR);
  KIVEndQueueParameters(h, q);
  EXPECT_EQ(q->parameters.capacity, 2);
  EXPECT_EQ(KIVArenaAlloc(&h->arena, 8), &q->parameters.records[2]);
  EXPECT_STREQ(KIVDecodeRange(&q->parameters.records[1].range, KIV_DATATYPE_STRING, KIV_RANGE_LIST), "B5|C5");

  KIVQueue *empty = KIVFindQueue(h, "Q2");
  ASSERT_EQ(KIVStartQueueParameters(h, empty, 10), KIV_NO_ERROR);
  KIVEndQueueParameters(h, empty);
  EXPECT_EQ(empty->parameters.capacity, 1);
  uint32_t count = 5;
  EXPECT_EQ(KIVGetQueueParameters(h, "Q2", nullptr, 0, &count), KIV_NO_ERROR);
  EXPECT_EQ(count, 0u);
}

TEST_F(CatalogueTest, UnknownQueueIsEnteredBeforeItsParametersAreAsked) {
  h->backend = KIVBackendOf(KIV_BACKEND_RESERVED);
  uint32_t count = 0;
  // The handle's first record needs memory (a block for its arena).
  kiv_alloc_fail_at(1, true);
  EXPECT_EQ(KIVGetQueueParameters(h, "other", nullptr, 0, &count), KIV_ERR_NO_QUEUE);
  kiv_alloc_fail_at(0, false);
  EXPECT_EQ(KIVFindQueue(h, "other"), nullptr);

  EXPECT_EQ(KIVGetQueueParameters(h, "nowhere", nullptr, 0, &count), KIV_ERR_INVALID_HANDLE);
  EXPECT_NE(KIVFindQueue(h, "nowhere"), nullptr);
  EXPECT_EQ(KIVFindQueue(h, "nowhere")->parameters.records, nullptr);
}

// A group that lists queues already is answered from memory (the TAMBRIX
// loader reads nothing then), so the protocol over its list shows here.
TEST_F(CatalogueTest, QueuesOfAGroupAreHandedOutByName) {
  ASSERT_EQ(KIVAddGroup(h, "default"), KIV_NO_ERROR);
  KIVGroup *g = KIVFindGroup(h, "default");
  for (const char *name : {"Q2", "Q1", "q1"}) {
    ASSERT_EQ(KIVAddQueue(h, name), KIV_NO_ERROR);
    ASSERT_EQ(KIVAddQueueToGroup(h, g, name), KIV_NO_ERROR);
  }
  uint32_t count = 0;
  const char *sentinel = "untouched";
  const char *names[4] = {sentinel, sentinel, sentinel, sentinel};
  EXPECT_EQ(KIVGetQueues(h, "DEFAULT", names, 2, &count), KIV_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(names[0], sentinel);
  ASSERT_EQ(KIVGetQueues(h, "Default", names, 4, &count), KIV_NO_ERROR);
  EXPECT_EQ(count, 3u);
  EXPECT_STREQ(names[0], "Q2");
  EXPECT_STREQ(names[1], "Q1");
  EXPECT_STREQ(names[2], "q1");
  EXPECT_EQ(names[0], KIVFindQueue(h, "Q2")->name);  // the handle's own strings
  EXPECT_EQ(names[3], sentinel);
}

TEST_F(CatalogueTest, QueuesOfAGroupWithoutABackendGiveInvalidHandle) {
  h->backend = KIVBackendOf(KIV_BACKEND_RESERVED);
  ASSERT_EQ(KIVAddGroup(h, "default"), KIV_NO_ERROR);
  uint32_t count = 3;
  EXPECT_EQ(KIVGetQueues(h, "default", nullptr, 0, &count), KIV_ERR_INVALID_HANDLE);
  EXPECT_EQ(count, 0u);
}

}  // namespace
