// Local storage going wrong at any read: each operation on the sample
// installations is run once to count its file reads, then again for every
// read N with the Nth failing (once, and from N on), with reads from the Nth
// on coming short, and with the Nth finding its file shrunk since its size
// was taken. Short reads are legal and give the full result. A failed read
// or a shrunk file ends the operation with the code for a file that cannot
// be read (1), never with a result cut short, except where a file is
// optional and its failure ignored; the handle stays whole, so that the same
// call then gives the full result. Leaks show in the sanitizer build.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kivconf.h"
#include "platform/platform.h"
#include "ppd/ppd_socket.h"
#include "ppd_env.h"
#include "sweep_outcome.h"

using namespace kiv;

namespace {

using namespace sweep;

struct HandleCloser {
  void operator()(KIVHandle *h) const { KIVClose(h); }
};
using Handle = std::unique_ptr<KIVHandle, HandleCloser>;

// The files a run opened, each with the number of reads made before it: the
// file of read n is the last one opened before it.
struct Opened {
  std::string path;
  long reads_before;
};
std::vector<Opened> g_opened;

bool record_open(const char *path) {
  g_opened.push_back({path, plat::read_count()});
  return true;
}
const plat::FileHook kRecorder{record_open};

std::string file_of_read(const std::vector<Opened> &opened, long n) {
  std::string path;
  for (const Opened &o : opened)
    if (o.reads_before < n) path = o.path;
  return path.substr(path.find_last_of("/\\") + 1);
}

enum class Place { tambrix, ppd };

struct Case {
  const char *name;
  Place place;
  bool needs_handle;  // the operation works on a handle opened beforehand
  std::function<Outcome(KIVHandle *)> run;
  // Codes a file that cannot be read may end the operation with.
  std::set<uint32_t> failure_codes;
  // Whether a handle comes back with such a code.
  bool handle_on_failure = false;
  // Files whose failure the operation survives, and how the result then looks.
  std::set<std::string> optional_files = {};
  std::function<bool(const Outcome &o, const Outcome &full)> survived = nullptr;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

const char *kind_name(plat::ReadFault kind) {
  switch (kind) {
    case plat::ReadFault::error: return "fails";
    case plat::ReadFault::short_read: return "comes short";
    default: return "finds its file shrunk";
  }
}

class ReadSweep : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ppdtest::clear_ppd_environment(env_);
    const std::string ppd = std::string(KIV_SOURCE_DIR) + "/examples/ppd";
    env_.set("KELDPLOTPPD", ppd + "/config");
    env_.set("KELDPLOTLIB", ppd + "/lib");
    env_.set("KPPD_PORT", "1");  // nothing is asked of a PPD server
    plat::set_file_hook(&kRecorder);
  }
  void TearDown() override {
    plat::read_fault_at(0, plat::ReadFault::error, false);
    plat::set_file_hook(nullptr);
    kppd_disconnect();
  }

  Handle open(uint32_t *error) {
    if (GetParam().place == Place::ppd) return Handle(KIVInit("localhost", 0, KIV_BACKEND_PPD, nullptr, nullptr, error));
    const std::string path = std::string(KIV_SOURCE_DIR) + "/examples/tambrix/kivconfig.cfg";
    return Handle(KIVInit("127.0.0.1", 1, KIV_BACKEND_TAMBRIX, path.c_str(), nullptr, error));
  }

  // One run with the given fault (n = 0: none); for a prepared handle also
  // the outcome of the same call repeated without faults.
  Outcome run(long n, plat::ReadFault kind, bool persistent, Outcome *repeated) {
    const Case &c = GetParam();
    Handle h;
    if (c.needs_handle) {
      uint32_t error = 99;
      h = open(&error);
      EXPECT_TRUE(h) << error;
      if (!h) return {};
    }
    g_opened.clear();
    plat::read_fault_at(n, kind, persistent);
    Outcome o;
    Handle opened;
    if (c.needs_handle) {
      o = c.run(h.get());
    } else {
      opened = open(&o.rc);
      o.handle = opened != nullptr;
    }
    reads_ = plat::read_count();
    opened_ = g_opened;
    plat::read_fault_at(0, plat::ReadFault::error, false);
    // What the new handle holds is read without faults.
    if (opened) o.result = catalogue(opened.get());
    if (repeated && h) *repeated = c.run(h.get());
    return o;
  }

  ppdtest::EnvGuard env_;
  long reads_ = 0;                // of the last run
  std::vector<Opened> opened_;  // by the last run
};

