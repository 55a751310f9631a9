// The kivconf program run as a process on the sample installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tool_runner.h"

namespace {

using nlohmann::json;
using tooltest::local;
using tooltest::Outcome;
using tooltest::run;

json local_json(const std::string &args) {
  Outcome r = local("--json " + args);
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(r.out);
}

const json *find_named(const json &list, const std::string &name) {
  for (const json &item : list)
    if (item.at("name") == name) return &item;
  return nullptr;
}

TEST(KivconfTool, DumpText) {
  Outcome r = local("dump");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char *expected :
       {"Servers\nNAME ", "\nSystem parameters\nNAME ", "\nQueue groups\nGROUP ",
        "\nQueue PLOTTER\n", "printsrv-south.office.example:4712  printsrv-south.office.example  4712\n",
        "PrintRoom  PRODUCTION, PLOTTER\n"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected;
}

TEST(KivconfTool, ColumnsAreAligned) {
  Outcome r = local("params");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string head, line;
  std::getline(lines, head);
  const std::size_t range_col = head.find("RANGE KIND");
  ASSERT_NE(range_col, std::string::npos);
  int rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    ASSERT_GT(line.size(), range_col) << line;
    EXPECT_NE(line[range_col], ' ') << line;
    EXPECT_EQ(line[range_col - 1], ' ') << line;
  }
  EXPECT_GE(rows, 20);
}

TEST(KivconfTool, ServersJson) {
  json j = local_json("servers");
  ASSERT_EQ(j.at("servers").size(), 3u);
  EXPECT_EQ(j["servers"][0], (json{{"name", "localhost:4711"}, {"host", "localhost"}, {"port", 4711}}));
  EXPECT_EQ(j["servers"][1].at("host"), "printsrv-north.office.example");
}

TEST(KivconfTool, ParametersJsonAreTyped) {
  json j = local_json("params");
  const json &params = j.at("parameters");
  const json *copies = find_named(params, "copies");
  ASSERT_NE(copies, nullptr);
  EXPECT_EQ(copies->at("display_name"), "Copies");
  EXPECT_EQ(copies->at("type"), "JOB");
  EXPECT_EQ(copies->at("type_code"), 1);
  EXPECT_EQ(copies->at("data_type"), "INTEGER");
  EXPECT_EQ(copies->at("value"), (json{{"set", true}, {"text", "1"}, {"value", 1}}));
  EXPECT_EQ(copies->at("range").at("kind"), "MINMAX");
  EXPECT_EQ(copies->at("range").at("min"), 1);
  EXPECT_EQ(copies->at("range").at("max"), 999);

  const json *scale = find_named(params, "scale");
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->at("range").at("min"), 0.25);
  EXPECT_EQ(scale->at("range").at("text"), "0.250000,4.000000");

  const json *jobname = find_named(params, "jobname");
  ASSERT_NE(jobname, nullptr);
  EXPECT_EQ(jobname->at("value").at("set"), false);
  EXPECT_TRUE(jobname->at("value").at("value").is_null());
  EXPECT_EQ(jobname->at("range"), (json{{"kind", "NUMBER"}, {"kind_code", 2}, {"text", "80"}, {"number", 80}}));

  const json *nup = find_named(params, "nup");
  ASSERT_NE(nup, nullptr);
  const json &values = nup->at("range").at("values");
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[3], (json{{"set", true}, {"text", "8"}, {"value", 8}}));
}

TEST(KivconfTool, QueuesAndQueueParameters) {
  Outcome r = local("queues Office");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "FLOOR1-MFP\nFLOOR2-LASER\nRECEPTION\n");

  json plotter = local_json("queue-params PLOTTER");
  EXPECT_EQ(plotter.at("name"), "PLOTTER");
  const json *scale = find_named(plotter.at("parameters"), "scale");
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->at("value").at("value"), 0.5);
  EXPECT_EQ(scale->at("range").at("min"), 0.1);
  EXPECT_EQ(scale->at("range").at("max"), 10.0);
  json dump = local_json("dump");
  EXPECT_EQ(dump.at("groups")[0], (json{{"name", "default"},
                                        {"queues", {"FLOOR1-MFP", "FLOOR2-LASER", "RECEPTION",
                                                    "PRODUCTION", "PLOTTER"}}}));
  EXPECT_EQ(dump.at("queues").size(), 5u);
  EXPECT_EQ(dump.at("parameters").size(), 21u);
}

TEST(KivconfTool, SectionsAndLanguage) {
  Outcome r = local("section printroom.ini \"queues\\PLOTTER\\scale\"");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[queues\\PLOTTER\\scale]\nrange = 0.1,10\n");

  r = local("sections queuegroups.ini");
  EXPECT_EQ(r.out, "QUEUEGROUP\nabout\nSYSTEMGROUP\n");

  json de = local_json("language de");
  EXPECT_EQ(de.at("language"), "de");
  EXPECT_EQ(de.at("lines")[1], "[language]\r");
  r = local("language de");
  EXPECT_NE(r.out.find("mono = Schwarzwei\xC3\x9F\n"), std::string::npos);

  json whole = local_json("section kivconfig.cfg");
  EXPECT_TRUE(whole.at("section").is_null());
  EXPECT_EQ(whole.at("lines").size(), 7u);
}

TEST(KivconfTool, Errors) {
  struct Case {
    const char *args;
    int status;
    const char *err;  // start of standard error
  };
  const Case cases[] = {
      {"", 2, "kivconf: no command given\nusage: kivconf "},
      {"frobnicate", 2, "kivconf: unknown command 'frobnicate'\nusage: "},
      {"queues", 2, "kivconf: wrong number of arguments for 'queues'\n"},
      {"--port 70000 servers", 2, "kivconf: bad port '70000'\n"},
      {"--port", 2, "kivconf: --port needs a value\n"},
      {"--backend lpd servers", 2, "kivconf: unknown backend 'lpd'\n"},
      {"--bogus servers", 2, "kivconf: unknown option '--bogus'\n"},
      {"--timeout soon servers", 2, "kivconf: bad timeout 'soon'\n"},
      {"--timeout=-1 servers", 2, "kivconf: bad timeout '-1'\n"},
      {"--timeout 86401 servers", 2, "kivconf: bad timeout '86401'\n"},
      {"--timeout", 2, "kivconf: --timeout needs a value\n"},
      {"--backend ppd --host 127.0.0.1 --port 1 servers", 1,
       "kivconf: error 6: Error connecting to server\n"},
      {"--host 127.0.0.1 --port 1 servers", 1, "kivconf: error 6: Error connecting to server\n"},
  };
  for (const Case &c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args << "\n" << r.err;
  }
}

TEST(KivconfTool, HelpVersionVerbose) {
  Outcome r = run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: kivconf [--backend tambrix|ppd]", 0), 0u);
  EXPECT_NE(r.out.find("  queue-params QUEUE"), std::string::npos);
  r = run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("kivconf ", 0), 0u);

#if defined(_WIN32)
  GTEST_SKIP() << "--verbose: on Windows the library's messages go to the debugger output, "
                  "not to standard error";
#endif
  r = local("--verbose servers");
  EXPECT_EQ(r.status, 0);
#if !defined(_WIN32)  // Win32 messages go to the debugger only
  EXPECT_NE(r.err.find("Reading local file \""), std::string::npos) << r.err;
#endif
  EXPECT_EQ(local("servers").err, "");
}

}  // namespace
