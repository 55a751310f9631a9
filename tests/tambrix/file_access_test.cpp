// Reading files through the handle: conversion into lines, sections, local
// failures and the way to the server.
#include <gtest/gtest.h>

#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/alloc.h"
#include "fixture.h"
#include "model/handle.h"
#include "tambrix/tbx_backend.h"

using namespace kiv;

namespace {

using namespace tbxtest;
using Lines = std::vector<std::string>;

class FileAccess : public Installation {};

// The exact bytes of a section text buffer up to and including the empty
// line that ends it.
std::string raw_buffer(const char *buffer) {
  const char *p = buffer;
  while (*p) p += std::strlen(p) + 1;
  return std::string(buffer, static_cast<std::size_t>(p - buffer) + 1);
}

TEST_F(FileAccess, FileBytesBecomeLines) {
  struct Case {
    const char *what;
    std::string bytes;
    std::string buffer;  // expected, with its final empty line
  };
  const Case cases[] = {
      {"empty file", "", std::string("\0", 1)},
      {"byte-order mark only", "\xEF\xBB\xBF", std::string("\0", 1)},
      {"mark removed", "\xEF\xBB\xBF[a]\n", std::string("[a]\0\0", 5)},
      {"mark only at the start", "x\xEF\xBB\xBF\n", std::string("x\xEF\xBB\xBF\0\0", 6)},
      {"CR LF keeps CR", "a=1\r\nb=2\r\n", std::string("a=1\r\0b=2\r\0\0", 11)},
      {"empty lines vanish", "\n\n\na\n\n\nb\n", std::string("a\0b\0\0", 5)},
      {"no final line feed", "a\nlast", std::string("a\0last\0\0", 8)},
      {"zero byte kept", std::string("a\0b\n", 4), std::string("a\0b\0\0", 5)},
      {"zero byte before a line feed ends the line", std::string("a\0\nb\n", 5),
       std::string("a\0b\0\0", 5)},
      {"line of a CR only stays", "\r\n", std::string("\r\0\0", 3)},
      // Longer texts, read a word at a time: what vanishes where words meet.
      {"empty line where words meet", "0123456\n\n9abcdef\nx\n", std::string("0123456\0009abcdef\0x\0\0", 19)},
      {"zero byte ending a word, line feed opening the next", std::string("0123456\0\nabcdefgh\n", 18),
       std::string("0123456\0abcdefgh\0\0", 18)},
      {"line feed first in a long text", "\nabcdefghijklmnop\nqrstuvw\n",
       std::string("abcdefghijklmnop\0qrstuvw\0\0", 26)},
      {"mark, then long lines moved back", "\xEF\xBB\xBFkey = value one\nkey = value two\n\n",
       std::string("key = value one\0key = value two\0\0", 33)},
  };
  ASSERT_NE(open(), nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_ / "t.ini", c.bytes);
    char *buffer = nullptr;
    ASSERT_EQ(KIVGetSection(h_, "t.ini", nullptr, &buffer), KIV_NO_ERROR);
    EXPECT_EQ(raw_buffer(buffer), c.buffer);
    std::free(buffer);
  }
}

TEST_F(FileAccess, CrLfLinesGiveCleanEntries) {
  files({{"t.ini", "[ section ]\r\nkey = value\r\n"}});
  ASSERT_NE(open(), nullptr);
  uint32_t rc;
  Lines lines = section("t.ini", nullptr, &rc);
  ASSERT_EQ(lines.size(), 2u);
  char *key, *value;
  EXPECT_EQ(KIVGetEntry(h_, lines[0].c_str(), &key, &value), KIV_ENTRY_SECTION);
  EXPECT_STREQ(key, "section");
  EXPECT_EQ(KIVGetEntry(h_, lines[1].c_str(), &key, &value), KIV_ENTRY_KEYVALUE);
  EXPECT_STREQ(key, "key");
  EXPECT_STREQ(value, "value");
}