TEST_P(ReadSweep, EveryFailedReadIsReportedAndShortReadsGiveTheWholeFile) {
  const Case &c = GetParam();
  Outcome full = run(0, plat::ReadFault::error, false, nullptr);
  const long reads = reads_;
  const std::vector<Opened> opened = opened_;
  ASSERT_EQ(full.rc, KIV_NO_ERROR) << full;
  ASSERT_GT(reads, 0);
  RecordProperty("reads", static_cast<int>(reads));

  struct Fault {
    plat::ReadFault kind;
    bool persistent;
  };
  for (Fault f : {Fault{plat::ReadFault::short_read, true}, Fault{plat::ReadFault::error, false},
                  Fault{plat::ReadFault::error, true}, Fault{plat::ReadFault::shrunk, false}}) {
    for (long n = 1; n <= reads; ++n) {
      const std::string file = file_of_read(opened, n);
      SCOPED_TRACE(testing::Message() << "read " << n << " of " << reads << " (" << file << ") "
                                      << kind_name(f.kind) << (f.persistent ? ", and every later one" : ""));
      Outcome repeated;
      Outcome o = run(n, f.kind, f.persistent, c.needs_handle ? &repeated : nullptr);
      if (f.kind == plat::ReadFault::short_read) {
        ASSERT_EQ(o, full);
      } else if (c.optional_files.count(file)) {
        ASSERT_TRUE(c.survived(o, full)) << o << "\nfull: " << full;
      } else {
        ASSERT_TRUE(c.failure_codes.count(o.rc)) << o;
        ASSERT_EQ(o.handle, c.handle_on_failure) << o;
        // Only a new handle that comes back anyway holds something.
        if (c.needs_handle || !c.handle_on_failure) {
          ASSERT_EQ(o.result, "") << "a result from a file that was not read whole";
        }
      }
      if (c.needs_handle) {
        ASSERT_EQ(repeated, full) << "the handle was damaged";
      }
    }
  }
}

// The group file is optional: without it only the group "default" exists.
bool only_default_group(const Outcome &o, const Outcome &full) {
  const std::string groups = " default=";
  std::string kept = full.result.substr(0, full.result.find(groups));
  return o.rc == KIV_NO_ERROR && o.handle &&
         o.result == kept + groups + "6/0 Office=6/0 PrintRoom=6/0 design=6/0";
}

const std::set<uint32_t> unreadable = {KIV_ERR_GENERIC};
// A PPD group file that cannot be read is "no such group"; at the start the
// handle comes back with the code of the last step that failed.
const std::set<uint32_t> ppd_group = {KIV_ERR_NO_GROUP};
const std::set<uint32_t> ppd_init = {KIV_ERR_GENERIC, KIV_ERR_NO_GROUP};

INSTANTIATE_TEST_SUITE_P(
    Operations, ReadSweep,
    ::testing::Values(
        Case{"init_tambrix", Place::tambrix, false, nullptr, unreadable, false, {"queuegroups.ini"},
             only_default_group},
        Case{"init_ppd", Place::ppd, false, nullptr, ppd_init, true},
        Case{"queues_tambrix", Place::tambrix, true, [](KIVHandle *h) { return queues(h, "Office"); }, unreadable,
             true},
        Case{"queues_ppd", Place::ppd, true, [](KIVHandle *h) { return queues(h, "design"); }, ppd_group, true},
        Case{"queue_parameters_tambrix", Place::tambrix, true,
             [](KIVHandle *h) { return queue_parameters(h, "FLOOR2-LASER"); }, unreadable, true},
        Case{"queue_parameters_ppd", Place::ppd, true,
             [](KIVHandle *h) { return queue_parameters(h, "office_laser"); }, unreadable, true},
        Case{"section_tambrix", Place::tambrix, true,
             [](KIVHandle *h) { return section(h, "office.ini", "queues\\FLOOR1-MFP"); }, unreadable, true},
        Case{"section_ppd", Place::ppd, true, [](KIVHandle *h) { return section(h, "parameters.cfg", "s*"); },
             unreadable, true},
        Case{"sections_tambrix", Place::tambrix, true, [](KIVHandle *h) { return sections(h, "office.ini"); },
             unreadable, true},
        Case{"sections_ppd", Place::ppd, true, [](KIVHandle *h) { return sections(h, "parameters.cfg"); },
             unreadable, true},
        Case{"language_tambrix", Place::tambrix, true, [](KIVHandle *h) { return language(h, "de"); }, unreadable,
             true},
        Case{"language_ppd", Place::ppd, true, [](KIVHandle *h) { return language(h, "en"); }, unreadable, true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
