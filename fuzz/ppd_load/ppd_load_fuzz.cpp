// The input is a tree of PPD files, cut at each "\n---\n": "parameters.cfg",
// "servers.cfg" and "plotgrp.default" of the directory config/, then further
// files, each a path line and its contents (queue files along the search
// roots, other groups, includes, language tables). The handle is opened on
// "localhost": files it lacks locally would be asked of a PPD server, which
// no connect reaches here.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_walk.h"
#include "harness.h"
#include "kivconf.h"

namespace {

const char *const kFixedFiles[] = {"config/parameters.cfg", "config/servers.cfg", "config/plotgrp.default"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  kivfuzz::setup();
  kivfuzz::confine_ppd_reader();
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> parts = kivfuzz::split(input, "\n---\n", 16);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i < 3) {
      kivfuzz::write_file(kFixedFiles[i], parts[i]);
      continue;
    }
    std::size_t feed = parts[i].find('\n');
    std::string_view contents = feed == std::string_view::npos ? std::string_view() : parts[i].substr(feed + 1);
    kivfuzz::write_file(kivfuzz::safe_path(parts[i].substr(0, feed), 4), contents);
  }

  uint32_t error = 0;
  KIVHandle *h = KIVInit("localhost", 2000, KIV_BACKEND_PPD, "config", nullptr, &error);
  if (h) {
    kivfuzz::walk_catalogues(h, {"design", "no such group"}, "en", {"parameters.cfg", "plotgrp.default"});
    KIVFUZZ_REQUIRE(KIVClose(h) == KIV_NO_ERROR);
  }
  kivfuzz::clear_scratch();
  return 0;
}