TEST_F(FileAccess, SectionsWithSubSections) {
  const std::string file =
      "top=1\n"
      "[Queues\\early]\n"  // a sub-section before the section is not part of it
      "[queues]\n"
      "a=1\n"
      "[QUEUES\\A]\n"
      "b=2\n"
      "[queues\\A\\p]\n"
      "c=3\n"
      "[queuesX]\n"  // the prefix alone does not make a sub-section
      "d=4\n"
      "[queues]\n"
      "e=5\n"
      "[ other ]\n"
      "f=6\n"
      "[tail]\n"
      "g=7\n";
  files({{"t.ini", file}});
  ASSERT_NE(open(), nullptr);
  struct Case {
    const char *section;
    uint32_t rc;
    Lines lines;
  };
  const Case cases[] = {
      {"Queues", KIV_NO_ERROR,
       {"[queues]", "a=1", "[QUEUES\\A]", "b=2", "[queues\\A\\p]", "c=3"}},
      {"queues\\a", KIV_NO_ERROR, {"[QUEUES\\A]", "b=2", "[queues\\A\\p]", "c=3"}},
      {"queuesx", KIV_NO_ERROR, {"[queuesX]", "d=4"}},
      {"OTHER", KIV_NO_ERROR, {"[ other ]", "f=6"}},
      {"tail", KIV_NO_ERROR, {"[tail]", "g=7"}},
      {"missing", KIV_ERR_NO_SECTION, {}},
      {"queue", KIV_ERR_NO_SECTION, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    uint32_t rc;
    EXPECT_EQ(section("t.ini", c.section, &rc), c.lines);
    EXPECT_EQ(rc, c.rc);
  }
  expect_message("Extracting section \"tail\"...\r\n");
}

TEST_F(FileAccess, BaseName) {
  const std::pair<const char *, const char *> cases[] = {
      {"queues.ini", "queues.ini"},
      {"%TBXDATA%/kivconfig/cache/tambrix/queues.ini", "queues.ini"},
      {"c:\\data\\x.ini", "x.ini"},
      {"a/b\\c/d.ini", "d.ini"},
      {"a\\b/c\\d.ini", "d.ini"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto &[path, base] : cases) EXPECT_STREQ(KIVTBXBaseName(path), base) << path;
}

TEST_F(FileAccess, ReadLocalFile) {
  const std::string bytes("\xEF\xBB\xBF" "a\r\n\0b", 8);
  files({{"raw.bin", bytes}});
  ASSERT_NE(open(), nullptr);
  clear_messages();
  char *data = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(KIVTBXReadLocalFile(h_, "x/raw.bin", &data, &size), KIV_NO_ERROR);
  EXPECT_EQ(std::string(data, size), bytes);  // unchanged
  kiv_free(data);
  EXPECT_EQ(KIVTBXReadLocalFile(h_, "absent.ini", &data, &size), KIV_ERR_NO_FILE);
  EXPECT_EQ(data, nullptr);
  expect_no_message("absent.ini");

  KIVHandle *bare = KIVCreateHandle(nullptr);  // no local directory
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(KIVTBXReadLocalFile(bare, "raw.bin", &data, &size), KIV_ERR_NO_FILE);
  KIVClose(bare);
}

TEST_F(FileAccess, DirectoryPartsOfTheNameDoNotMatterLocally) {
  files({{"queues.ini", "[q]\n"}});
  ASSERT_NE(open(), nullptr);
  uint32_t rc;
  EXPECT_EQ(section("%TBXDATA%/kivconfig/cache/tambrix/queues.ini", nullptr, &rc), Lines{"[q]"});
  EXPECT_EQ(section("other\\dir\\queues.ini", nullptr, &rc), Lines{"[q]"});
  expect_message("Reading local file \"" + (dir_ / "queues.ini").string() + "\"...");
}

TEST_F(FileAccess, PathThatDoesNotFitIsRefused) {
  ASSERT_NE(open(), nullptr);
  clear_messages();
  uint32_t rc;
  std::string name(KIVTBX_PATH_SIZE, 'n');
  section(name.c_str(), nullptr, &rc);
  EXPECT_EQ(rc, KIV_ERR_GENERIC);
  expect_message("Local path of file \"nnn");
  expect_no_message("Connecting");
}

// The directory itself fills the buffer: a name that fits alone is refused.
TEST_F(FileAccess, LongLocalDirectoryIsRefused) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows makes no directory paths this long";
#else
  fs::path deep = dir_;
  while (deep.string().size() < KIVTBX_PATH_SIZE - 300) deep /= std::string(200, 'd');
  deep /= std::string(KIVTBX_PATH_SIZE - 40 - deep.string().size(), 'e');
  fs::create_directories(deep);
  write_file(deep / "kivconfig.cfg", "");
  write_file(deep / "parameters.ini", "");
  uint32_t rc = 99;
  h_ = KIVInit("", 0, KIV_BACKEND_TAMBRIX, (deep / "kivconfig.cfg").string().c_str(), nullptr, &rc);
  ASSERT_NE(h_, nullptr) << rc;
  section("a-file-name-that-does-not-fit-any-more.ini", nullptr, &rc);
  EXPECT_EQ(rc, KIV_ERR_GENERIC);
  section("kivconfig.cfg", nullptr, &rc);
  EXPECT_EQ(rc, KIV_NO_ERROR);
#endif
}

TEST_F(FileAccess, StatusQueryFailureIsReported) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows reports an over-long name as a missing file (errno 2): no status "
                  "query fails otherwise";
#else
  ASSERT_NE(open(), nullptr);
  uint32_t rc;
  std::string name(300, 'x');  // longer than a file name may be
  section(name.c_str(), nullptr, &rc);
  EXPECT_EQ(rc, KIV_ERR_GENERIC);
  expect_message("Error accessing local file \"" + (dir_ / name).string() + "\" (errno=");
#endif
}

