// Running out of memory anywhere: each operation is run once to count its
// allocations, then again for every N up to that count with the Nth failing
// (once, and from N on). Every run must end with a code the operation may
// give for a failed allocation, or with the full result where a failure is
// survived; a failure once must leave the handle whole, so that the same call
// then gives the full result. Leaks show in the sanitizer build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "kivconf.h"
#include "ppd/ppd_socket.h"
#include "remote_fixture.h"
#include "sweep_outcome.h"

using namespace kiv;

namespace {

using e2e::Handle;
using namespace sweep;

class AllocSweep;

struct Case {
  const char *name;
  // Where the operation runs: a local installation or a tambrix-server.
  enum Place { tambrix_local, tambrix_many_queues, ppd_local, tambrix_remote, tambrix_remote_tresk3 } place;
  // Unmetered preparation: the handle the operation works on, or none
  // when the operation opens its own.
  bool needs_handle;
  std::function<Outcome(AllocSweep &, KIVHandle *)> run;
  // Codes a failed allocation may end the operation with.
  std::set<uint32_t> failure_codes;
  // A result other than the full one that a failure may leave (a survived
  // failure), or none.
  std::function<bool(const Outcome &o, const Outcome &full)> survived = nullptr;
};

// A remote fetch that fails gives 6 whatever went wrong: that it was the
// memory shows only in the handle's messages.
bool fetch_failure_code(const Case &c) {
  return c.place == Case::tambrix_remote || c.place == Case::tambrix_remote_tresk3;
}

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class AllocSweep : public e2e::RemoteTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    for (const char *name : {"KELDPPDHOST", "KELDPPDALTHOST", "KELDPPDKEEP", "KPPD_USE_INCLUDE", "KELDPLOTHOME",
                             "KELDPLOTALTLIB"})
      env_.unset(name);
    const std::string ppd = std::string(KIV_SOURCE_DIR) + "/examples/ppd";
    env_.set("KELDPLOTPPD", ppd + "/config");
    env_.set("KELDPLOTLIB", ppd + "/lib");
    env_.set("KPPD_PORT", "1");  // nothing is asked of a PPD server
    const Case &c = GetParam();
    if (c.place == Case::tambrix_many_queues) many_queues();
    if (c.place == Case::tambrix_remote) start_server({});
    if (c.place == Case::tambrix_remote_tresk3)
      start_server({"--tresk3", "0", "--tresk3-compression", "DEFLATE_SPEED"});
  }
  void TearDown() override {
    kppd_disconnect();
    RemoteTest::TearDown();
  }

 public:
  KIVHandle *open(uint32_t *error) {
    switch (GetParam().place) {
      case Case::tambrix_local: {
        std::string path = std::string(KIV_SOURCE_DIR) + "/examples/tambrix/kivconfig.cfg";
        return KIVInit("127.0.0.1", 1, KIV_BACKEND_TAMBRIX, path.c_str(), nullptr, error);
      }
      case Case::tambrix_many_queues: {
        std::string path = many_.path() + "/kivconfig.cfg";
        return KIVInit("127.0.0.1", 1, KIV_BACKEND_TAMBRIX, path.c_str(), nullptr, error);
      }
      case Case::ppd_local:
        return KIVInit("localhost", 0, KIV_BACKEND_PPD, nullptr, nullptr, error);
      default:
        return KIVInit("127.0.0.1", static_cast<uint32_t>(server_.ptel_port()), KIV_BACKEND_TAMBRIX, nullptr,
                       nullptr, error);
    }
  }

  // The catalogue of the handle is read after the run, with no failures.
  Outcome init() {
    uint32_t error = 99;
    opened_.reset(open(&error));
    return {error, opened_ != nullptr, {}};
  }

 protected:
  // One run with the nth allocation failing (0: none); the outcome, and for
  // a prepared handle the outcome of the same call repeated without failure.
  Outcome run(long n, bool persistent, Outcome *repeated) {
    const Case &c = GetParam();
    Handle h;
    if (c.needs_handle) {
      uint32_t error = 99;
      h.reset(open(&error));
      EXPECT_TRUE(h) << error;
      if (!h) return {};
    }
    debug_.clear();
    kiv_alloc_fail_at(n, persistent);
    kiv_alloc_reset_count();
    Outcome o = c.run(*this, h.get());
    allocations_ = kiv_alloc_count();
    kiv_alloc_fail_at(0, false);
    messages_ = debug_.text();
    if (opened_) o.result = catalogue(opened_.get());
    opened_.reset();
    if (repeated && h) *repeated = c.run(*this, h.get());
    return o;
  }

  // An installation whose group holds enough queues for the queue table to
  // be indexed by name.
  void many_queues() {
    const std::string dir = many_.path();
    e2e::write_file(dir + "/kivconfig.cfg", "[systems]\n");
    e2e::write_file(dir + "/parameters.ini", "[parameters\\copies]\ndatatype = integer\ndefault = 1\n");
    e2e::write_file(dir + "/queuegroups.ini", "[QUEUEGROUP]\nmany.ini = Many\n");
    std::string queues;
    for (int i = 0; i < 40; ++i) queues += "[queues\\Q" + std::to_string(i) + "]\ncopies = " + std::to_string(i) + "\n";
    e2e::write_file(dir + "/many.ini", queues);
  }

  Handle opened_;
  long allocations_ = 0;
  std::string messages_;  // the handle's messages during the last run
  e2e::TempDir many_;
};

