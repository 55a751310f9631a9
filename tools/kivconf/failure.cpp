#include "failure.h"

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "error_text.h"
#include "names.h"

namespace {

// The PPD port the library uses: --port (which the library puts into
// KPPD_PORT), else KPPD_PORT's leading number, else 2000.
uint32_t ppd_port(const Options &opts) {
  if (opts.port) return opts.port;
  const char *text = std::getenv("KPPD_PORT");
  char *end = nullptr;
  long port = text ? std::strtol(text, &end, 10) : 0;
  return text && end != text && port > 0 && port < 65536 ? static_cast<uint32_t>(port) : 2000;
}

std::string ppd_host(const Options &opts) {
  if (!opts.host.empty()) return opts.host;
  const char *fallback = std::getenv("KELDPPDHOST");
  return fallback ? fallback : "";
}

bool ppd(const Options &opts) { return opts.backend->type == KIV_BACKEND_PPD; }

void set_server(const Options &opts, Failure *f) {
  f->host = ppd(opts) ? ppd_host(opts) : opts.host;
  f->port = ppd(opts) ? ppd_port(opts) : opts.port;
}

std::string server_words(const Failure &f, const Options &opts) {
  return std::string(ppd(opts) ? "PPD" : "TAMBRIX") + " server " + (f.host.empty() ? "(no host)" : f.host) +
         " port " + std::to_string(f.port.value_or(0));
}

// What the step was, for people.
std::string step_words(const Failure &f, const Options &opts) {
  const std::string server = server_words(f, opts);
  const std::string for_file = f.file.empty() ? "" : " for " + f.file;
  if (f.step == "connect") return "connecting to " + server + for_file;
  if (f.step == "fetch") return "fetching " + f.file + " from " + server;
  if (f.step == "read") return "reading " + f.file;
  if (f.step == "send") return "sending to " + server + for_file;
  if (f.step == "receive") return "receiving from " + server + for_file;
  return "";
}

std::string ppd_roots(const Options &opts) {
  std::string set;
  for (const char *root : {"KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME"}) {
    const char *value = std::getenv(root);
    if (value && *value) set += std::string(set.empty() ? "" : ", ") + root;
  }
  return std::string("PPD files are looked for in ") + (opts.local ? "the --local directory, " : "") +
         "KELDPLOTPPD, KELDPLOTLIB, KELDPLOTALTLIB and KELDPLOTHOME (" +
         (set.empty() ? "none is set" : "set: " + set) + ")" + (opts.local_only() ? "" : ", and otherwise asked of the PPD server");
}

bool is_traffic_key(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// What a reason says about the traffic key, which the library's texts do
// not: a key that is malformed, or one the server does not share.
std::optional<std::string> traffic_key_words(const std::string &reason) {
  const char *key = std::getenv("PTEL_TRAFFIC_KEY");
  if (reason.find("error in configuration file") != std::string::npos && key && *key &&
      std::string_view(key).find('%') == std::string_view::npos && !is_traffic_key(key))
    return "PTEL_TRAFFIC_KEY is no traffic key: it must be 32 hexadecimal digits, and it has " +
           std::to_string(std::string_view(key).size()) + " characters";
  if (reason.find("pTel server: wrong command") != std::string::npos)
    return "the server did not understand the request: its traffic key and this client's "
           "(PTEL_TRAFFIC_KEY) differ, or it speaks another protocol";
  return std::nullopt;
}

const char *verbose_hint() {
#if defined(_WIN32)
  return "every step the library took is in the debugger output";
#else
  return "run with --verbose to see every step";
#endif
}

// The cause's step, file and reason, and the lines that tell them.
void add_cause(const Options &opts, const Cause &cause, Failure *f) {
  f->step = cause.step;
  f->file = cause.file;
  f->reason = cause.reason;
  // The server the library names is the one it asked.
  if (!cause.host.empty()) {
    f->host = cause.host;
    f->port = cause.port;
  } else if (!f->port && !cause.step.empty() && cause.step != "read") {
    set_server(opts, f);
  }
  // A cause in the library's own words is put to the server, if one was asked.
  std::string step = step_words(*f, opts);
  if (step.empty() && f->port) step = server_words(*f, opts);
  f->lines.push_back(step.empty() ? cause.reason : step + ": " + cause.reason);
  if (std::optional<std::string> key = traffic_key_words(cause.reason)) f->lines.push_back(*key);
}

// Files the call needed that are not here, so the library asked the server.
void add_asked(const Options &opts, const std::vector<std::string> &files, Failure *f) {
  std::string list;
  for (const std::string &file : not_found_here(opts, files)) list += (list.empty() ? "" : ", ") + file;
  if (list.empty()) return;
  f->lines.push_back(
      (ppd(opts) ? "not found here, so asked of the PPD server: " : "not in the local directory, so asked of the server: ") +
      list);
}

void add_hint(const Options &opts, Failure *f) {
  if (!opts.verbose) f->lines.push_back(verbose_hint());
}

}  // namespace

Failure argument_failure(const std::string &error) {
  Failure f;
  f.text = error;
  f.step = "arguments";
  f.lines = {error};
  f.status = 2;
  return f;
}

Failure local_failure(const Options &opts, const LocalProblem &problem) {
  Failure f;
  f.code = problem.reason == "no such file" || problem.reason.rfind("not found", 0) == 0 ? KIV_ERR_NO_FILE
                                                                                         : KIV_ERR_GENERIC;
  f.text = error_text(*f.code);
  f.file = problem.path;
  f.step = "read";
  f.reason = problem.reason;
  f.lines.push_back("cannot read " + problem.path + (problem.what.empty() ? "" : " (" + problem.what + ")") + ": " +
                    problem.reason);
  if (opts.local_only() && opts.local && problem.path != *opts.local)
    f.lines.push_back("without --host or --port, files missing from the local directory are not asked of a server");
  return f;
}

Failure library_failure(const Options &opts, const LibraryError &error, const std::vector<Cause> &causes) {
  Failure f;
  // A fetch or read that failed before the call did is the first cause:
  // what followed it rests on it.
  std::optional<Cause> first_failure = first_real_failure(causes);
  if (!ppd(opts) && first_failure && !first_failure->file.empty())
    return passed_over_failure(opts, *first_failure, error.files);
  std::optional<Cause> cause = first_cause(causes);
  // The PPD backend reports a group file it could not get from its server
  // as a group that does not exist.
  bool server_failed = false;
  for (const Cause &c : causes) server_failed = server_failed || c.ppd_server_failed;
  f.code = error.code == KIV_ERR_NO_GROUP && server_failed ? KIV_ERR_CONNECT : error.code;
  f.text = error_text(*f.code);
  f.subject = error.subject;
  // The first file it could not get is the one to name.
  if (f.code != error.code) {
    const std::vector<std::string> asked = not_found_here(opts, error.files);
    f.subject = asked.empty() ? "" : asked.front();
  }
  f.lines.push_back("error " + std::to_string(*f.code) + ": " + f.text + (f.subject.empty() ? "" : ": " + f.subject));

  const bool server_asked = *f.code == KIV_ERR_CONNECT || server_failed;
  if (server_asked) set_server(opts, &f);
  // A group, queue or section that is not there needs no more words.
  const bool absence =
      *f.code == KIV_ERR_NO_SECTION || *f.code == KIV_ERR_NO_QUEUE || *f.code == KIV_ERR_NO_GROUP;
  if (cause && !(absence && cause->absent)) add_cause(opts, *cause, &f);
  else if (server_asked) f.lines.push_back(server_words(f, opts));
  if (server_asked) add_asked(opts, error.files, &f);
  if (ppd(opts) && (server_asked || *f.code == KIV_ERR_NO_FILE || *f.code == KIV_ERR_NO_GROUP ||
                    *f.code == KIV_ERR_NO_QUEUE))
    f.lines.push_back(ppd_roots(opts));
  if (cause || server_asked || !absence) add_hint(opts, &f);
  return f;
}

Failure passed_over_failure(const Options &opts, const Cause &cause, const std::vector<std::string> &files) {
  Failure f;
  f.code = cause.step == "fetch" || cause.step == "connect" ? KIV_ERR_CONNECT : KIV_ERR_GENERIC;
  f.text = error_text(*f.code);
  f.subject = cause.file.empty() ? "" : base_name(cause.file);
  f.lines.push_back("error " + std::to_string(*f.code) + ": " + f.text + (f.subject.empty() ? "" : ": " + f.subject));
  if (*f.code == KIV_ERR_CONNECT) set_server(opts, &f);
  add_cause(opts, cause, &f);
  if (*f.code == KIV_ERR_CONNECT) add_asked(opts, files, &f);
  add_hint(opts, &f);
  return f;
}

void report(const Failure &f, bool as_json, std::ostream &out) {
  for (const std::string &line : f.lines) std::cerr << "kivconf: " << line << '\n';
  if (!as_json) return;
  using nlohmann::json;
  auto text_or_null = [](const std::string &s) { return s.empty() ? json(nullptr) : json(s); };
  json error = {{"code", f.code ? json(*f.code) : json(nullptr)},
                {"text", f.text},
                {"subject", text_or_null(f.subject)},
                {"file", text_or_null(f.file)},
                {"step", text_or_null(f.step)},
                {"host", f.port ? json(f.host) : json(nullptr)},
                {"port", f.port ? json(*f.port) : json(nullptr)},
                {"reason", text_or_null(f.reason)}};
  out << json{{"format", 1}, {"error", error}}.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}
