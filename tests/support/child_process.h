// Child processes of tests and benchmarks: started, watched and stopped one
// way on every platform. A child's standard output (and its standard error,
// unless it goes to a file of the caller's) lands in files of a private
// directory, so that what it wrote is there to read at once and a child
// that writes a lot never waits for a reader.
//
// Under Wine a program whose name does not end in ".exe" is a Linux program
// of the native build. Wine can start one but cannot wait for it, signal it
// or give it pipes, so it runs under kiv-hostrun (hostrun.cpp), which hands
// its output and exit status back through files. Programs ending in ".exe"
// are started with CreateProcess; their output comes back with CR LF line
// ends as LF, as reading it in text mode would.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivtest {

struct ChildSetup {
  std::vector<std::string> env = {};    // NAME=VALUE settings, for the child only
  std::vector<std::string> unset = {};  // names removed, for the child only
  // Standard output replaces this file (a path as the child sees it), and
  // output() is then empty; when empty it is kept here.
  std::string stdout_path = {};
  // Standard error is appended to this file (a path as the child sees it);
  // when empty it is kept like standard output (errors()).
  std::string stderr_path = {};
  bool merge_stderr = false;  // standard error into standard output, in the order written
};

class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();  // stops a child that still runs
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // argv[0] is the program's path; without a '/' it is looked up in PATH.
  // Standard input is empty. False with the reason when it cannot start.
  bool start(const std::vector<std::string> &argv, const ChildSetup &setup, std::string *error);
#ifndef _WIN32
  // Runs body in a forked copy of this process, with this process's standard
  // streams; the bytes it returns are result() once the copy has ended. Only
  // for single-threaded callers: the copy must find no lock held.
  bool start_function(std::function<std::string()> body, std::string *error);
#endif

  // Waits until standard output contains marker: false when the child ended
  // or timeout_ms passed first. text holds the output so far.
  bool wait_for_output(const std::string &marker, int timeout_ms, std::string *text);
  // Waits for the child to end by itself (timeout_ms < 0: without limit): its
  // exit status, or -1 when it ended by a signal, was not running, or was
  // still running after timeout_ms (it is then killed).
  int wait(int timeout_ms);
  // Sends the signal (POSIX numbering; SIGTERM unless told) and waits a few
  // seconds: the exit status, or -1 as for wait(). A Windows program cannot
  // take a signal and is ended at once.
  int stop(int signal_number = 15);
  bool running() const;
#ifndef _WIN32
  int pid() const;  // -1 when not running
#endif

  std::string output() const;  // standard output so far, all of it after the end
  std::string errors() const;  // standard error, when kept here
  std::string result() const;  // what a function child returned

  struct Running;  // the platform's record of a started child (child_process_os.h)

 private:
  bool prepare(std::string *error);  // a fresh directory and nothing kept
  void abandon();                     // the directory goes
  bool await_end(int timeout_ms, int *status);
  void finish();  // keeps what the ended child wrote
  std::string read_kept(const std::string &name) const;

  std::unique_ptr<Running> running_;
  std::string dir_;  // the child's private directory, while it runs
  bool windows_text_ = false;
  std::string out_, err_, result_;  // kept when the child has ended
};

// Runs a program to its end (at most timeout_ms): exit status (-1 when it did
// not exit normally or could not start) and what it wrote (err: why it could
// not start).
struct RunResult {
  int status;
  std::string out;
  std::string err;
};
RunResult run(const std::vector<std::string> &argv, const ChildSetup &setup = {}, int timeout_ms = 60000);

// A command line's words: split at blanks, where double quotes keep blanks
// within a word (no other quoting), as the tests write their command lines.
std::vector<std::string> words(const std::string &command_line);

// A file that a child wrote, whole ("" when it cannot be read); under Wine
// the path may be a Linux one.
std::string read_child_file(const std::string &path);

#ifdef _WIN32
// bin/ of the native build with kiv-hostrun and the servers (the
// KIVCONF_HOST_TOOLS_DIR cache variable); empty when the cross build was
// configured without one.
std::string host_tools_dir();
// Why Linux programs cannot run here, or empty when they can.
std::string host_tools_missing(const std::vector<std::string> &programs);
// A Linux path as a path of Wine's Z: drive.
std::string wine_path(const std::string &linux_path);
#endif

}  // namespace kivtest
