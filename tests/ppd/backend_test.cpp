// A backend-1 handle through the C interface, on the sample installation:
// read locally (host "localhost") and from ppd-server with the files only
// on the server's side, which must give the same catalogues.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "kivconf.h"
#include "api/api_backends.h"
#include "model/handle.h"
#include "ppd/ppd_socket.h"
#include "ppd/ppd_backend.h"
#include "ppd/ppd_request.h"
#include "ppd_test_support.h"
#include "child_process.h"
#include "debug_capture.h"
#include "scripted_peer.h"
#ifndef _WIN32
#include <signal.h>
#include <sys/time.h>

#include "relay.h"
#endif

using namespace kiv;

namespace {

using ppdtest::EnvGuard;

std::vector<std::string> lines_of(const char *buffer) {
  std::vector<std::string> lines;
  for (const char *line = buffer; line && *line; line += std::strlen(line) + 1) lines.emplace_back(line);
  return lines;
}

// A section text buffer of the caller's, released with free.
std::vector<std::string> take(char *buffer) {
  std::vector<std::string> lines = lines_of(buffer);
  std::free(buffer);
  return lines;
}

std::vector<KIVServer *> servers(KIVHandle *h) {
  uint32_t count = 0;
  uint32_t rc = KIVGetServers(h, nullptr, 0, &count);  // asks for the count first
  EXPECT_EQ(rc, count ? KIV_ERR_BUFFER_TOO_SMALL : KIV_NO_ERROR);
  std::vector<KIVServer *> out(count);
  EXPECT_EQ(KIVGetServers(h, out.data(), static_cast<int32_t>(count), &count), KIV_NO_ERROR);
  return out;
}

std::vector<KIVParameter *> sys_parameters(KIVHandle *h) {
  std::vector<KIVParameter *> out(64);
  uint32_t count = 0;
  EXPECT_EQ(KIVGetSysParameters(h, out.data(), 64, &count), KIV_NO_ERROR);
  out.resize(count);
  return out;
}

uint32_t queues(KIVHandle *h, const char *group, std::vector<std::string> *names) {
  const char *array[64];
  uint32_t count = 0;
  uint32_t rc = KIVGetQueues(h, group, array, 64, &count);
  names->assign(array, array + (rc == KIV_NO_ERROR ? count : 0));
  return rc;
}

uint32_t queue_parameters(KIVHandle *h, const char *queue, std::vector<KIVParameter *> *out) {
  out->assign(64, nullptr);
  uint32_t count = 0;
  uint32_t rc = KIVGetQueueParameters(h, queue, out->data(), 64, &count);
  out->resize(rc == KIV_NO_ERROR ? count : 0);
  return rc;
}

std::string describe(const KIVParameter *p) {
  std::ostringstream s;
  s << p->name << " '" << p->displayName << "' " << KIVDecodeParamType(p->type) << ' '
    << KIVDecodeParamDataType(p->dataType) << " value=" << KIVDecodeValue(&p->value, p->dataType)
    << " range[" << p->rangeKind << "]=" << KIVDecodeRange(&p->range, p->dataType, p->rangeKind);
  return s.str();
}

const KIVParameter *find(const std::vector<KIVParameter *> &list, const char *name) {
  for (const KIVParameter *p : list)
    if (std::strcmp(p->name, name) == 0) return p;
  return nullptr;
}

// Everything a caller can read from a loaded sample handle, the handle's own
// server entry left out.
std::string snapshot(KIVHandle *h) {
  std::ostringstream s;
  std::vector<KIVServer *> all = servers(h);
  for (std::size_t i = 1; i < all.size(); ++i) s << "server " << all[i]->name << ' ' << all[i]->port << '\n';
  for (const KIVParameter *p : sys_parameters(h)) s << "parameter " << describe(p) << '\n';
  for (const char *group : {"default", "design"}) {
    std::vector<std::string> names;
    s << "group " << group << " rc=" << queues(h, group, &names) << '\n';
    for (const std::string &queue : names) {
      std::vector<KIVParameter *> params;
      s << " queue " << queue << " rc=" << queue_parameters(h, queue.c_str(), &params) << '\n';
      for (const KIVParameter *p : params) s << "  " << describe(p) << '\n';
    }
  }
  char *buffer = nullptr;
  s << "sections rc=" << KIVGetSections(h, "parameters.cfg", &buffer) << '\n';
  for (const std::string &line : take(buffer)) s << ' ' << line << '\n';
  for (const char *section : {"duplex", "s*", "nosuch"}) {
    buffer = nullptr;
    s << "section " << section << " rc=" << KIVGetSection(h, "parameters.cfg", section, &buffer) << '\n';
    for (const std::string &line : take(buffer)) s << ' ' << line << '\n';
  }
  for (const char *language : {"en", "de"}) {
    buffer = nullptr;
    s << "language " << language << " rc=" << KIVGetLanguageTable(h, language, &buffer) << '\n';
    for (const std::string &line : take(buffer)) s << ' ' << line << '\n';
  }
  return s.str();
}

class Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    ppdtest::clear_ppd_environment(env_);
    env_.unset("KPPD_USE_INCLUDE");
    // Files missing locally are asked of a server on port 1, where none listens.
    env_.set("KPPD_PORT", "1");
    use_local_files();
  }
  void TearDown() override { kppd_disconnect(); }
  void use_local_files() {
    env_.set("KELDPLOTPPD", root_ + "/config").set("KELDPLOTLIB", root_ + "/lib");
  }
  void no_local_files() { env_.unset("KELDPLOTPPD").unset("KELDPLOTLIB"); }
  std::vector<std::string> server_env() const {
    return {"KELDPLOTPPD=" + root_ + "/config", "KELDPLOTLIB=" + root_ + "/lib"};
  }
  KIVHandle *open_local(uint32_t *error) { return KIVInit("localhost", 0, KIV_BACKEND_PPD, nullptr, nullptr, error); }

  EnvGuard env_;
  std::string root_ = ppdtest::sample_root();
};

