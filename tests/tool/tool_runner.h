// The kivconf program run as a process, its output read back.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace tooltest {

// The sample TAMBRIX installation's server file.
extern const std::string kSample;

using Outcome = kivtest::RunResult;

// Runs the tool with the arguments (double quotes around words with
// blanks), in the test's environment with the setup's changes; a wrapper
// command, if given, runs it.
Outcome run(const std::string &args, const kivtest::ChildSetup &setup = {}, const std::string &wrapper = "");

// The same with --local and the sample installation.
Outcome local(const std::string &args);

// A tambrix-server root made of a directory in the layout of the samples
// (the server file beside the other ini files): the server file under
// kivconfig/, the rest in its cache. In the build tree, whose path the
// Linux server reads under Wine too; removed with the object.
class ServerRoot {
 public:
  ServerRoot(const std::string &installation, const std::string &name);
  ~ServerRoot();
  ServerRoot(const ServerRoot &) = delete;
  ServerRoot &operator=(const ServerRoot &) = delete;
  const std::string &path() const { return path_; }
  std::string cache_file(const std::string &name) const;

 private:
  std::string path_;
};

}  // namespace tooltest
