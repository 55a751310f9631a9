// What a ppd-server session keeps of its files: a kept file is handed out
// from memory, and read again once it changed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ppd/ppd_file.h"
#include "ppd_file_cache.h"

using namespace kiv;

namespace {

std::string whole(ppd_file &file) {
  static ppd_block block;
  std::string out;
  char line[256];
  while (block.gets(&file, line, sizeof line)) out += line;
  return out;
}

void write_at(const std::string &path, const char *text, time_t modified) {
  std::ofstream(path, std::ios::trunc) << text;
  timespec times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PpdFileCache, AChangedFileIsReadAgain) {
  char dir_template[] = "/tmp/ppd-cache-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/f.ppd";
  PpdFileCache cache(-1);
  ppd_file file;

  write_at(path, "a=1\n", 1000000);
  ASSERT_TRUE(cache.open(path.c_str(), &file));
  EXPECT_EQ(whole(file), "a=1\n");
  file.close();
  cache.request_done();

  struct Case {
    const char *what, *text;
    time_t modified;
  } cases[] = {
      {"unchanged", "a=1\n", 1000000},
      {"same size, later time", "a=2\n", 1000005},
      {"longer", "a=33\n", 1000005},
      {"byte-order mark", "\xEF\xBB\xBF" "a=4\n", 1000009},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) != "unchanged") write_at(path, c.text, c.modified);
    ASSERT_TRUE(cache.open(path.c_str(), &file));
    EXPECT_EQ(whole(file), std::string(c.text).substr(c.text[0] == '\xEF' ? 3 : 0));
    plat::FileId id{};
    EXPECT_TRUE(file.id(&id));
    file.close();
    cache.request_done();
  }

  std::remove(path.c_str());
  EXPECT_FALSE(cache.open(path.c_str(), &file));
  ::mkdir(path.c_str(), 0755);
  EXPECT_FALSE(cache.open(path.c_str(), &file));  // a directory is no file
  ::rmdir(path.c_str());
  ::rmdir(dir_template);
}

}  // namespace