TEST_F(Backend, LocalSampleInstallation) {
  uint32_t error = 99;
  KIVHandle *h = open_local(&error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, KIV_NO_ERROR);
  EXPECT_EQ(kppd_open_socket(), -1);

  std::vector<KIVServer *> all = servers(h);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_STREQ(all[0]->name, "localhost");
  EXPECT_STREQ(all[1]->host, "printsrv1");
  EXPECT_EQ(all[1]->port, 0);
  EXPECT_STREQ(all[2]->name, "printsrv2");

  std::vector<KIVParameter *> sys = sys_parameters(h);
  struct Expected {
    const char *name;
    const char *description;
  } expected[] = {
      {"copies", "copies 'copies' JOB INTEGER value=1 range[0]=1,999"},
      {"papersize", "papersize 'paper' JOB STRING value=A4 range[1]=A4|A3|A5|Letter"},
      // from the include file
      {"stapling", "stapling 'staple' JOB STRING value=none range[1]=none|topleft|twoleft"},
      // a continuation line
      {"mediatype", "mediatype 'media' JOB STRING value=plain range[1]=plain|recycled|glossy|transparency|labels"},
      {"resolution", "resolution 'resolution' DEVICE INTEGER value=600 range[1]=300|600|1200"},
      {"location", "location 'location' QUEUE STRING value= range[3]="},
  };
  EXPECT_EQ(sys.size(), 8u);
  for (const Expected &e : expected) {
    const KIVParameter *p = find(sys, e.name);
    ASSERT_NE(p, nullptr) << e.name;
    EXPECT_EQ(describe(p), e.description);
  }

  std::vector<std::string> names;
  EXPECT_EQ(queues(h, "DEFAULT", &names), KIV_NO_ERROR);
  EXPECT_EQ(names, (std::vector<std::string>{"office_laser", "reception_color"}));

  // The customer directory's copy of the queue file wins: no A3, no stapler.
  std::vector<KIVParameter *> params;
  EXPECT_EQ(queue_parameters(h, "office_laser", &params), KIV_NO_ERROR);
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(describe(find(params, "papersize")), "papersize 'paper' JOB STRING value=A4 range[1]=A4|A5");
  EXPECT_EQ(describe(find(params, "duplex")), "duplex 'duplex' JOB STRING value=longedge range[1]=simplex|longedge");
  EXPECT_EQ(describe(find(params, "location")),
            "location 'location' QUEUE STRING value=Copy room, second floor range[3]=");

  EXPECT_EQ(queues(h, "design", &names), KIV_NO_ERROR);
  EXPECT_EQ(names, (std::vector<std::string>{"plotter_a0", "office_laser"}));
  EXPECT_EQ(queue_parameters(h, "plotter_a0", &params), KIV_NO_ERROR);
  EXPECT_EQ(describe(find(params, "scale")),
            "scale 'scale' JOB FLOAT value=1.000000 range[1]=0.500000|1.000000|2.000000");

  char *buffer = nullptr;
  EXPECT_EQ(KIVGetLanguageTable(h, "de", &buffer), KIV_NO_ERROR);
  std::vector<std::string> table = take(buffer);
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.front(), "[Parameters]");
  EXPECT_NE(std::find(table.begin(), table.end(), "resolution=Auflösung (dpi)"), table.end());

  buffer = nullptr;
  EXPECT_EQ(KIVGetSection(h, "servers.cfg", "hosts", &buffer), KIV_NO_ERROR);
  EXPECT_EQ(take(buffer), (std::vector<std::string>{"printsrv1=main server, ground floor",
                                                     "printsrv2=standby server, first floor"}));
  EXPECT_EQ(KIVClose(h), KIV_NO_ERROR);
}

