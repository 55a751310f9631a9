// File names are UTF-8 inside the library; on Windows the tresk3 log is
// opened through its UTF-16 form, so a name outside the ANSI code page
// reaches the file system unchanged.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ports.h"
#include "tresk/tresk3_client.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;

TEST(Tresk3WideLog, KeepsANameOutsideTheCodePage) {
  fs::path dir = fs::temp_directory_path() / ("kiv_wide_" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // "tresk3-Größe-日本.log" in UTF-8, as the setting holds it.
  const std::string name = "tresk3-Gr\xC3\xB6\xC3\x9F" "e-\xE6\x97\xA5\xE6\x9C\xAC.log";
  const std::wstring wide_name = L"tresk3-Gr\u00f6\u00dfe-\u65e5\u672c.log";
  std::string setting = dir.string() + "\\" + name;
  ASSERT_EQ(_putenv_s("TRESK3_LOG_FILE", setting.c_str()), 0);
  ASSERT_EQ(_putenv_s("TRESK3_MAX_CONNECT_RETRY", "1"), 0);

  EXPECT_EQ(tresk3_connect("127.0.0.1", kivtest::dead_port()), -1);

  std::vector<std::wstring> names;
  for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().wstring());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], wide_name);
  FILE *log = _wfopen((dir / wide_name).c_str(), L"rb");
  ASSERT_NE(log, nullptr);
  char text[512] = {};
  std::fread(text, 1, sizeof text - 1, log);
  std::fclose(log);
  EXPECT_NE(std::string(text).find("tresk3_connect"), std::string::npos) << text;

  _putenv_s("TRESK3_LOG_FILE", "");
  _putenv_s("TRESK3_MAX_CONNECT_RETRY", "");
  fs::remove_all(dir);
}

}  // namespace
