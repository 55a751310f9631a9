// The kivconf program run as a process on the sample installation: what it
// prints, in both forms, and how it takes its arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "server_process.h"
#include "tool_runner.h"
#include "width.h"

namespace {

namespace fs = std::filesystem;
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

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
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

TEST(KivconfTool, GroupsQueuesAndQueueParameters) {
  Outcome r = local("groups");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "default\nOffice\nPrintRoom\n");
  r = local("queues Office");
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
  plotter.erase("format");
  EXPECT_EQ(*find_named(dump.at("queues"), "PLOTTER"), plotter);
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

// Programs read the documents by their shape, which the format names.
TEST(KivconfTool, EveryJsonDocumentCarriesItsFormat) {
  for (const char *command : {"servers", "params", "groups", "queues Office", "queue-params PLOTTER",
                              "section office.ini", "sections office.ini", "language en", "dump", "check"}) {
    Outcome r = local(std::string("--json ") + command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    json document = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << command << "\n" << r.out;
    EXPECT_EQ(document.value("format", 0), 1) << command;
  }
}

// Bad arguments: exit 2, the reason and the usage on standard error, and with
// --json the reason as a document.
TEST(KivconfTool, BadArguments) {
  struct Case {
    const char *args;
    const char *error;
  };
  const Case cases[] = {
      {"", "no command given"},
      {"frobnicate", "unknown command 'frobnicate'"},
      {"dupm", "unknown command 'dupm' (did you mean 'dump'?)"},
      {"queue-param PLOTTER", "unknown command 'queue-param' (did you mean 'queue-params'?)"},
      {"help dupm", "unknown command 'dupm' (did you mean 'dump'?)"},
      {"queues", "wrong number of arguments for 'queues'"},
      {"help dump servers", "wrong number of arguments for 'help'"},
      {"--port 70000 servers", "bad port '70000'"},
      {"--port", "--port needs a value"},
      {"--backend lpd servers", "unknown backend 'lpd'"},
      {"--bogus servers", "unknown option '--bogus'"},
      {"--jsno servers", "unknown option '--jsno' (did you mean '--json'?)"},
      {"--timeout soon servers", "bad timeout 'soon'"},
      {"--timeout=-1 servers", "bad timeout '-1'"},
      {"--timeout 86401 servers", "bad timeout '86401'"},
      {"--timeout", "--timeout needs a value"},
      {"--local= servers", "--local needs a path"},
      {"--host printsrv:http servers", "bad host 'printsrv:http' (HOST or HOST:PORT)"},
      {"--host :4711 servers", "bad host ':4711' (HOST or HOST:PORT)"},
      {"--host printsrv:4711 --port 4712 servers", "--host names port 4711, --port 4712"},
  };
  for (const Case &c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err.rfind("kivconf: " + std::string(c.error) + "\nusage: kivconf ", 0), 0u) << c.args << "\n" << r.err;
    r = run(std::string("--json ") + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    json document = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << c.args << "\n" << r.out;
    EXPECT_EQ(document.at("format"), 1);
    EXPECT_EQ(document.at("error").at("text"), c.error) << c.args;
    EXPECT_TRUE(document.at("error").at("code").is_null()) << c.args;
    EXPECT_EQ(document.at("error").at("step"), "arguments") << c.args;
  }
}

TEST(KivconfTool, HelpOfTheToolAndOfEachCommand) {
  const Outcome general = run("--help");
  EXPECT_EQ(general.status, 0);
  EXPECT_EQ(general.out.rfind("usage: kivconf [--backend tambrix|ppd]", 0), 0u);
  for (const char *expected : {"  queue-params QUEUE", "  --verbose, -v ", "  --no-header ", "  --strict "})
    EXPECT_NE(general.out.find(expected), std::string::npos) << expected;
  EXPECT_EQ(run("help").out, general.out);
  for (const char *args : {"help dump", "dump --help", "dump -h", "--local x.cfg dump --help"}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out.rfind("usage: kivconf [OPTIONS] dump\n\nservers, system parameters", 0), 0u) << args << "\n" << r.out;
  }
  EXPECT_NE(run("check --help").out.find("--strict"), std::string::npos);
  Outcome version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("kivconf ", 0), 0u);
}

TEST(KivconfTool, VerboseShowsTheLibrarysSteps) {
#if defined(_WIN32)
  GTEST_SKIP() << "on Windows the library's messages go to the debugger output, not to standard error";
#else
  Outcome r = local("--verbose servers");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Reading local file \""), std::string::npos) << r.err;
  EXPECT_EQ(local("servers").err, "");
#endif
}

