// What child_process.cpp asks of each platform (child_process_posix.cpp,
// child_process_win32.cpp).
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace kivtest {

struct ChildProcess::Running {
  // Starts the program with its output in files of dir; windows_text is set
  // when that output has CR LF line ends.
  static std::unique_ptr<Running> launch(const std::vector<std::string> &argv, const ChildSetup &setup,
                                         const std::string &dir, bool *windows_text, std::string *error);
  ~Running();
  // True once the child has ended, with its exit status (-1: not a normal
  // exit); never waits.
  bool ended(int *status);
  void signal(int signal_number);
  void kill();  // ends it without a chance to clean up

  struct Native;
  std::unique_ptr<Native> native;
};

namespace child_os {
// A new private directory for one child's files (a path that children of
// both kinds can write to).
bool make_dir(std::string *dir, std::string *error);
void remove_dir(const std::string &dir);
void sleep_ms(int ms);
// How long the waits sleep between looks at the child.
extern const int poll_ms;
}  // namespace child_os

}  // namespace kivtest
