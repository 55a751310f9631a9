#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ppd/ppd_frame.h"
#include "ppd/ppd_result.h"

using namespace kiv;

namespace {

std::string header_of(int length) {
  char out[PPD_FRAME_HEADER];
  std::memset(out, 'x', sizeof out);
  ppd_frame_header(out, length);
  return std::string(out, sizeof out);
}

TEST(PpdFrame, HeaderIsFiveDigitsRightAlignedAndThreeZeros) {
  EXPECT_EQ(header_of(0), std::string("    0\0\0\0", 8));
  EXPECT_EQ(header_of(37), std::string("   37\0\0\0", 8));
  EXPECT_EQ(header_of(4088), std::string(" 4088\0\0\0", 8));
}

TEST(PpdFrame, ReceivedHeaders) {
  struct Case {
    std::string header;
    int length;
  } cases[] = {
      {std::string("   37\0\0\0", 8), 37},
      {std::string(" 4096\0\0\0", 8), 4096},
      {std::string("12\0\0\0\0\0\0", 8), 12},
      {std::string("   12abc", 8), 12},
      {std::string(" 4097\0\0\0", 8), -1},   // more than a receiver can hold
      {std::string("99999999", 8), -1},      // eight digits, no terminator
      {std::string("    0\0\0\0", 8), 0},    // empty frame
      {std::string("   -5\0\0\0", 8), -1},
      {std::string("  abc\0\0\0", 8), -1},
      {std::string("\0\0\0\0\0\0\0\0", 8), -1},
      {std::string("        ", 8), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(ppd_frame_body_length(c.header.data()), c.length) << c.header;
}

TEST(PpdFrame, StringLengthStaysInsideTheBytesGiven) {
  const char body[] = {'a', 'b', '\0', 'c', 'd'};
  EXPECT_EQ(ppd_frame_string_length(body, 5), 2);
  EXPECT_EQ(ppd_frame_string_length(body, 2), -1);
  EXPECT_EQ(ppd_frame_string_length(body + 3, 2), -1);
  EXPECT_EQ(ppd_frame_string_length(body + 2, 1), 0);
  EXPECT_EQ(ppd_frame_string_length(body, 0), -1);
}

TEST(PpdResult, Texts) {
  EXPECT_STREQ(kppd_strerror(0), "No error");
  EXPECT_STREQ(kppd_strerror(3), "No such key");
  EXPECT_STREQ(kppd_strerror(10), "No connection to PPD-Server");
  EXPECT_STREQ(kppd_strerror(13), "Invalid (unknown) hostname for PPD Server");
  EXPECT_STREQ(kppd_strerror(14), "Unknown error");
  EXPECT_STREQ(kppd_strerror(-1), "Unknown error");
}

}  // namespace
