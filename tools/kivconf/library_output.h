// What the library says while a command runs: its handle messages (Linux,
// through KIV_DEBUG_OUTPUT) and what it writes to standard error, kept aside
// so that a failure can be explained in one line instead of a stream of
// messages. With --verbose both go to standard error as they come.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class LibraryOutput {
 public:
  explicit LibraryOutput(bool verbose);
  ~LibraryOutput();
  LibraryOutput(const LibraryOutput &) = delete;
  LibraryOutput &operator=(const LibraryOutput &) = delete;

  // Gives standard error back to the tool. Called before the tool writes
  // anything of its own there; later calls do nothing.
  void stop();

  bool kept() const { return stderr_copy_ != nullptr || !messages_path_.empty(); }
  // The handle messages in order, without their line ends.
  std::vector<std::string> messages() const;
  // The lines the library wrote to standard error.
  std::vector<std::string> error_lines() const;
  // Writes what the library wrote to standard error there after all.
  void pass_on() const;

 private:
  std::string messages_path_;
  std::FILE *stderr_copy_ = nullptr;
  int saved_stderr_ = -1;
};
