#include "tool_runner.h"

#include <vector>

namespace tooltest {

const std::string kSample = KIV_SOURCE_DIR "/examples/tambrix/kivconfig.cfg";

Outcome run(const std::string &args, const std::string &wrapper) {
  std::vector<std::string> argv = kivtest::words(wrapper);
  argv.push_back(KIVCONF_TOOL);
  for (std::string &word : kivtest::words(args)) argv.push_back(std::move(word));
  return kivtest::run(argv);
}

Outcome local(const std::string &args) { return run("--local \"" + kSample + "\" " + args); }

}  // namespace tooltest