TEST_P(AllocSweep, EveryFailedAllocationIsReportedAndSurvived) {
  const Case &c = GetParam();
  Outcome full = run(0, false, nullptr);
  const long allocations = allocations_;
  ASSERT_EQ(full.rc, KIV_NO_ERROR) << full;
  ASSERT_GT(allocations, 0);
  RecordProperty("allocations", static_cast<int>(allocations));

  for (bool persistent : {false, true}) {
    for (long n = 1; n <= allocations; ++n) {
      SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << allocations
                                      << (persistent ? " and every later one" : "") << " fails");
      Outcome repeated;
      Outcome o = run(n, persistent, c.needs_handle ? &repeated : nullptr);
      bool reported = c.failure_codes.count(o.rc) != 0;
      bool survived = o == full || (c.survived && c.survived(o, full));
      ASSERT_TRUE(reported || survived) << o << "\nfull: " << full;
      if (o.rc == KIV_ERR_CONNECT && fetch_failure_code(c)) {
        ASSERT_NE(messages_.find("pTel client: out of memory"), std::string::npos)
            << "a fetch failed for another reason than the memory:\n" << messages_;
      }
      if (c.needs_handle && !persistent) {
        ASSERT_EQ(repeated, full) << "the handle was damaged";
      }
    }
  }
}

const std::set<uint32_t> memory = {KIV_ERR_MEMORY};
const std::set<uint32_t> memory_or_fetch = {KIV_ERR_MEMORY, KIV_ERR_CONNECT};

// A backend-0 handle that lost only its group file: the group "default"
// alone, with the file "queues.ini" that the installation does not have.
bool only_default_group(const Outcome &o, const Outcome &full) {
  const std::string groups = " default=";
  std::string kept = full.result.substr(0, full.result.find(groups));
  return o.rc == KIV_NO_ERROR && o.handle &&
         o.result == kept + groups + "6/0 Office=6/0 PrintRoom=6/0 design=6/0";
}

// A backend-1 handle comes back whatever failed while loading, with the
// code of the last failing step.
bool ppd_handle_with_code(const Outcome &o, const Outcome &) {
  return o.handle && (o.rc == KIV_ERR_MEMORY || o.rc == KIV_ERR_NO_GROUP);
}

Outcome init_case(AllocSweep &t, KIVHandle *) { return t.init(); }

INSTANTIATE_TEST_SUITE_P(
    Operations, AllocSweep,
    ::testing::Values(
        Case{"init_tambrix_local", Case::tambrix_local, false, init_case, memory, only_default_group},
        Case{"init_ppd_local", Case::ppd_local, false, init_case, memory, ppd_handle_with_code},
        Case{"queues_tambrix", Case::tambrix_local, true,
             [](AllocSweep &, KIVHandle *h) { return queues(h, "Office"); }, memory},
        Case{"queues_indexed_tambrix", Case::tambrix_many_queues, true,
             [](AllocSweep &, KIVHandle *h) {
               // The parameters come with the group: asked for after it,
               // they are not loaded anew.
               Outcome o = queues(h, "Many");
               if (o.rc == KIV_NO_ERROR) o.result += "Q39: " + queue_parameters(h, "Q39").result;
               return o;
             },
             memory},
        Case{"queues_ppd", Case::ppd_local, true,
             [](AllocSweep &, KIVHandle *h) { return queues(h, "design"); }, {KIV_ERR_MEMORY, KIV_ERR_NO_GROUP}},
        // A queue that cannot even be entered is "no such queue".
        Case{"queue_parameters_tambrix", Case::tambrix_local, true,
             [](AllocSweep &, KIVHandle *h) { return queue_parameters(h, "FLOOR2-LASER"); },
             {KIV_ERR_MEMORY, KIV_ERR_NO_QUEUE}},
        Case{"queue_parameters_ppd", Case::ppd_local, true,
             [](AllocSweep &, KIVHandle *h) { return queue_parameters(h, "office_laser"); },
             {KIV_ERR_MEMORY, KIV_ERR_NO_QUEUE}},
        Case{"section_tambrix", Case::tambrix_local, true,
             [](AllocSweep &, KIVHandle *h) { return section(h, "office.ini", "queues\\FLOOR1-MFP"); }, memory},
        Case{"whole_file_tambrix", Case::tambrix_local, true,
             [](AllocSweep &, KIVHandle *h) { return section(h, "parameters.ini", nullptr); }, memory},
        Case{"section_ppd", Case::ppd_local, true,
             [](AllocSweep &, KIVHandle *h) { return section(h, "parameters.cfg", "s*"); }, memory},
        Case{"sections_tambrix", Case::tambrix_local, true,
             [](AllocSweep &, KIVHandle *h) { return sections(h, "office.ini"); }, memory},
        Case{"sections_ppd", Case::ppd_local, true,
             [](AllocSweep &, KIVHandle *h) { return sections(h, "parameters.cfg"); }, memory},
        Case{"language_tambrix", Case::tambrix_local, true,
             [](AllocSweep &, KIVHandle *h) { return language(h, "de"); }, memory},
        Case{"language_ppd", Case::ppd_local, true,
             [](AllocSweep &, KIVHandle *h) { return language(h, "en"); }, memory},
        // Remote: a failed fetch is 6, whatever layer ran out of memory; the
        // messages must say that it was the memory.
        Case{"init_remote_pipes", Case::tambrix_remote, false, init_case, memory_or_fetch, only_default_group},
        Case{"init_remote_tresk3_compressed", Case::tambrix_remote_tresk3, false, init_case, memory_or_fetch,
             only_default_group},
        Case{"queues_remote_pipes", Case::tambrix_remote, true,
             [](AllocSweep &, KIVHandle *h) { return queues(h, "Office"); }, memory_or_fetch},
        Case{"section_remote_tresk3_compressed", Case::tambrix_remote_tresk3, true,
             [](AllocSweep &, KIVHandle *h) { return section(h, e2e::remote_ini("office.ini").c_str(), nullptr); },
             memory_or_fetch}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