// A small installation of the tool's own, removed with the object.
class Installation {
 public:
  explicit Installation(const std::string &name)
      : dir_(fs::temp_directory_path() / fs::path("kivconf-" + name + "-").concat(std::to_string(kiv::plat::process_id()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write("kivconfig.cfg", "[systems]\n");
    write("queuegroups.ini", "");
  }
  ~Installation() { fs::remove_all(dir_); }
  void write(const std::string &name, const std::string &text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string local() const { return "--local \"" + (dir_ / "kivconfig.cfg").string() + "\" "; }

 private:
  fs::path dir_;
};

// Display names of other scripts stand as wide on screen as they are read,
// not as many bytes as they take.
TEST(KivconfTool, TablesPadByDisplayWidth) {
  Installation inst("widths");
  inst.write("parameters.ini",
             "[parameters\\size]\nname = Gr\xC3\xB6\xC3\x9F" "e\n"  // Größe
             "[parameters\\paper]\nname = \xE7\x94\xA8\xE7\xB4\x99\n"  // two wide characters
             "[parameters\\accent]\nname = e\xCC\x81te\n"              // a combining mark
             "[parameters\\plain]\nname = Plain name\n");
  Outcome r = run(inst.local() + "params");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  auto type_column = [](const std::string &line) { return display_width(line.substr(0, line.find("JOB"))); };
  const std::size_t head = display_width(lines[0].substr(0, lines[0].find("TYPE")));
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(type_column(lines[i]), head) << lines[i];
}

TEST(KivconfTool, DisplayWidthOfText) {
  struct Case {
    const char *text;
    std::size_t width;
  } cases[] = {
      {"", 0},
      {"plain", 5},
      {"Gr\xC3\xB6\xC3\x9F" "e", 5},
      {"\xE7\x94\xA8\xE7\xB4\x99", 4},
      {"e\xCC\x81", 1},
      {"\xF0\x9F\x96\xA8", 2},  // a printer pictograph
      {"\xFF\xFE", 2},          // not UTF-8: a column a byte
      {"\xE7\x94", 2},          // cut short
  };
  for (const Case &c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

// For scripts: rows of cells between tabs, no headings, no padding.
TEST(KivconfTool, NoHeaderGivesTabSeparatedRows) {
  Outcome r = local("--no-header servers");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("localhost:4711\tlocalhost\t4711\n", 0), 0u) << r.out;
  EXPECT_EQ(lines_of(r.out).size(), 3u);
  r = local("--no-header queue-params PLOTTER");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("scale\tScaling factor\tJOB\tFLOAT\t0.500000\tmin,max\t0.100000,10.000000\n"), std::string::npos)
      << r.out;
  r = local("--no-header dump");
  ASSERT_EQ(r.status, 0) << r.err;
  // Each kind of row: its cells, and how many there are.
  std::map<std::string, std::pair<long, int>> rows = {
      {"server", {4, 0}}, {"parameter", {8, 0}}, {"group", {3, 0}}, {"queue-parameter", {9, 0}}};
  for (const std::string &line : lines_of(r.out)) {
    auto kind = rows.find(line.substr(0, line.find('\t')));
    ASSERT_NE(kind, rows.end()) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t') + 1, kind->second.first) << line;
    ++kind->second.second;
  }
  EXPECT_EQ(rows["server"].second, 3);
  EXPECT_EQ(rows["parameter"].second, 21);
  EXPECT_EQ(rows["group"].second, 10);  // default's five, Office's three, PrintRoom's two
  EXPECT_GT(rows["queue-parameter"].second, 20);
  EXPECT_NE(r.out.find("group\tPrintRoom\tPLOTTER\n"), std::string::npos) << r.out;
}

// A bare file name is the installation's file of that name, from the local
// directory or from the server; a name with its directory goes as written.
TEST(KivconfTool, FileNamesAreTheSameLocallyAndFromTheServer) {
  tooltest::ServerRoot root(KIV_SOURCE_DIR "/examples/tambrix", "names");
  e2e::ServerProcess server;
  std::string error;
  ASSERT_TRUE(server.start({"--root", root.path()}, root.path() + "/server.log", &error)) << error;
  const std::string remote = "--host 127.0.0.1:" + std::to_string(server.ptel_port()) + " ";
  for (const char *args : {"section office.ini", "section office.ini \"queues\\RECEPTION\"", "sections printroom.ini",
                           "sections kivconfig.cfg", "section kivconfig.cfg systems"}) {
    Outcome here = local(args), there = run(remote + args);
    EXPECT_EQ(here.status, 0) << args << "\n" << here.err;
    EXPECT_EQ(there.status, 0) << args << "\n" << there.err;
    EXPECT_EQ(there.out, here.out) << args;
    EXPECT_NE(here.out, "") << args;
  }
  Outcome full = run(remote + "section %TBXDATA%/kivconfig/cache/tambrix/office.ini");
  EXPECT_EQ(full.out, local("section office.ini").out);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
