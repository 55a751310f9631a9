#include "child_process.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include "child_process_os.h"

namespace kivtest {

namespace {

using Clock = std::chrono::steady_clock;

// How long a signalled child has to end before it is killed, and a killed
// one before it is given up on.
constexpr int stop_limit_ms = 10000;
constexpr int kill_limit_ms = 10000;

std::string without_carriage_returns(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out += text[i];
  return out;
}

}  // namespace

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::prepare(std::string *error) {
  if (running_) {
    *error = "already running";
    return false;
  }
  out_.clear();
  err_.clear();
  result_.clear();
  windows_text_ = false;
  return child_os::make_dir(&dir_, error);
}

void ChildProcess::abandon() {
  if (dir_.empty()) return;
  child_os::remove_dir(dir_);
  dir_.clear();
}

bool ChildProcess::start(const std::vector<std::string> &argv, const ChildSetup &setup, std::string *error) {
  if (argv.empty()) {
    *error = "no program";
    return false;
  }
  if (!prepare(error)) return false;
  running_ = Running::launch(argv, setup, dir_, &windows_text_, error);
  if (!running_) abandon();
  return running_ != nullptr;
}

bool ChildProcess::running() const { return running_ != nullptr; }

std::string ChildProcess::read_kept(const std::string &name) const {
  if (dir_.empty()) return "";
  std::string text = read_child_file(dir_ + "/" + name);
  return windows_text_ ? without_carriage_returns(text) : text;
}

void ChildProcess::finish() {
  running_.reset();
  out_ = read_kept("stdout");
  err_ = read_kept("stderr");
  result_ = read_child_file(dir_ + "/result");
  abandon();
}

std::string ChildProcess::output() const { return running_ ? read_kept("stdout") : out_; }
std::string ChildProcess::errors() const { return running_ ? read_kept("stderr") : err_; }
std::string ChildProcess::result() const { return result_; }

bool ChildProcess::wait_for_output(const std::string &marker, int timeout_ms, std::string *text) {
  text->clear();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running_) {
    // Whether it ended first: output read after that is all there will be.
    int status = -1;
    bool ended = running_->ended(&status);
    *text = read_kept("stdout");
    if (text->find(marker) != std::string::npos) return true;
    if (ended || Clock::now() >= deadline) return false;
    child_os::sleep_ms(child_os::poll_ms);
  }
  *text = out_;
  return text->find(marker) != std::string::npos;
}

bool ChildProcess::await_end(int timeout_ms, int *status) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!running_->ended(status)) {
    if (timeout_ms >= 0 && Clock::now() >= deadline) return false;
    child_os::sleep_ms(child_os::poll_ms);
  }
  return true;
}

int ChildProcess::wait(int timeout_ms) {
  if (!running_) return -1;
  int status = -1;
  if (!await_end(timeout_ms, &status)) {
    running_->kill();
    await_end(kill_limit_ms, &status);
    status = -1;
  }
  finish();
  return status;
}

int ChildProcess::stop(int signal_number) {
  if (!running_) return -1;
  int status = -1;
  if (running_->ended(&status)) {
    finish();
    return status;
  }
  running_->signal(signal_number);
  return wait(stop_limit_ms);
}

RunResult run(const std::vector<std::string> &argv, const ChildSetup &setup, int timeout_ms) {
  ChildProcess child;
  std::string error;
  if (!child.start(argv, setup, &error)) return {-1, "", error};
  int status = child.wait(timeout_ms);
  return {status, child.output(), child.errors()};
}

std::vector<std::string> words(const std::string &command_line) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false, quoted = false;
  for (char c : command_line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) out.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(word);
  return out;
}

std::string read_child_file(const std::string &path) {
#ifdef _WIN32
  std::ifstream in(wine_path(path), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kivtest
