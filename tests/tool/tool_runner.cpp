#include "tool_runner.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "platform/platform.h"

using namespace kiv;

namespace tooltest {

namespace fs = std::filesystem;

const std::string kSample = KIV_SOURCE_DIR "/examples/tambrix/kivconfig.cfg";

namespace {

// Read as text: the tool's lines end in CR LF on Windows.
std::string slurp(const fs::path &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Outcome run(const std::string &args, const std::string &wrapper) {
  const fs::path base = fs::temp_directory_path() /
                        ("kivconf_tool_" + std::to_string(plat::process_id()));
  const fs::path out = base.string() + ".out", err = base.string() + ".err";
  std::string command = wrapper + "\"" + KIVCONF_TOOL + "\" " + args + " >\"" + out.string() +
                        "\" 2>\"" + err.string() + "\"";
#if defined(_WIN32)
  command = "\"" + command + "\"";  // cmd /c strips the outer pair
#endif
  int status = std::system(command.c_str());
#if !defined(_WIN32)
  status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  Outcome r{status, slurp(out), slurp(err)};
  fs::remove(out);
  fs::remove(err);
  return r;
}

Outcome local(const std::string &args) { return run("--local \"" + kSample + "\" " + args); }

}  // namespace tooltest
