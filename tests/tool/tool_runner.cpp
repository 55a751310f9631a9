#include "tool_runner.h"

#include <filesystem>

#include "platform/platform.h"

namespace tooltest {

namespace fs = std::filesystem;

const std::string kSample = KIV_SOURCE_DIR "/examples/tambrix/kivconfig.cfg";

Outcome run(const std::string &args, const kivtest::ChildSetup &setup, const std::string &wrapper) {
  std::vector<std::string> argv = kivtest::words(wrapper);
  argv.push_back(KIVCONF_TOOL);
  for (std::string &word : kivtest::words(args)) argv.push_back(std::move(word));
  return kivtest::run(argv, setup);
}

Outcome local(const std::string &args) { return run("--local \"" + kSample + "\" " + args); }

ServerRoot::ServerRoot(const std::string &installation, const std::string &name) {
  const fs::path root = fs::path(KIV_BINARY_DIR) / "Testing" /
                        fs::path("kivconf-" + name + "-").concat(std::to_string(kiv::plat::process_id()));
  fs::remove_all(root);
  fs::create_directories(root / "kivconfig/cache/tambrix");
  for (const fs::directory_entry &f : fs::directory_iterator(installation)) {
    const std::string file = f.path().filename().string();
    fs::copy_file(f.path(), root / (file == "kivconfig.cfg" ? "kivconfig" : "kivconfig/cache/tambrix") / file);
  }
  path_ = root.generic_string();
}

ServerRoot::~ServerRoot() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ServerRoot::cache_file(const std::string &name) const { return path_ + "/kivconfig/cache/tambrix/" + name; }

}  // namespace tooltest
