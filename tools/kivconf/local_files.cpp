#include "local_files.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::optional<LocalProblem> readable_file(const std::string &path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return LocalProblem{path, "no such file"};
  if (ec) return LocalProblem{path, ec.message()};
  if (!fs::is_regular_file(st)) return LocalProblem{path, "not a regular file"};
  if (!std::ifstream(path, std::ios::binary)) return LocalProblem{path, "permission denied"};
  return std::nullopt;
}

std::optional<LocalProblem> readable_directory(const std::string &path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return LocalProblem{path, "no such directory"};
  if (ec) return LocalProblem{path, ec.message()};
  if (!fs::is_directory(st)) return LocalProblem{path, "not a directory"};
  fs::directory_iterator listing(path, ec);
  if (ec) return LocalProblem{path, "permission denied"};
  return std::nullopt;
}

// The part of a name after its last backslash, then after its last slash.
std::string base_name(const std::string &name) {
  std::string base = name.substr(name.find_last_of('\\') + 1);
  return base.substr(base.find_last_of('/') + 1);
}

}  // namespace

std::string local_directory(const std::string &server_file) {
  std::size_t cut = server_file.find_last_of("/\\");
  return cut == std::string::npos ? "" : server_file.substr(0, cut + 1);
}

std::optional<LocalProblem> check_local_path(const Options &opts) {
  if (!opts.local || opts.local->empty()) return std::nullopt;
  if (opts.backend->type == KIV_BACKEND_PPD) return readable_directory(*opts.local);
  // With a server given, a server file that is not here is fetched under
  // its name.
  if (opts.server_given && !std::filesystem::exists(*opts.local)) return std::nullopt;
  return readable_file(*opts.local);
}

// The files a command reads with --local besides the server file: those the
// library must have, in the local directory.
std::vector<std::string> needed_files(const Options &opts) {
  if (!opts.local || opts.local->empty() || opts.backend->type != KIV_BACKEND_TAMBRIX) return {};
  std::vector<std::string> files = {"parameters.ini"};
  if (opts.command == "section" || opts.command == "sections") files.push_back(opts.operands[0]);
  if (opts.command == "language") files.push_back(opts.operands[0] + ".ini");
  const std::string dir = local_directory(*opts.local);
  for (std::string &file : files) file = dir + base_name(file);
  return files;
}

std::optional<LocalProblem> check_local_files(const Options &opts) {
  if (opts.server_given) return std::nullopt;
  for (const std::string &file : needed_files(opts))
    if (auto problem = readable_file(file)) return problem;
  return std::nullopt;
}

std::vector<std::string> missing_local_files(const Options &opts) {
  std::vector<std::string> missing;
  for (const std::string &file : needed_files(opts))
    if (!std::filesystem::exists(file)) missing.push_back(file);
  return missing;
}