TEST_F(Backend, ParameterAndQueueFileRules) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ppd-backend-rules-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "servers.cfg") << "[Other]\nnot=1\n[Hosts]\nalpha=1\nbeta = 2\nLOCALHOST=3\n";
  std::ofstream(dir / "parameters.cfg") << "stray=before any section\n"
                                           "[copies]\ndatatype=integer\ndefault=1\n"
                                           "[paper]\nNAME=Paper Size\ncolour=ignored\n"
                                           "[tray]\ntype=device\n";
  std::ofstream(dir / "plotgrp.default") << "[q]\n[q]\n";
  std::ofstream(dir / "q") << "[ignored header]\npaper@size = A4 A3   @A5\ntray = A4 A3 @A5\nnobody = 1\n";
  const std::string d = dir.string();
  uint32_t error = 99;
  KIVHandle *h = KIVInit("localhost", 0, KIV_BACKEND_PPD, d.c_str(), nullptr, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, KIV_NO_ERROR);

  std::vector<std::string> names;
  for (const KIVServer *server : servers(h)) names.push_back(std::string(server->name) + ":" + std::to_string(server->port));
  EXPECT_EQ(names, (std::vector<std::string>{"localhost:0", "alpha:0", "beta:0"}));

  std::vector<KIVParameter *> sys = sys_parameters(h);
  ASSERT_EQ(sys.size(), 3u);
  EXPECT_EQ(describe(sys[0]), "copies 'copies' JOB INTEGER value=1 range[3]=");
  EXPECT_EQ(describe(sys[1]), "paper 'Paper Size' JOB STRING value= range[3]=");
  EXPECT_EQ(describe(sys[2]), "tray 'tray' DEVICE STRING value= range[3]=");

  EXPECT_EQ(queues(h, "default", &names), KIV_NO_ERROR);
  EXPECT_EQ(names, (std::vector<std::string>{"q", "q"}));  // listed as often as named
  std::vector<KIVParameter *> params;
  EXPECT_EQ(queue_parameters(h, "q", &params), KIV_NO_ERROR);
  ASSERT_EQ(params.size(), 2u);
  // A job parameter's choices: "@" marks the default, blanks separate.
  EXPECT_EQ(describe(params[0]), "paper 'Paper Size' JOB STRING value=A5 range[1]=A4|A3|A5");
  EXPECT_EQ(describe(params[1]), "tray 'tray' DEVICE STRING value=A4 A3 @A5 range[3]=");
  KIVClose(h);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Names and texts longer than the fixed sizes of a parameter definition
// (79 and 1023 characters) are kept whole rather than cut, up to what one
// line of a PPD file can hold.
TEST_F(Backend, LongParameterNamesAndTextsAreKeptWhole) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ppd-backend-long-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string name(100, 'n');
  const std::string display(120, 'd');
  const std::string value(1500, 'v');
  const std::string range = std::string(1200, 'r') + "|s";
  std::ofstream(dir / "servers.cfg") << "[Hosts]\n";
  std::ofstream(dir / "parameters.cfg") << "[" << name << "]\nname=" << display << "\ndefault=" << value
                                        << "\nrange=" << range << "\n";
  std::ofstream(dir / "plotgrp.default") << "";
  const std::string d = dir.string();
  uint32_t error = 99;
  KIVHandle *h = KIVInit("localhost", 0, KIV_BACKEND_PPD, d.c_str(), nullptr, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, KIV_NO_ERROR);
  std::vector<KIVParameter *> sys = sys_parameters(h);
  ASSERT_EQ(sys.size(), 1u);
  EXPECT_EQ(sys[0]->name, name);
  EXPECT_EQ(sys[0]->displayName, display);
  ASSERT_EQ(sys[0]->value.unset, 0u);
  EXPECT_EQ(sys[0]->value.v.s, value);
  ASSERT_EQ(sys[0]->rangeKind, KIV_RANGE_LIST);
  EXPECT_EQ(KIVDecodeRange(&sys[0]->range, sys[0]->dataType, sys[0]->rangeKind), range);
  KIVClose(h);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(Backend, GroupWithoutAFileIsKnownAfterTheFirstAsk) {
  // The file is missing here and on the server, which says so.
  ppdtest::ServerProcess server(root_, server_env());
  ASSERT_TRUE(server.running());
  uint32_t error = 99;
  KIVHandle *h = KIVInit("localhost", server.port(), KIV_BACKEND_PPD, nullptr, nullptr, &error);
  ASSERT_NE(h, nullptr);
  std::vector<std::string> names;
  EXPECT_EQ(queues(h, "nosuch", &names), KIV_ERR_NO_GROUP);
  EXPECT_EQ(queues(h, "nosuch", &names), KIV_NO_ERROR);
  EXPECT_TRUE(names.empty());
  // "plotgrp.<name>" would not be a file name any more.
  std::string long_group(248, 'g');
  EXPECT_EQ(queues(h, long_group.c_str(), &names), KIV_ERR_NO_GROUP);
  KIVClose(h);
  EXPECT_EQ(server.stop(), 0);
}

