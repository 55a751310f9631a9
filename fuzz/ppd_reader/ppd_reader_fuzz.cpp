// The PPD reader on arbitrary file contents: sections, keys and section names,
// with includes confined to the fuzzer's own directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "ppd/keldppdlib.h"

namespace {

std::string g_dir;

void write_file(const std::string &path, const uint8_t *data, size_t size) {
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_dir.empty()) {
    char temp[256];
    if (!plat::temp_dir(temp, sizeof temp)) return 0;
    g_dir = std::string(temp) + "ppd-fuzz-" + std::to_string(plat::process_id());
    std::error_code ec;
    std::filesystem::create_directories(g_dir, ec);
    if (ppd_set_root(g_dir.c_str()) != 0) std::abort();
  }
  // The same bytes serve as the main file and as the one include it may name.
  write_file(g_dir + "/main.cfg", data, size);
  write_file(g_dir + "/inc.cfg", data, size);
  auto ctx = std::make_unique<ppd_context>();
  const char *sections[] = {"*", nullptr, "a*", "a"};
  for (uint32_t mode = PPD_INCLUDE_READ; mode <= PPD_INCLUDE_READGET; ++mode) {
    ctx->include_mode = mode;
    for (const char *section : sections) {
      char *buffer = nullptr;
      int32_t length = 0;
      ppd_read_section(ctx.get(), nullptr, "main.cfg", section, &buffer, &length);
      std::free(buffer);
      ppd_read_key(ctx.get(), nullptr, "main.cfg", section, "k", "d", &buffer, &length);
      std::free(buffer);
    }
    char *buffer = nullptr;
    int32_t length = 0;
    ppd_read_key(ctx.get(), nullptr, "main.cfg", nullptr, nullptr, nullptr, &buffer, &length);
    std::free(buffer);
  }
  return 0;
}
