#include "local_files.h"

#include <filesystem>
#include <fstream>

#include "names.h"
#include "ppd_search.h"

namespace {

namespace fs = std::filesystem;

std::optional<LocalProblem> readable_file(const std::string &path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return LocalProblem{path, "no such file", ""};
  if (ec) return LocalProblem{path, ec.message(), ""};
  if (!fs::is_regular_file(st)) return LocalProblem{path, "not a regular file", ""};
  if (!std::ifstream(path, std::ios::binary)) return LocalProblem{path, "permission denied", ""};
  return std::nullopt;
}

std::optional<LocalProblem> readable_directory(const std::string &path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return LocalProblem{path, "no such directory", ""};
  if (ec) return LocalProblem{path, ec.message(), ""};
  if (!fs::is_directory(st)) return LocalProblem{path, "not a directory", ""};
  fs::directory_iterator listing(path, ec);
  if (ec) return LocalProblem{path, "permission denied", ""};
  return std::nullopt;
}

// FILE where the library reads it locally: the TAMBRIX backend takes its
// base name in the local directory, the PPD backend searches for it.
std::optional<LocalProblem> local_problem(const Options &opts, const std::string &file) {
  if (opts.backend->type == KIV_BACKEND_PPD) {
    std::optional<std::string> found = find_ppd(*opts.local, file);
    // Below an absolute directory the search roots are not searched.
    if (!found)
      return LocalProblem{file,
                          "not found in " + *opts.local +
                              (opts.local->rfind('/', 0) == 0 ? "" : " or the PPD search roots"),
                          ""};
    return readable_file(*found);
  }
  return readable_file(local_directory(*opts.local) + base_name(file));
}

}  // namespace

std::string local_directory(const std::string &server_file) {
  std::size_t cut = server_file.find_last_of("/\\");
  return cut == std::string::npos ? "" : server_file.substr(0, cut + 1);
}

std::optional<LocalProblem> check_local_path(const Options &opts) {
  if (!opts.local) return std::nullopt;
  if (opts.server_given && !fs::exists(*opts.local)) return std::nullopt;
  if (opts.backend->type == KIV_BACKEND_PPD) return readable_directory(*opts.local);
  return readable_file(*opts.local);
}

void require_local(const Options &opts, const std::string &file, const std::string &what) {
  if (!opts.local_only()) return;
  if (std::optional<LocalProblem> problem = local_problem(opts, file)) {
    problem->what = what;
    throw LocalMissing{*problem};
  }
}

std::vector<std::string> not_found_here(const Options &opts, const std::vector<std::string> &files) {
  std::vector<std::string> missing;
  for (const std::string &file : files) {
    if (opts.backend->type == KIV_BACKEND_PPD) {
      if (!find_ppd(opts.local.value_or(""), file)) missing.push_back(file);
    } else if (opts.local) {
      const std::string path = local_directory(*opts.local) + base_name(file);
      std::error_code ec;
      if (!fs::exists(path, ec)) missing.push_back(path);
    }
  }
  return missing;
}
