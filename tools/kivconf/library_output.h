// What the library says while a command runs: its handle messages (Linux,
// through KIV_DEBUG_OUTPUT) and the lines it writes to standard output and
// standard error. They are kept in memory for the command's whole run, so
// that a failure is told by its first cause instead of a stream of lines;
// with --verbose they also go to standard error as they come.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct LibraryLine {
  bool message = false;  // a handle message; else a line of the library's own
  std::string text;      // without its line end
};

class LibraryOutput {
 public:
  explicit LibraryOutput(bool verbose);
  ~LibraryOutput();
  LibraryOutput(const LibraryOutput &) = delete;
  LibraryOutput &operator=(const LibraryOutput &) = delete;

  // What the library has said so far, every line of it.
  std::vector<LibraryLine> lines();

  // Gives standard output and standard error back to the tool. Called
  // before the tool writes anything of its own there; later calls do
  // nothing, and lines() then has everything.
  void stop();

 private:
  void drain();
  void take(std::string line);

  const bool verbose_;
  int read_end_ = -1;
  int saved_stderr_ = -1;
  std::thread reader_;
  std::string partial_;  // the reader's: a line not yet ended

  unsigned marks_sent_ = 0;

  std::mutex lock_;  // what follows, shared with the reader
  std::condition_variable marked_;
  std::vector<LibraryLine> lines_;
  std::size_t kept_bytes_ = 0;
  unsigned marks_seen_ = 0;
};
