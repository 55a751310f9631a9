#include "server_fixture.h"

#include <fstream>
#include <iterator>

#include "harness.h"
#include "server_cipher.h"
#include "server_log.h"

namespace kivfuzz {

void server_setup() {
  setup();
  static bool once = [] {
    tbxsrv::set_log_level(tbxsrv::LogLevel::quiet);
    return tbxsrv::cipher_load_key();
  }();
  if (!once) std::abort();
  clear_scratch();
  write_file("root/tools/.keep", "");
  write_file("outside/secret.ini", "[secret]\n");
}

std::string served_root() { return scratch() + "/root"; }

tbxsrv::Options served_options() {
  tbxsrv::Options o;
  o.root = served_root();
  o.mappings = {{"TBXDATA", o.root}, {"TBXTOOLS", o.root + "/tools"}};
  return o;
}

void write_served_files(const std::vector<std::string_view> &parts, std::size_t first) {
  for (std::size_t i = first; i < parts.size(); ++i) {
    std::size_t feed = parts[i].find('\n');
    std::string_view contents =
        feed == std::string_view::npos ? std::string_view() : parts[i].substr(feed + 1);
    write_file("root/" + safe_path(parts[i].substr(0, feed), 5), contents);
  }
}

uint8_t take_flags(std::string_view *part) {
  if (part->empty()) return 0;
  uint8_t flags = static_cast<uint8_t>(part->front());
  part->remove_prefix(1);
  return flags;
}

std::optional<std::string> read_whole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kivfuzz
