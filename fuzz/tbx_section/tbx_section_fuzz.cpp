// The first line of the input names a section (empty: the whole file); the
// rest is a local configuration file. The whole-file text must be exactly the
// converted bytes, an extracted section must start with its header, and the
// section list must name only headers of the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/alloc.h"
#include "harness.h"
#include "kivconf.h"
#include "api/api_backends.h"
#include "model/handle.h"
#include "model/names.h"
#include "tambrix/tbx_backend.h"

using namespace kiv;

namespace {

constexpr const char *kFile = "%TBXDATA%/kivconfig/cache/tambrix/queues.ini";


// Without a byte-order mark, lines at every line feed, each ended by a zero
// byte, and an empty line at the end. A line feed right after a zero byte
// (one of the file's own, too) adds nothing: no empty lines.
std::string converted(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::string out;
  for (char c : bytes) {
    if (c != '\n')
      out += c;
    else if (!out.empty() && out.back() != '\0')
      out += '\0';
  }
  out += '\0';
  out += '\0';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  kivfuzz::setup();
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::size_t feed = input.find('\n');
  std::string section(input.substr(0, feed == std::string_view::npos ? 0 : feed));
  section = section.substr(0, section.find('\0'));
  std::string_view file = feed == std::string_view::npos ? input : input.substr(feed + 1);
  kivfuzz::write_file("queues.ini", file);

  KIVHandle *h = KIVCreateHandle(nullptr);
  if (!h) return 0;
  h->backend = KIVBackendOf(KIV_BACKEND_TAMBRIX);
  h->localDir = kiv_strdup((kivfuzz::scratch() + "/").c_str());
  if (!h->localDir) std::abort();

  std::string expected = converted(file);
  char *whole = nullptr;
  KIVFUZZ_REQUIRE(KIVTBXGetSection(h, kFile, nullptr, &whole) == KIV_NO_ERROR && whole);
  KIVFUZZ_REQUIRE(std::memcmp(whole, expected.data(), expected.size()) == 0);

  if (!section.empty()) {
    char *part = nullptr;
    uint32_t rc = KIVTBXGetSection(h, kFile, section.c_str(), &part);
    KIVFUZZ_REQUIRE(rc == KIV_NO_ERROR || rc == KIV_ERR_NO_SECTION);
    KIVFUZZ_REQUIRE((rc == KIV_NO_ERROR) == (part != nullptr));
    if (part) {
      char *key = nullptr, *value = nullptr;
      KIVFUZZ_REQUIRE(KIVGetEntry(h, part, &key, &value) == KIV_ENTRY_SECTION && KIVSameNameNoCase(key, section.c_str()));
      // The section is a run of the whole text's lines.
      std::size_t length = 0;
      while (part[length]) length += std::strlen(part + length) + 1;
      KIVFUZZ_REQUIRE(memmem(expected.data(), expected.size(), part, length) != nullptr);
      std::free(part);
    }
  }

  char *list = nullptr;
  if (KIVGetSections(h, kFile, &list) == KIV_NO_ERROR) {
    KIVFUZZ_REQUIRE(list != nullptr);
    for (char *name = list; *name; name += std::strlen(name) + 1) {
      bool found = false;
      for (char *line = whole; *line && !found; line += std::strlen(line) + 1) {
        char *key = nullptr, *value = nullptr;
        found = KIVGetEntry(h, line, &key, &value) == KIV_ENTRY_SECTION && std::strcmp(key, name) == 0;
      }
      KIVFUZZ_REQUIRE(found);
    }
    std::free(list);
  }
  std::free(whole);
  KIVClose(h);
  kivfuzz::clear_scratch();
  return 0;
}
