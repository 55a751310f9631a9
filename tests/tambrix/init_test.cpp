// Opening a backend-0 handle: local directory, server entry, the three
// files and the failures that close the handle again.
#include <gtest/gtest.h>

#include <functional>

#include "common/alloc.h"
#include "fixture.h"

using namespace kiv;

namespace {

using namespace tbxtest;

class Init : public Installation {};

struct ServerRow {
  std::string name;
  std::string host;
  int32_t port;
  bool operator==(const ServerRow &) const = default;
};

std::vector<ServerRow> rows(const std::vector<KIVServer *> &list) {
  std::vector<ServerRow> out;
  for (const KIVServer *s : list) out.push_back({s->name, s->host, s->port});
  return out;
}

std::ostream &operator<<(std::ostream &os, const ServerRow &r) {
  return os << r.name << " " << r.host << " " << r.port;
}

TEST_F(Init, LocalInstallationIsReadWithoutServer) {
  files({{"parameters.ini", "[parameters\\copies]\ndatatype=integer\n"},
         {"kivconfig.cfg", "[systems]\ntambrix = other:12\n"},
         {"queuegroups.ini", "[QUEUEGROUP]\nq.ini = A\n"}});
  uint32_t error = 99;
  ASSERT_NE(open(&error, "srv", 4711), nullptr);
  EXPECT_EQ(error, KIV_NO_ERROR);
  EXPECT_EQ(rows(servers()),
            (std::vector<ServerRow>{{"srv:4711", "srv", 4711}, {"other:12", "other", 12}}));
  EXPECT_EQ(names_of(sys_params()), std::vector<std::string>{"copies"});
  expect_no_message("Connecting");
  expect_message("Reading local file \"" + (dir_ / "queuegroups.ini").string() + "\"...");
}

TEST_F(Init, ServerFileIsTheLocalPath) {
  files({{"parameters.ini", ""},
         {"queuegroups.ini", ""},
         {"mine.cfg", "[systems]\ntambrix = b:2\n"}});
  uint32_t error = 99;
  h_ = KIVInit("a", 1, KIV_BACKEND_TAMBRIX, local_path("mine.cfg").c_str(), nullptr, &error);
  ASSERT_NE(h_, nullptr);
  EXPECT_EQ(rows(servers()), (std::vector<ServerRow>{{"a:1", "a", 1}, {"b:2", "b", 2}}));
}

TEST_F(Init, ServerFileEntries) {
  files({{"parameters.ini", ""},
         {"queuegroups.ini", ""},
         {"kivconfig.cfg",
          "tambrix = outside:1\n"
          "[Systems]\n"
          "TAMBRIX = noport\n"
          "tambrix = SRV:4711\n"  // the first server's name, in other letters
          "tambrix = badport:x\n"
          "tambrix = two:3:4\n"
          "ppd = other:5\n"
          "tambrix = noport\n"
          "[more]\n"
          "tambrix = closed:6\n"
          "[systems]\n"
          "tambrix = again:7\n"}});
  ASSERT_NE(open(nullptr, "srv", 4711), nullptr);
  EXPECT_EQ(rows(servers()), (std::vector<ServerRow>{{"srv:4711", "srv", 4711},
                                                     {"noport", "noport", 0},
                                                     {"badport:x", "badport", 0},
                                                     {"two:3:4", "two", 3},
                                                     {"again:7", "again", 7}}));
}

TEST_F(Init, ParameterSections) {
  const std::string long_name(100, 'n');
  files({{"parameters.ini",
          "type = device\n"  // outside any parameter section
          "[parameters\\paper]\n"
          "[PARAMETERS\\size]\n"
          "range = 1,10\n"  // read with the final data type
          "default = 5\n"
          "datatype = integer\n"
          "type = queue\n"
          "type = device\n"
          "name = Size\n"
          "unknown = 1\n"
          "[parameters\\]\n"
          "type = queue\n"
          "[other]\n"
          "type = queue\n"
          "[parameters\\" + long_name + "]\n"
          "name = " + long_name + "\n"
          "[parameters\\ratio]\n"
          "datatype = float\n"
          "range = 0.5,2\n"
          "[parameters\\paper]\n"
          "type = queue\n"}});
  ASSERT_NE(open(), nullptr);
  auto params = sys_params();
  ASSERT_EQ(params.size(), 5u);

  const KIVParameter *paper = params[0];
  EXPECT_STREQ(paper->name, "paper");
  EXPECT_STREQ(paper->displayName, "paper");
  EXPECT_EQ(paper->type, KIV_PARAM_JOB);
  EXPECT_EQ(paper->dataType, KIV_DATATYPE_STRING);
  EXPECT_EQ(paper->value.unset, 1u);
  EXPECT_EQ(paper->rangeKind, KIV_RANGE_NONE);

  const KIVParameter *size = params[1];
  EXPECT_STREQ(size->name, "size");
  EXPECT_STREQ(size->displayName, "Size");
  EXPECT_EQ(size->type, KIV_PARAM_DEVICE);
  EXPECT_EQ(size->dataType, KIV_DATATYPE_INTEGER);
  EXPECT_EQ(size->value.unset, 0u);
  EXPECT_EQ(size->value.v.i, 5);
  EXPECT_EQ(size->rangeKind, KIV_RANGE_MINMAX);
  EXPECT_EQ(size->range.first.i, 1);
  EXPECT_EQ(size->range.second.i, 10);

  EXPECT_EQ(std::string(params[2]->name), long_name.substr(0, 79));
  EXPECT_EQ(std::string(params[2]->displayName), long_name.substr(0, 79));
  EXPECT_STREQ(KIVDecodeRange(&params[3]->range, params[3]->dataType, params[3]->rangeKind),
               "0.500000,2.000000");
  // A second section of the same name is a second parameter.
  EXPECT_STREQ(params[4]->name, "paper");
  EXPECT_EQ(params[4]->type, KIV_PARAM_QUEUE);
}

TEST_F(Init, GroupFile) {
  files({{"parameters.ini", ""},
         {"queuegroups.ini",
          "x.ini = outside\n"
          "[QueueGroup]\n"
          "a.ini = A\n"
          "b.ini = B\n"
          "[SYSTEMGROUP]\n"  // directly after a group section: only closes it
          "c.ini = C\n"
          "[other]\n"
          "d.ini = D\n"
          "[systemgroup]\n"
          "a2.ini = a\n"  // group A again: its file name is replaced
          "own.ini = DEFAULT\n"},
         {"a2.ini", "[queues\\QA]\n"},
         {"b.ini", "[queues\\QB]\n"},
         {"own.ini", "[queues\\QD]\n"},
         {"queues.ini", "[queues\\Q0]\n"}});
  ASSERT_NE(open(), nullptr);
  uint32_t rc;
  EXPECT_EQ(queues("a", &rc), std::vector<std::string>{"QA"});
  EXPECT_EQ(queues("B", &rc), std::vector<std::string>{"QB"});
  for (const char *absent : {"C", "D", "outside"}) {
    queues(absent, &rc);
    EXPECT_EQ(rc, KIV_ERR_CONNECT) << absent;
  }
}

TEST_F(Init, DefaultFileNamedByTheGroupFile) {
  files({{"parameters.ini", ""},
         {"queuegroups.ini", "[QUEUEGROUP]\nown.ini = default\n"},
         {"own.ini", "[queues\\QD]\n"},
         {"queues.ini", "[queues\\Q0]\n"}});
  ASSERT_NE(open(), nullptr);
  uint32_t rc;
  EXPECT_EQ(queues("default", &rc), std::vector<std::string>{"QD"});
}

TEST_F(Init, MissingGroupFileLeavesDefaultOnly) {
  files({{"parameters.ini", ""}, {"queues.ini", "[queues\\Q0]\n"}});
  uint32_t error = 99;
  ASSERT_NE(open(&error), nullptr);
  EXPECT_EQ(error, KIV_NO_ERROR);
  uint32_t rc;
  EXPECT_EQ(queues("default", &rc), std::vector<std::string>{"Q0"});
  queues("other", &rc);
  EXPECT_EQ(rc, KIV_ERR_CONNECT);
}

TEST_F(Init, FailuresCloseTheHandle) {
  struct Case {
    const char *what;
    std::function<void(const fs::path &)> prepare;
    const char *host;
    uint32_t error;
    const char *message;  // expected in the messages, or null
  };
  const Case cases[] = {
      {"parameters missing, no host", [](const fs::path &) {}, "", KIV_ERR_CONNECT, nullptr},
      {"parameters missing, server unreachable", [](const fs::path &) {}, "127.0.0.1",
       KIV_ERR_CONNECT, "Error connecting to remote server 127.0.0.1:1: "},
      {"parameters unreadable",
       [](const fs::path &d) { fs::create_directories(d / "parameters.ini"); }, "", KIV_ERR_GENERIC,
       nullptr},
      {"server file unreadable",
       [](const fs::path &d) {
         write_file(d / "parameters.ini", "");
         fs::remove(d / "kivconfig.cfg");
         fs::create_directories(d / "kivconfig.cfg");
       },
       "", KIV_ERR_GENERIC, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write_file(dir_ / "kivconfig.cfg", "");
    c.prepare(dir_);
    clear_messages();
    uint32_t error = 99;
    KIVHandle *h = KIVInit(c.host, 1, KIV_BACKEND_TAMBRIX, local_path().c_str(), nullptr, &error);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(error, c.error);
    if (c.message) expect_message(c.message);
  }
}

TEST_F(Init, WithoutLocalFileTheServerIsAsked) {
  // The path does not exist: everything, the server file too, is remote.
  uint32_t error = 99;
  KIVHandle *h = KIVInit("127.0.0.1", 1, KIV_BACKEND_TAMBRIX, (dir_ / "absent.cfg").string().c_str(),
                         nullptr, &error);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(error, KIV_ERR_CONNECT);
  expect_message("Connecting to remote server 127.0.0.1:1 (127.0.0.1:1)\r\n");
  expect_message("Error connecting to remote server 127.0.0.1:1: ");

  error = 99;
  EXPECT_EQ(KIVInit("", 4711, KIV_BACKEND_TAMBRIX, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, KIV_ERR_CONNECT);
}

TEST_F(Init, OutOfMemoryAtEveryStep) {
  files({{"parameters.ini", "[parameters\\a]\nrange=1|2\n[parameters\\b]\n"},
         {"kivconfig.cfg", "[systems]\ntambrix = x:1\n"},
         {"queuegroups.ini", "[QUEUEGROUP]\nq.ini = A\n"}});
  auto init = [this](uint32_t *error) {
    return KIVInit("127.0.0.1", 1, KIV_BACKEND_TAMBRIX, local_path().c_str(), nullptr, error);
  };
  uint32_t error = 99;
  kiv_alloc_reset_count();
  KIVClose(init(&error));
  const long allocations = kiv_alloc_count();
  ASSERT_GT(allocations, 10);

  for (long n = 1; n <= allocations; ++n) {
    error = 99;
    kiv_alloc_fail_at(n, false);
    KIVHandle *h = init(&error);
    kiv_alloc_fail_at(0, false);
    if (!h) {
      ASSERT_EQ(error, KIV_ERR_MEMORY) << n;
      continue;
    }
    // Only a failure while reading the group file is survived.
    EXPECT_EQ(error, KIV_NO_ERROR);
    uint32_t count = 0;
    EXPECT_EQ(KIVGetSysParameters(h, nullptr, 0, &count), KIV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u) << n;
    EXPECT_EQ(KIVGetServers(h, nullptr, 0, &count), KIV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u) << n;
    KIVClose(h);
  }
}

}  // namespace
