// Reads that go wrong under the reader: a file larger than one block that
// includes another. A read error or a file that shrank, in the main file or
// the include, fails the request as a file that cannot be read (7), without
// a buffer; reads that come short still give every line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "read_faults.h"
#include "ppd/ppd_reader.h"
#include "ppd/ppd_context.h"
#include "ppd/ppd_result.h"
#include "tree.h"

using namespace kiv;

namespace {

struct Fault {
  const char *what;
  long read;  // the read that goes wrong: 1 and 2 the main file's blocks, 3 the include
  kivtest::ReadFault kind;
  uint32_t result;
};

void PrintTo(const Fault &f, std::ostream *os) { *os << f.what; }

class ReadFault : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    std::string main = "[big]\n";
    // Past the first block, so that the main file takes two reads.
    for (int i = 0; i < 800; ++i) main += "key" + std::to_string(i) + "=value\n";
    main += "include=inc.cfg\n[after]\nlast=1\n";
    tree_.write("main.cfg", main);
    tree_.write("inc.cfg", "[included]\nfrom=inc\n");
  }
  void TearDown() override { kivtest::read_fault_at(0, kivtest::ReadFault::error, false); }

  uint32_t read_sections(Lines *lines) {
    ppd_context context{};
    char *buffer = nullptr;
    int32_t length = 0;
    kivtest::read_fault_at(GetParam().read, GetParam().kind, false);
    const std::string dir = tree_.path();
    uint32_t rc = ppd_read_key(&context, dir.c_str(), "main.cfg", nullptr, nullptr, nullptr, &buffer, &length);
    *lines = lines_of(buffer);
    if (rc != PPD_OK) {
      EXPECT_EQ(buffer, nullptr);
    }
    std::free(buffer);
    return rc;
  }

  SearchRootsCleared roots_;
  TempTree tree_;
};

TEST_P(ReadFault, FailsTheRequestOrGivesEveryLine) {
  Lines lines;
  EXPECT_EQ(read_sections(&lines), GetParam().result);
  if (GetParam().result == PPD_OK) {
    EXPECT_EQ(lines, (Lines{"big", "included", "after"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadFault,
    ::testing::Values(Fault{"main_file_error", 1, kivtest::ReadFault::error, PPD_INVALID_FILE},
                      Fault{"main_file_second_block_error", 2, kivtest::ReadFault::error, PPD_INVALID_FILE},
                      Fault{"main_file_shrunk", 2, kivtest::ReadFault::shrunk, PPD_INVALID_FILE},
                      Fault{"include_error", 3, kivtest::ReadFault::error, PPD_INVALID_FILE},
                      Fault{"include_shrunk", 3, kivtest::ReadFault::shrunk, PPD_INVALID_FILE},
                      Fault{"main_file_short", 1, kivtest::ReadFault::short_read, PPD_OK},
                      Fault{"include_short", 3, kivtest::ReadFault::short_read, PPD_OK}),
    [](const auto &info) { return std::string(info.param.what); });

}  // namespace