// Only a missing group file leaves the group known and empty; a server out of
// reach is reported as such, with where and why in the handle's output,
// leaves nothing behind, and asking again once it answers reads the group.
TEST_F(Backend, GroupThatCouldNotBeReadIsReadAgainLater) {
  auto server = std::make_unique<ppdtest::ServerProcess>(root_, server_env());
  ASSERT_TRUE(server->running());
  no_local_files();
  uint32_t error = 99;
  KIVHandle *h = KIVInit("127.0.0.1", server->port(), KIV_BACKEND_PPD, nullptr, nullptr, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(server->stop(), 0);

  std::vector<std::string> names;
  const std::string port = std::to_string(server->port());
  kivtest::DebugCapture debug;
  testing::internal::CaptureStderr();
  // Asked again, the group is not taken for an empty one.
  for (int ask = 0; ask < 2; ++ask) {
    EXPECT_EQ(queues(h, "design", &names), KIV_ERR_CONNECT) << "ask " << ask;
    EXPECT_TRUE(names.empty());
  }
  testing::internal::GetCapturedStderr();
  if (kivtest::DebugCapture::complete()) {
    EXPECT_NE(debug.text().find("Error reading \"plotgrp.design\" from the PPD server 127.0.0.1 port " + port +
                                ": connect: "),
              std::string::npos)
        << debug.text();
  }
  server = std::make_unique<ppdtest::ServerProcess>(root_, server_env());
  ASSERT_TRUE(server->running());
  env_.set("KPPD_PORT", std::to_string(server->port()));
  EXPECT_EQ(queues(h, "design", &names), KIV_NO_ERROR);
  EXPECT_FALSE(names.empty());
  KIVClose(h);
  EXPECT_EQ(server->stop(), 0);
}

// A failed request hands out no buffer, whatever text came with the failure:
// a "No such key" answer with its line, or the lines that fitted before the
// text could not grow.
TEST_F(Backend, FailuresHandOutNoBuffer) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kiv_ppd_partial_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream big(dir / "big.cfg");
    big << "[s]\n";
    for (int i = 0; i < 200; ++i) big << "k" << i << "=" << std::string(40, 'v') << "\n";
  }
  uint32_t error = 99;
  KIVHandle *h = KIVInit("localhost", 0, KIV_BACKEND_PPD, dir.string().c_str(), nullptr, &error);
  ASSERT_NE(h, nullptr);

  kivtest::ScriptedPeer peer;
  env_.set("KPPD_PORT", peer.port_text());
  peer.accept()
      .expect(kivtest::text(ppdtest::frame({"GETKEY", dir.string(), "missing.cfg", "#NUL#", "#NUL#", "#NUL#"})))
      .send(kivtest::text(ppdtest::frame({"3", "dflt", "#END#"})))
      .expect(kivtest::text(ppdtest::frame({"CLOSE"})));
  peer.start();
  char *buffer = nullptr;
  EXPECT_EQ(KIVGetSections(h, "missing.cfg", &buffer), KIV_ERR_GENERIC);
  EXPECT_EQ(buffer, nullptr);
  std::vector<std::string> problems = peer.finish();
  EXPECT_TRUE(problems.empty()) << problems.front();

  kiv_alloc_fail_at(2, false);  // the first growth of the text
  EXPECT_EQ(KIVGetSection(h, "big.cfg", "s", &buffer), KIV_ERR_MEMORY);
  kiv_alloc_fail_at(0, false);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(KIVGetSection(h, "big.cfg", "s", &buffer), KIV_NO_ERROR);
  EXPECT_EQ(take(buffer).size(), 200u);
  KIVClose(h);
  std::filesystem::remove_all(dir);
}