// Only regular files are read: a pipe without a writer would block the open,
// a device would give endless or no bytes.
TEST_F(FileAccess, WhatIsNotARegularFileIsNeverRead) {
  std::vector<std::string> names = {"directory.ini"};
  fs::create_directories(dir_ / "directory.ini");
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir_ / "fifo.ini").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.ini");
  fs::create_symlink("/dev/null", dir_ / "null.ini");
  names.insert(names.end(), {"fifo.ini", "zero.ini", "null.ini"});
#endif
  ASSERT_NE(open(), nullptr);
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    clear_messages();
    uint32_t rc;
    section(name.c_str(), nullptr, &rc);
    EXPECT_EQ(rc, KIV_ERR_GENERIC);
    expect_message("Local file \"" + (dir_ / name).string() + "\" is not a regular file!");
    expect_no_message("Reading local file");
  }
}

TEST_F(FileAccess, MissingLocalFileGoesToTheServer) {
  ASSERT_NE(open(nullptr, "127.0.0.1", 1), nullptr);
  clear_messages();
  uint32_t rc;
  section("absent.ini", nullptr, &rc);
  EXPECT_EQ(rc, KIV_ERR_CONNECT);
  expect_message("Connecting to remote server 127.0.0.1:1 (127.0.0.1:1)\r\n");
  expect_message("Error connecting to remote server 127.0.0.1:1: ");
  expect_no_message("Error accessing");
}

TEST_F(FileAccess, EmptyHostFailsEveryRemoteFetch) {
  uint32_t error;
  ASSERT_NE(open(&error, ""), nullptr);
  clear_messages();
  uint32_t rc;
  section("absent.ini", nullptr, &rc);
  EXPECT_EQ(rc, KIV_ERR_CONNECT);
  expect_no_message("Connecting");
  EXPECT_EQ(KIVConnect(h_), KIV_ERR_CONNECT);
}

TEST_F(FileAccess, OutOfMemoryHandsOutNothing) {
  files({{"t.ini", "[a]\nx=1\n[b]\n"}});
  ASSERT_NE(open(), nullptr);
  // The file's bytes cannot be held: said before anything is read.
  clear_messages();
  char *none = nullptr;
  kiv_alloc_fail_at(1, false);
  EXPECT_EQ(KIVGetSection(h_, "t.ini", nullptr, &none), KIV_ERR_MEMORY);
  kiv_alloc_fail_at(0, false);
  expect_message("Not enough memory in KIVTBXGetSection!\r\n");
  expect_no_message("Reading local file");
  for (const char *name : {static_cast<const char *>(nullptr), "a"}) {
    for (long n = 1;; ++n) {
      char *buffer = reinterpret_cast<char *>(1);
      kiv_alloc_fail_at(n, false);
      uint32_t rc = KIVGetSection(h_, "t.ini", name, &buffer);
      kiv_alloc_fail_at(0, false);
      if (rc == KIV_NO_ERROR) {
        std::free(buffer);
        break;
      }
      ASSERT_EQ(rc, KIV_ERR_MEMORY) << n;
      ASSERT_EQ(buffer, nullptr);
    }
  }
}

TEST_F(FileAccess, SectionListAndLanguageTable) {
  files({{"t.ini", "[a]\nx=1\n[b\\c]\n[a]\n"}, {"fr.ini", "\xEF\xBB\xBF[language]\r\nname = Fr\r\n"}});
  ASSERT_NE(open(), nullptr);
  char *buffer = nullptr;
  ASSERT_EQ(KIVGetSections(h_, "t.ini", &buffer), KIV_NO_ERROR);
  EXPECT_EQ(take_lines(buffer), (Lines{"a", "b\\c", "a"}));
  ASSERT_EQ(KIVGetLanguageTable(h_, "fr", &buffer), KIV_NO_ERROR);
  EXPECT_EQ(take_lines(buffer), (Lines{"[language]\r", "name = Fr\r"}));
  // The file name would not fit its buffer: refused, nothing read.
  std::string language(250, 'l');
  buffer = reinterpret_cast<char *>(1);
  EXPECT_EQ(KIVGetLanguageTable(h_, language.c_str(), &buffer), KIV_ERR_INVALID_PARAMETER);
  EXPECT_EQ(buffer, nullptr);
}

}  // namespace
