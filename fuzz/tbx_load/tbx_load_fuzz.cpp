// The input is a set of local configuration files, cut at each "\n---\n":
// the system parameters, the server file, the group file, "queues.ini", then
// further files, each a name line and its contents (queue files the groups
// name, language tables). Every list the handle gives must fit what it
// counted and hold records that print; a file that is missing locally would
// be fetched from the server, which has no host here and is never reached.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_walk.h"
#include "harness.h"
#include "kivconf.h"

namespace {

const char *const kFixedFiles[] = {"parameters.ini", "kivconfig.cfg", "queuegroups.ini", "queues.ini"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  kivfuzz::setup();
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> parts = kivfuzz::split(input, "\n---\n", 12);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i < 4) {
      kivfuzz::write_file(kFixedFiles[i], parts[i]);
      continue;
    }
    std::size_t feed = parts[i].find('\n');
    std::string name = kivfuzz::safe_name(parts[i].substr(0, feed), 40, "extra.ini");
    kivfuzz::write_file(name, feed == std::string_view::npos ? std::string_view() : parts[i].substr(feed + 1));
  }

  // No host: a file the directory lacks cannot be fetched.
  std::string serverFile = kivfuzz::scratch() + "/kivconfig.cfg";
  uint32_t error = 0;
  KIVHandle *h = KIVInit("", 4711, KIV_BACKEND_TAMBRIX, serverFile.c_str(), nullptr, &error);
  KIVFUZZ_REQUIRE((h != nullptr) == (error == KIV_NO_ERROR));
  if (h) {
    kivfuzz::walk_catalogues(h, {"no such group"}, "en", {"queues.ini"});
    KIVFUZZ_REQUIRE(KIVClose(h) == KIV_NO_ERROR);
  }
  kivfuzz::clear_scratch();
  return 0;
}