// "kivconfig.<language>" must fit 256 bytes: 245 characters of language do,
// 246 are refused rather than cut into the name of another file.
TEST_F(Backend, LanguageNameThatDoesNotFitIsRefused) {
  uint32_t error = 99;
  KIVHandle *h = open_local(&error);
  ASSERT_NE(h, nullptr);
  char *buffer = reinterpret_cast<char *>(1);
  EXPECT_EQ(KIVGetLanguageTable(h, std::string(246, 'l').c_str(), &buffer), KIV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(buffer, nullptr);
  // The longest name that fits is looked for: locally, then on the server.
  testing::internal::CaptureStderr();
  EXPECT_EQ(KIVGetLanguageTable(h, std::string(245, 'l').c_str(), &buffer), KIV_ERR_CONNECT);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(buffer, nullptr);
  KIVClose(h);
}

TEST_F(Backend, InitialisationFailures) {
  uint32_t error = 0;
  EXPECT_EQ(KIVInit("", 0, KIV_BACKEND_PPD, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, KIV_ERR_CONNECT);

  testing::internal::CaptureStderr();
  EXPECT_EQ(KIVInit("127.0.0.1", 0, KIV_BACKEND_PPD, nullptr, nullptr, &error), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, KIV_ERR_CONNECT);

  // An empty host is taken from the setting.
  env_.set("KELDPPDHOST", "LocalHost");
  KIVHandle *h = KIVInit("", 0, KIV_BACKEND_PPD, nullptr, nullptr, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, KIV_NO_ERROR);
  EXPECT_STREQ(servers(h)[0]->name, "LocalHost");
  KIVClose(h);

  // Loading failures leave the handle, with the code of the last failing
  // step: the server that had to be asked is out of reach.
  no_local_files();
  testing::internal::CaptureStderr();
  h = open_local(&error);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, KIV_ERR_CONNECT);
  EXPECT_EQ(servers(h).size(), 1u);
  EXPECT_TRUE(sys_parameters(h).empty());
  KIVClose(h);
}

TEST_F(Backend, PortOfTheHandleIsSetForTheProcess) {
  uint32_t error = 0;
  KIVHandle *h = KIVInit("localhost", 4000, KIV_BACKEND_PPD, nullptr, nullptr, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(std::getenv("KPPD_PORT"), "4000");
  EXPECT_EQ(servers(h)[0]->port, 4000);
  KIVClose(h);
}

// A result line too long for one reply frame reads locally, but no server
// can send it: that file fails with 1 and says why; the other files of the
// load keep their data.
TEST_F(Backend, ALineNoReplyCanCarryFailsOnlyItsFile) {
  // The server is a Linux program also under Wine: the copy lies where both
  // can name it.
  const std::string server_root = "/tmp/kiv_ppd_long_line_" + std::to_string(getpid());
#ifdef _WIN32
  const std::filesystem::path root = kivtest::wine_path(server_root);
#else
  const std::filesystem::path root = server_root;
#endif
  std::filesystem::remove_all(root);
  std::filesystem::copy(root_, root, std::filesystem::copy_options::recursive);
  std::string range;
  for (int i = 0; i < 1000; ++i) {
    if (i) range += '|';
    range += std::to_string(1000 + i);
  }
  ASSERT_GT(range.size(), 4096u);
  std::ofstream(root / "config" / "parameters.cfg", std::ios::app) << "\n[tray]\nrange = " << range << "\n";

  uint32_t error = 99;
  env_.set("KELDPLOTPPD", (root / "config").string()).set("KELDPLOTLIB", (root / "lib").string());
  KIVHandle *local = open_local(&error);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(error, KIV_NO_ERROR);
  EXPECT_EQ(sys_parameters(local).size(), 9u);
  KIVClose(local);

  ppdtest::ServerProcess server(server_root, {"KELDPLOTPPD=" + server_root + "/config", "KELDPLOTLIB=" + server_root + "/lib"});
  ASSERT_TRUE(server.running());
  no_local_files();
  kivtest::DebugCapture debug;
  KIVHandle *h = KIVInit("127.0.0.1", server.port(), KIV_BACKEND_PPD, nullptr, nullptr, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, KIV_ERR_GENERIC);
  EXPECT_TRUE(sys_parameters(h).empty());
  EXPECT_EQ(servers(h).size(), 3u);
  std::vector<std::string> names;
  EXPECT_EQ(queues(h, "default", &names), KIV_NO_ERROR);
  EXPECT_FALSE(names.empty());
  if (kivtest::DebugCapture::complete()) {
    EXPECT_NE(debug.text().find("Error reading \"parameters.cfg\": a line longer than 4087 bytes does not fit one "
                                "PPD reply"),
              std::string::npos)
        << debug.text();
  }
  KIVClose(h);
  EXPECT_EQ(server.stop(), 0);
  std::filesystem::remove_all(root);
}

#ifndef _WIN32
void count_alarm(int) {}

// A process with an interval timer (SA_RESTART) gets signals while it waits
// for replies a millisecond away: every load is whole.
TEST_F(Backend, ASignalNeverEndsAReceive) {
  uint32_t error = 99;
  KIVHandle *local = open_local(&error);
  ASSERT_NE(local, nullptr);
  const std::string expected = snapshot(local);
  KIVClose(local);

  ppdtest::ServerProcess server(root_, server_env());
  ASSERT_TRUE(server.running());
  kivtest::Relay relay(server.port());
  relay.set_delay_us(1000);
  no_local_files();
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = count_alarm;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, &previous);
  itimerval timer{{0, 500}, {0, 500}};
  setitimer(ITIMER_REAL, &timer, nullptr);
  for (int i = 0; i < 3; ++i) {
    KIVHandle *h = KIVInit("127.0.0.1", relay.port(), KIV_BACKEND_PPD, nullptr, nullptr, &error);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(error, KIV_NO_ERROR);
    EXPECT_EQ(snapshot(h), expected);
    KIVClose(h);
  }
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(server.stop(), 0);
}
#endif

#ifndef _WIN32
// A handle of a server: the group's queue files come with its queues, over
// one connection; asking for their parameters then asks nothing.
TEST_F(Backend, AGroupComesWithItsQueueFilesOverOneConnection) {
  ppdtest::ServerProcess server(root_, server_env());
  ASSERT_TRUE(server.running());
  for (const char *window : {static_cast<const char *>(nullptr), "8"}) {
    SCOPED_TRACE(window ? window : "one at a time");
    if (window)
      env_.set("KPPD_PIPELINE", window);
    else
      env_.unset("KPPD_PIPELINE");
    kivtest::Relay relay(server.port());
    uint32_t error = 99;
    env_.set("KELDPLOTLIB", "/nonexistent");  // the queue files are the server's
    KIVHandle *h = KIVInit("127.0.0.1", relay.port(), KIV_BACKEND_PPD, nullptr, nullptr, &error);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(relay.connections_settled(), 1) << "the opening";
    std::vector<std::string> names;
    EXPECT_EQ(queues(h, "design", &names), KIV_NO_ERROR);
    EXPECT_EQ(names, (std::vector<std::string>{"plotter_a0", "office_laser"}));
    EXPECT_EQ(relay.connections_settled(), 2) << "the group and its two queue files";
    std::vector<KIVParameter *> params;
    EXPECT_EQ(queue_parameters(h, "plotter_a0", &params), KIV_NO_ERROR);
    EXPECT_EQ(params.size(), 4u);
    EXPECT_EQ(queue_parameters(h, "office_laser", &params), KIV_NO_ERROR);
    EXPECT_FALSE(params.empty());
    EXPECT_EQ(relay.connections_settled(), 2) << "the parameters were there";
    KIVClose(h);
    use_local_files();
  }
  env_.unset("KPPD_PIPELINE");
  EXPECT_EQ(server.stop(), 0);
}
#endif

// Requests sent ahead: the server sees them before the first reply goes;
// replies are matched to them in order, one with a failing code is an
// answer; a connection that breaks midway has the rest asked again, one at
// a time, on a new one.
TEST_F(Backend, QueueFilesAskedAheadAreMatchedInOrderAndTheRestAskedAgainAfterABreak) {
  env_.set("KPPD_PIPELINE", "4");
  env_.set("KELDPLOTLIB", "/nonexistent");
  const std::string q1 = ppdtest::frame({"GETSECTION", "#NUL#", "plotter_a0", "#NUL#"});
  const std::string q2 = ppdtest::frame({"GETSECTION", "#NUL#", "office_laser", "#NUL#"});
  const std::string close = ppdtest::frame({"CLOSE"});
  kivtest::ScriptedPeer peer;
  peer.accept().expect(kivtest::text(close)).expect_close();  // the opening reads local files only
  // Both requests come before any reply: a client that waited would stall here.
  peer.accept().expect(kivtest::text(q1)).expect(kivtest::text(q2));
  peer.send(kivtest::text(ppdtest::frame({"0", "paper=A0 @A1", "#END#"}))).close();
  peer.accept().expect(kivtest::text(q2)).send(kivtest::text(ppdtest::frame({"1"})));
  peer.expect(kivtest::text(close)).expect_close();
  peer.start();
  uint32_t error = 99;
  KIVHandle *h = KIVInit("127.0.0.1", peer.port(), KIV_BACKEND_PPD, nullptr, nullptr, &error);
  ASSERT_NE(h, nullptr);
  std::vector<std::string> names;
  testing::internal::CaptureStderr();
  EXPECT_EQ(queues(h, "design", &names), KIV_NO_ERROR);
  testing::internal::GetCapturedStderr();
  for (const std::string &p : peer.finish()) ADD_FAILURE() << p;
  EXPECT_EQ(peer.connections(), 3);
  std::vector<KIVParameter *> params;
  EXPECT_EQ(queue_parameters(h, "plotter_a0", &params), KIV_NO_ERROR);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_STREQ(KIVDecodeValue(&params[0]->value, params[0]->dataType), "A1");
  KIVClose(h);
  env_.unset("KPPD_PIPELINE");
}

// A server that closes the connection after every reply: each further
// request opens one again, and every file arrives.
TEST_F(Backend, AgainstAServerThatClosesAfterEachReplyEachRequestConnectsAgain) {
  env_.set("KELDPLOTLIB", "/nonexistent");
  const std::string close = ppdtest::frame({"CLOSE"});
  kivtest::ScriptedPeer peer;
  peer.accept().expect(kivtest::text(close)).expect_close();
  for (const char *queue : {"plotter_a0", "office_laser"}) {
    peer.accept().expect(kivtest::text(ppdtest::frame({"GETSECTION", "#NUL#", queue, "#NUL#"})));
    peer.send(kivtest::text(ppdtest::frame({"0", "paper=A4 @A3", "#END#"}))).close();
  }
  peer.start();
  uint32_t error = 99;
  KIVHandle *h = KIVInit("127.0.0.1", peer.port(), KIV_BACKEND_PPD, nullptr, nullptr, &error);
  ASSERT_NE(h, nullptr);
  std::vector<std::string> names;
  testing::internal::CaptureStderr();
  EXPECT_EQ(queues(h, "design", &names), KIV_NO_ERROR);
  testing::internal::GetCapturedStderr();
  for (const std::string &p : peer.finish()) ADD_FAILURE() << p;
  std::vector<KIVParameter *> params;
  for (const char *queue : {"plotter_a0", "office_laser"}) {
    EXPECT_EQ(queue_parameters(h, queue, &params), KIV_NO_ERROR) << queue;
    EXPECT_EQ(params.size(), 1u) << queue;
  }
  KIVClose(h);
}

TEST_F(Backend, LocalDirectoryIsTheDirectoryOfEveryRequest) {
  no_local_files();
  uint32_t error = 0;
  std::string dir = root_ + "/config";
  KIVHandle *h = KIVInit("localhost", 0, KIV_BACKEND_PPD, dir.c_str(), nullptr, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, KIV_NO_ERROR);
  EXPECT_EQ(servers(h).size(), 3u);
  EXPECT_EQ(sys_parameters(h).size(), 8u);
  KIVClose(h);
}

TEST_F(Backend, ServerGivesTheSameCatalogues) {
  uint32_t error = 99;
  KIVHandle *local = open_local(&error);
  ASSERT_NE(local, nullptr);
  std::string expected = snapshot(local);
  KIVClose(local);

  ppdtest::ServerProcess server(root_, server_env());
  ASSERT_TRUE(server.running());
  no_local_files();
  KIVHandle *h = KIVInit("127.0.0.1", server.port(), KIV_BACKEND_PPD, nullptr, nullptr, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, KIV_NO_ERROR);
  EXPECT_EQ(kppd_open_socket(), -1);  // disconnected again before KIVInit returned
  EXPECT_EQ(servers(h)[0]->port, server.port());
  EXPECT_EQ(snapshot(h), expected);
  EXPECT_NE(expected.find("queue office_laser rc=0"), std::string::npos) << expected;

  // A queue no file defines: the server's "no such file".
  std::vector<KIVParameter *> params;
  EXPECT_EQ(queue_parameters(h, "nowhere", &params), KIV_ERR_NO_FILE);
  KIVClose(h);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_NE(server.log().find("GETSECTION dir=- file=parameters.cfg section=- -> 0"), std::string::npos)
      << server.log();
}

// A server or parameter that could not be entered is reported even when a
// later one of the same file was entered: the failure is not hidden by the
// last add's success.
TEST_F(Backend, AnEntryLostToMemoryIsReportedAfterLaterSuccesses) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ppd-backend-lost-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "servers.cfg") << "[Hosts]\nalpha=1\nbeta=2\n";
  std::ofstream(dir / "parameters.cfg") << "[copies]\ndefault=1\n[paper]\ndefault=A4\n";
  const std::string d = dir.string();
  auto entered_servers = [](KIVHandle *h) { return h->servers.count; };
  auto entered_parameters = [](KIVHandle *h) { return h->sysParameters.count; };
  const std::pair<uint32_t (*)(KIVHandle *, ppd_operation *), int32_t (*)(KIVHandle *)> loads[] = {
      {ppd_backend_load_servers, entered_servers}, {ppd_backend_load_parameters, entered_parameters}};
  for (const auto &[load, entered] : loads) {
    for (long n = 1;; ++n) {
      KIVHandle *h = KIVCreateHandle(nullptr);
      ASSERT_NE(h, nullptr);
      h->backend = KIVBackendOf(KIV_BACKEND_PPD);
      h->localDir = kiv_strdup(d.c_str());  // no current server: local files only
      ASSERT_NE(h->localDir, nullptr);
      kiv_alloc_fail_at(n, false);
      uint32_t rc = load(h, nullptr);
      kiv_alloc_fail_at(0, false);
      int32_t count = entered(h);
      KIVClose(h);
      SCOPED_TRACE(n);
      if (count == 2) {
        EXPECT_EQ(rc, KIV_NO_ERROR);
        break;
      }
      EXPECT_EQ(rc, KIV_ERR_MEMORY);
      ASSERT_LT(n, 100);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(Backend, RunningOutOfMemoryAnywhereIsReported) {
  auto load = [this](uint32_t *error) {
    KIVHandle *h = open_local(error);
    if (!h) return;
    std::vector<KIVParameter *> params;
    // A queue that cannot even be entered is "no such queue".
    uint32_t rc = queue_parameters(h, "office_laser", &params);
    EXPECT_TRUE(rc == KIV_NO_ERROR || rc == KIV_ERR_MEMORY || rc == KIV_ERR_NO_QUEUE) << rc;
    char *buffer = nullptr;
    rc = KIVGetLanguageTable(h, "en", &buffer);
    EXPECT_TRUE(rc == KIV_NO_ERROR || rc == KIV_ERR_MEMORY) << rc;
    std::free(buffer);
    KIVClose(h);
  };
  kiv_alloc_reset_count();
  uint32_t error = 0;
  load(&error);
  const long allocations = kiv_alloc_count();
  ASSERT_GT(allocations, 10);
  for (long n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    kiv_alloc_fail_at(n, true);
    error = 0;
    testing::internal::CaptureStderr();
    load(&error);
    testing::internal::GetCapturedStderr();
    kiv_alloc_fail_at(0, false);
    EXPECT_TRUE(error == KIV_NO_ERROR || error == KIV_ERR_MEMORY || error == KIV_ERR_NO_GROUP) << error;
  }
}

TEST_F(Backend, LocalhostAsksAServerOnThisMachineForEachMissingFile) {
  // The queue files are only on the server's side.
  ppdtest::ServerProcess server(root_, {"KELDPLOTLIB=" + root_ + "/lib"});
  ASSERT_TRUE(server.running());
  env_.unset("KELDPLOTLIB");
  uint32_t error = 99;
  KIVHandle *h = KIVInit("LOCALHOST", server.port(), KIV_BACKEND_PPD, nullptr, nullptr, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, KIV_NO_ERROR);
  EXPECT_EQ(KIVConnect(h), KIV_NO_ERROR);
  EXPECT_EQ(kppd_open_socket(), -1);  // no connection for this machine

  std::vector<KIVParameter *> params;
  EXPECT_EQ(queue_parameters(h, "office_laser", &params), KIV_NO_ERROR);
  EXPECT_EQ(params.size(), 4u);
  EXPECT_EQ(queue_parameters(h, "plotter_a0", &params), KIV_NO_ERROR);
  EXPECT_EQ(params.size(), 4u);
  EXPECT_EQ(kppd_open_socket(), -1);
  KIVClose(h);

  EXPECT_EQ(server.stop(), 0);
  std::string log = server.log();
  std::size_t closes = 0;
  for (std::size_t at = log.find(" CLOSE\n"); at != std::string::npos; at = log.find(" CLOSE\n", at + 1)) ++closes;
  EXPECT_EQ(closes, 2u) << log;  // one connection per file
  EXPECT_EQ(log.find("parameters.cfg"), std::string::npos) << log;
}

TEST_F(Backend, ConnectKeepsOneConnectionUntilDisconnect) {
  ppdtest::ServerProcess server(root_, server_env());
  ASSERT_TRUE(server.running());
  no_local_files();
  uint32_t error = 99;
  KIVHandle *h = KIVInit("127.0.0.1", server.port(), KIV_BACKEND_PPD, nullptr, nullptr, &error);
  ASSERT_NE(h, nullptr);

  EXPECT_EQ(KIVConnect(h), KIV_NO_ERROR);
  int sock = kppd_open_socket();
  EXPECT_GE(sock, 0);
  std::vector<std::string> names;
  EXPECT_EQ(queues(h, "design", &names), KIV_NO_ERROR);
  std::vector<KIVParameter *> params;
  EXPECT_EQ(queue_parameters(h, "plotter_a0", &params), KIV_NO_ERROR);
  EXPECT_EQ(kppd_open_socket(), sock);
  EXPECT_EQ(KIVDisconnect(h), KIV_NO_ERROR);
  EXPECT_EQ(kppd_open_socket(), -1);

  EXPECT_EQ(server.stop(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(KIVConnect(h), KIV_ERR_CONNECT);
  char *buffer = nullptr;
  EXPECT_EQ(KIVGetSection(h, "servers.cfg", "Hosts", &buffer), KIV_ERR_CONNECT);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(buffer, nullptr);
  KIVClose(h);
}

}  // namespace
