#include "installation.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace e2e {

namespace {
fs::path sample_dir() { return fs::path(KIV_SOURCE_DIR) / "examples" / "tambrix"; }
}  // namespace

std::string remote_ini(const std::string &name) {
  return "%TBXDATA%/kivconfig/cache/tambrix/" + name;
}

std::string whoami(KIVHandle *h) {
  char *buffer = nullptr;
  uint32_t rc = KIVGetSection(h, remote_ini("whoami.ini").c_str(), "whoami", &buffer);
  std::string text = rc == 0 && buffer ? std::string(buffer + std::strlen(buffer) + 1) : "rc=" + std::to_string(rc);
  std::free(buffer);
  return text;
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifdef _WIN32
// Under Wine the Linux server reads the installation too: it lies in the
// build tree, whose path is the same on both sides of Wine's Z: drive.
TempDir::TempDir() {
  static int sequence = 0;
  fs::path base = fs::path(KIV_BINARY_DIR) / "Testing";
  fs::create_directories(base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("kiv-e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++sequence));
    if (fs::create_directory(candidate)) {
      path_ = candidate.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot create a directory under " + base.string());
}
#else
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kiv-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Installation::Installation() {
  local_ = base() + "/local";
  root_ = base() + "/served";
  fs::create_directories(local_);
  fs::create_directories(root_ + "/kivconfig/cache/tambrix");
  for (const auto &entry : fs::directory_iterator(sample_dir())) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    fs::copy_file(entry.path(), local_ + "/" + name);
    fs::path remote = name == "kivconfig.cfg" ? fs::path(root_) / "kivconfig" / name
                                              : fs::path(root_) / "kivconfig/cache/tambrix" / name;
    fs::copy_file(entry.path(), remote);
  }
}

Installation::~Installation() = default;

void Installation::add_server_ini(const std::string &name, const std::string &content) const {
  write_file(root_ + "/kivconfig/cache/tambrix/" + name, content);
}

}  // namespace e2e
