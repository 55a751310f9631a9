#include "failure.h"

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "error_text.h"

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Handle messages that report progress; any other message reports a failure.
bool is_progress(std::string_view message) {
  for (std::string_view p :
       {"Connecting to remote server", "Disconnecting from remote server", "Reading local file",
        "Getting remote file", "Extracting section", "Filtering for group", "Querying queue",
        "Queues for group have already been read"})
    if (starts_with(message, p)) return true;
  return false;
}

// The PPD port the library uses: --port (which the library puts into
// KPPD_PORT), else KPPD_PORT's leading number, else 2000.
uint32_t ppd_port(const Options &opts) {
  if (opts.port) return opts.port;
  const char *text = std::getenv("KPPD_PORT");
  char *end = nullptr;
  long port = text ? std::strtol(text, &end, 10) : 0;
  return text && end != text ? static_cast<uint32_t>(port) : 2000;
}

std::string server_of(const Options &opts) {
  if (opts.backend->type == KIV_BACKEND_PPD) {
    std::string host = opts.host;
    if (host.empty()) {
      const char *fallback = std::getenv("KELDPPDHOST");
      host = fallback ? fallback : "";
    }
    return "PPD server " + (host.empty() ? std::string("(no host)") : host) + " port " +
           std::to_string(ppd_port(opts));
  }
  return "TAMBRIX server " + (opts.host.empty() ? std::string("(no host)") : opts.host) +
         " port " + std::to_string(opts.port);
}

std::string ppd_roots(const Options &opts) {
  std::string set;
  for (const char *root : {"KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME"}) {
    const char *value = std::getenv(root);
    if (value && *value) set += std::string(set.empty() ? "" : ", ") + root;
  }
  return std::string("PPD files are looked for in ") +
         (opts.local ? "the --local directory, " : "") +
         "KELDPLOTPPD, KELDPLOTLIB, KELDPLOTALTLIB and KELDPLOTHOME (" +
         (set.empty() ? "none is set" : "set: " + set) + "), and otherwise asked of the PPD server";
}

const char *verbose_hint() {
#if defined(_WIN32)
  return "every step the library took is in the debugger output";
#else
  return "run with --verbose to see every step";
#endif
}

}  // namespace

void report_local_problem(const Options &opts, const LocalProblem &problem) {
  std::cerr << "kivconf: cannot read " << problem.path << ": " << problem.reason << '\n';
  if (opts.backend->type == KIV_BACKEND_TAMBRIX && opts.local && problem.path != *opts.local)
    std::cerr << "kivconf: without --host or --port, files missing from the local directory "
                 "are not asked of a server\n";
}

void report_failure(const Options &opts, const LibraryError &error, const LibraryOutput &output) {
  std::cerr << "kivconf: error " << error.code << ": " << error_text(error.code);
  if (!error.subject.empty()) std::cerr << ": " << error.subject;
  std::cerr << '\n';

  // The library's last word: a handle message that is not progress, else
  // the last line it wrote to standard error.
  bool asked_server = error.code == KIV_ERR_CONNECT;
  std::string cause;
  for (const std::string &m : output.messages()) {
    asked_server = asked_server || starts_with(m, "Connecting to remote server") ||
                   starts_with(m, "Getting remote file");
    if (!is_progress(m)) cause = m;
  }
  const std::vector<std::string> lines = output.error_lines();
  for (const std::string &line : lines)
    asked_server = asked_server || line.find("ppd server") != std::string::npos;
  if (cause.empty() && !lines.empty()) cause = lines.back();

  if (asked_server) {
    for (const std::string &file : missing_local_files(opts))
      std::cerr << "kivconf: not in the local directory, so asked of the server: " << file << '\n';
    std::cerr << "kivconf: " << server_of(opts) << (cause.empty() ? "" : ": " + cause) << '\n';
  }
  else if (!cause.empty())
    std::cerr << "kivconf: " << cause << '\n';
  if (opts.backend->type == KIV_BACKEND_PPD &&
      (asked_server || error.code == KIV_ERR_NO_FILE || error.code == KIV_ERR_NO_GROUP ||
       error.code == KIV_ERR_NO_QUEUE))
    std::cerr << "kivconf: " << ppd_roots(opts) << '\n';
  // A group, queue or section that is not there needs no more words.
  const bool plain_absence = error.code == KIV_ERR_NO_SECTION || error.code == KIV_ERR_NO_QUEUE ||
                             error.code == KIV_ERR_NO_GROUP;
  if (!opts.verbose && (asked_server || !cause.empty() || !plain_absence))
    std::cerr << "kivconf: " << verbose_hint() << '\n';
}
