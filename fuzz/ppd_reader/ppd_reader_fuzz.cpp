// The local PPD reader on a tree of files. The input is cut at each
// "\n---\n": first a request line (a flags byte, then the section and the key
// separated by '|'), then the main file "main.cfg", then further files, each
// a path line and its contents. Paths are made of safe names, so a tree can
// hold include targets, the request's directory "sub" and the search roots
// ppd/, lib/ (with lib/customer/), alt/ (with alt/customer/) and home/. The
// reader is confined to the scratch directory: an include can name nothing
// outside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "ppd/ppd_reader.h"
#include "ppd/ppd_result.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  kivfuzz::setup();
  kivfuzz::confine_ppd_reader();
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> parts = kivfuzz::split(input, "\n---\n", 16);
  std::string request(parts[0]);
  request = request.substr(0, request.find('\0'));
  uint8_t flags = request.empty() ? 0 : static_cast<uint8_t>(request[0]);
  std::string words = request.empty() ? "" : request.substr(1);
  std::string section = words.substr(0, words.find('|'));
  std::string key = words.find('|') == std::string::npos ? "" : words.substr(words.find('|') + 1);

  if (parts.size() > 1) kivfuzz::write_file("main.cfg", parts[1]);
  for (std::size_t i = 2; i < parts.size(); ++i) {
    std::size_t feed = parts[i].find('\n');
    std::string_view contents = feed == std::string_view::npos ? std::string_view() : parts[i].substr(feed + 1);
    kivfuzz::write_file(kivfuzz::safe_path(parts[i].substr(0, feed), 4), contents);
  }

  auto context = std::make_unique<ppd_context>();
  context->include_mode = flags & 3;
  const char *directory = (flags & 4) ? "sub" : nullptr;
  // The main file itself, or a file found only along the search roots.
  const char *file = (flags & 8) ? "queue" : "main.cfg";
  const char *sections[] = {section.c_str(), "*", nullptr, "a*"};
  for (const char *s : sections) {
    char *buffer = nullptr;
    int32_t length = 0;
    uint32_t rc = ppd_read_section(context.get(), directory, file, s, &buffer, &length);
    KIVFUZZ_REQUIRE(rc <= PPD_UNKNOWN_HOST);
    kivfuzz::check_ppd_text(buffer, length);
    buffer = nullptr;
    rc = ppd_read_key(context.get(), directory, file, s, key.c_str(), "default", &buffer, &length);
    KIVFUZZ_REQUIRE(rc <= PPD_UNKNOWN_HOST);
    kivfuzz::check_ppd_text(buffer, length);
  }
  char *buffer = nullptr;
  int32_t length = 0;
  uint32_t rc = ppd_read_key(context.get(), directory, file, nullptr, nullptr, nullptr, &buffer, &length);
  KIVFUZZ_REQUIRE(rc <= PPD_UNKNOWN_HOST);
  kivfuzz::check_ppd_text(buffer, length);
  kivfuzz::clear_scratch();
  return 0;
}
