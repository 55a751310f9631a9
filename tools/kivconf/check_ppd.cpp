// The PPD backend's files, read by the loading rules of the server list, the
// system parameters, the group files and the queue files; includes that are
// not found, in the files found locally.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "check.h"
#include "check_source.h"
#include "check_values.h"
#include "commands.h"

namespace {

namespace fs = std::filesystem;

std::string in_quotes(const std::string &text) { return std::string("'") + text + "'"; }

bool regular(const std::string &path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool directory(const std::string &path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

struct Root {
  const char *variable;
  bool customer;
};
constexpr Root kRoots[] = {
    {"KELDPLOTPPD", false}, {"KELDPLOTLIB", true}, {"KELDPLOTALTLIB", true}, {"KELDPLOTHOME", false}};

// Where the library finds a PPD file: the request's directory, the name by
// itself, then the search roots (customer directories first).
std::optional<std::string> find_ppd(const std::string &dir, const std::string &file) {
  if (!dir.empty() && regular(dir + "/" + file)) return dir + "/" + file;
  if (regular(file)) return file;
  if ((!dir.empty() ? dir : file).rfind('/', 0) == 0) return std::nullopt;
  for (const Root &root : kRoots) {
    const char *value = std::getenv(root.variable);
    if (!value || !*value) continue;
    const std::string base = value;
    auto under = [&](const std::string &top) {
      if (!dir.empty() && directory(top + "/" + dir)) return top + "/" + dir + "/" + file;
      return top + "/" + file;
    };
    if (root.customer && regular(under(base + "/customer"))) return under(base + "/customer");
    if (regular(under(base))) return under(base);
  }
  return std::nullopt;
}

// The directories whose plotgrp files are groups.
std::vector<std::string> group_dirs(const std::string &dir) {
  std::vector<std::string> dirs;
  if (!dir.empty()) dirs.push_back(dir);
  for (const Root &root : kRoots) {
    const char *value = std::getenv(root.variable);
    if (!value || !*value) continue;
    if (root.customer) dirs.push_back(std::string(value) + "/customer");
    dirs.push_back(value);
  }
  return dirs;
}

// A result line of the PPD backend: "[name]" or "name=value".
struct PpdLine {
  bool header = false;
  std::string name;
  std::string value;
};

PpdLine split(const std::string &line) {
  if (!line.empty() && line[0] == '[')
    return PpdLine{true, line.substr(1, line.size() > 1 && line.back() == ']' ? line.size() - 2 : std::string::npos), ""};
  std::size_t eq = line.find('=');
  PpdLine out{false, line.substr(0, eq), ""};
  while (!out.name.empty() && static_cast<unsigned char>(out.name.back()) <= 32) out.name.pop_back();
  if (eq != std::string::npos) {
    std::size_t v = line.find_first_not_of(" \t=", eq + 1);
    if (v != std::string::npos) out.value = line.substr(v);
  }
  return out;
}

struct SysParam {
  std::string name;
  std::string display_name;
  uint32_t type = KIV_PARAM_JOB;
  uint32_t data_type = KIV_DATATYPE_STRING;
  std::string value;
  std::string range;
};

class PpdCheck {
 public:
  PpdCheck(KIVHandle *h, const Options &opts, CheckReport *report)
      : h_(h), opts_(opts), report_(report), dir_(opts.local ? *opts.local : "") {}

  void run() {
    servers();
    parameters();
    groups();
    for (const std::string &file : scanned_) scan_includes(file, 0, {});
  }

 private:
  // The name a finding gives a file: where it was found here, else its name.
  std::string shown(const std::string &file) const { return find_ppd(dir_, file).value_or(file); }

  void add(const char *kind, const std::string &file, const std::string &section,
           const std::string &message) {
    add_finding(report_, kind, shown(file), section, 0, message);
  }

  // With the host localhost the files are local and a server only the
  // fallback: one that does not answer leaves a file not found. Else a
  // server that cannot be reached fails the check as a whole.
  void unreachable(uint32_t rc, const std::string &file) {
    if (rc != KIV_ERR_CONNECT) return;
    if (!same_name(opts_.host, "localhost")) throw LibraryError{rc, file};
    server_down_ = true;
  }
  std::string not_found() const {
    return server_down_ ? "not found, and no PPD server answers for it" : "not found";
  }

  std::optional<std::vector<PpdLine>> read(const std::string &file) {
    Source source = read_library(h_, file);
    unreachable(source.error, file);
    if (!source.found()) return std::nullopt;
    report_->files.push_back(shown(file));
    if (find_ppd(dir_, file)) scanned_.push_back(*find_ppd(dir_, file));
    std::vector<PpdLine> lines;
    for (const SourceLine &l : source.lines) lines.push_back(split(l.text));
    return lines;
  }

  void servers() {
    auto lines = read("servers.cfg");
    if (!lines) {
      add("missing-file", "servers.cfg", "", not_found() + ": the installation lists no server");
      return;
    }
    // The library reads the first section Hosts only.
    int hosts = 0;
    std::vector<std::string> seen;
    bool in_hosts = false;
    for (const PpdLine &l : *lines) {
      if (l.header) {
        in_hosts = same_name(l.name, "Hosts") && ++hosts == 1;
        if (same_name(l.name, "Hosts") && hosts == 2)
          add("duplicate", "servers.cfg", l.name, "a second section Hosts is ignored: only the first is read");
        continue;
      }
      if (!in_hosts) continue;
      if (std::any_of(seen.begin(), seen.end(), [&](const std::string &s) { return same_name(s, l.name); }))
        add("duplicate", "servers.cfg", "Hosts", "server " + in_quotes(l.name) + " is listed again: this entry is ignored");
      else
        seen.push_back(l.name);
    }
  }

  void parameters() {
    auto lines = read("parameters.cfg");
    if (!lines) {
      add("missing-file", "parameters.cfg", "", not_found() + ": the installation has no system parameter");
      return;
    }
    std::optional<SysParam> pending;
    std::vector<std::string> keys_seen;
    std::string section;
    auto complete = [&] {
      if (!pending) return;
      check_param(*pending, section);
      params_.push_back(*pending);
      pending.reset();
    };
    for (const PpdLine &l : *lines) {
      if (l.header) {
        complete();
        section = l.name;
        if (std::any_of(params_.begin(), params_.end(), [&](const SysParam &p) { return same_name(p.name, l.name); }))
          add("duplicate", "parameters.cfg", section,
              "parameter " + in_quotes(l.name) + " is defined again: both are listed, and queues take the first");
        pending = SysParam{l.name.substr(0, 79), l.name.substr(0, 79), KIV_PARAM_JOB, KIV_DATATYPE_STRING, "", ""};
        keys_seen.clear();
        continue;
      }
      if (!pending) continue;
      for (const char *known : {"name", "type", "datatype", "default", "range"}) {
        if (!same_name(l.name, known)) continue;
        if (std::find(keys_seen.begin(), keys_seen.end(), known) != keys_seen.end())
          add("duplicate", "parameters.cfg", section,
              std::string(known) + " is given again: the later value " + in_quotes(l.value) + " replaces the earlier");
        keys_seen.push_back(known);
        std::string k = known;
        if (k == "name") pending->display_name = l.value;
        if (k == "type") {
          pending->type = KIVGetParamType(l.value.c_str());
          if (auto problem = type_word_problem(l.value)) add("bad-value", "parameters.cfg", section, *problem);
        }
        if (k == "datatype") {
          pending->data_type = KIVGetParamDataType(l.value.c_str());
          if (auto problem = data_type_word_problem(l.value)) add("bad-value", "parameters.cfg", section, *problem);
        }
        if (k == "default") pending->value = l.value;
        if (k == "range") pending->range = l.value;
      }
    }
    complete();
  }

  void check_param(const SysParam &p, const std::string &section) {
    if (auto problem = value_problem("default", p.value, p.data_type)) add("bad-value", "parameters.cfg", section, *problem);
    if (auto problem = range_problem(p.range, p.data_type)) add("bad-value", "parameters.cfg", section, *problem);
    ParsedParameter parsed(p.data_type, p.value, p.range);
    if (auto problem = outside_range(parsed.value(), p.data_type, parsed.range_kind(), parsed.range()))
      add("out-of-range", "parameters.cfg", section, "default " + *problem);
    for (const SysParam &other : params_)
      if (same_name(other.display_name, p.display_name) && !same_name(other.name, p.name))
        add("duplicate", "parameters.cfg", section,
            "display name " + in_quotes(p.display_name) + " is also that of " + in_quotes(other.name) +
                ": queue entries go to " + in_quotes(other.name));
  }

  void groups() {
    std::vector<std::string> names = {"default"};
    for (const std::string &dir : group_dirs(dir_)) {
      std::error_code ec;
      for (const fs::directory_entry &entry : fs::directory_iterator(dir, ec)) {
        std::string file = entry.path().filename().string();
        if (file.rfind("plotgrp.", 0) != 0 || file.size() == 8) continue;
        std::string group = file.substr(8);
        if (std::none_of(names.begin(), names.end(), [&](const std::string &n) { return same_name(n, group); }))
          names.push_back(group);
      }
    }
    std::sort(names.begin() + 1, names.end());
    for (const std::string &group : names) check_group(group);
  }

  void check_group(const std::string &group) {
    const std::string file = "plotgrp." + group;
    char *buffer = nullptr;
    uint32_t rc = KIVGetSections(h_, file.c_str(), &buffer);
    unreachable(rc, file);
    std::vector<std::string> queues;
    for (const char *line = buffer; line && *line; line += std::char_traits<char>::length(line) + 1)
      queues.emplace_back(line);
    std::free(buffer);
    if (rc != KIV_NO_ERROR) {
      add("missing-file", file, "", not_found() + ": group " + in_quotes(group) + " has no queue");
      return;
    }
    report_->files.push_back(shown(file));
    if (auto found = find_ppd(dir_, file)) scanned_.push_back(*found);
    if (queues.empty()) add("empty-group", file, "", "group " + in_quotes(group) + ": this file names no queue");
    std::vector<std::string> seen;
    for (const std::string &q : queues) {
      if (std::find(seen.begin(), seen.end(), q) != seen.end()) {
        add("duplicate", file, q, "queue " + in_quotes(q) + " is listed again: the group lists it twice");
        continue;
      }
      seen.push_back(q);
      if (std::find(checked_.begin(), checked_.end(), q) == checked_.end()) {
        checked_.push_back(q);
        check_queue(q, file);
      }
    }
  }

  const SysParam *by_display_name(const std::string &name) const {
    for (const SysParam &p : params_)
      if (same_name(p.display_name, name)) return &p;
    return nullptr;
  }

  // The queue's PPD file as the library reads it: each entry for the system
  // parameter of its display name; a job parameter's value lists its range
  // and marks its default with "@".
  void check_queue(const std::string &queue, const std::string &group_file) {
    auto lines = read(queue);
    if (!lines) {
      add("missing-file", group_file, queue,
          "queue " + in_quotes(queue) + ": its PPD file " + in_quotes(queue) + " is " + not_found());
      return;
    }
    std::vector<const SysParam *> given;
    std::string section;
    for (const PpdLine &l : *lines) {
      if (l.header) {
        section = l.name;
        continue;
      }
      const SysParam *p = by_display_name(l.name);
      if (!p) {
        add("unknown-parameter", queue, section,
            in_quotes(l.name) + " is the display name of no system parameter: this entry is ignored");
        continue;
      }
      if (std::find(given.begin(), given.end(), p) != given.end())
        add("duplicate", queue, section,
            in_quotes(l.name) + " is given again: the queue lists " + in_quotes(p->name) + " twice");
      given.push_back(p);
      std::string value = l.value, range = l.value;
      if (!l.value.empty() && p->type == KIV_PARAM_JOB) {
        std::size_t at = l.value.find('@');
        value = at == std::string::npos ? "" : l.value.substr(at + 1, l.value.find_first_of(" \t", at) - at - 1);
        range.clear();
        for (std::size_t i = 0; i < l.value.size(); ++i) {
          char c = l.value[i];
          if (c == ' ' || c == '\t') {
            if (!range.empty() && range.back() != '|') range += '|';
          } else if (c != '@') {
            range += c;
          }
        }
      }
      const bool own_value = !value.empty();
      if (own_value)
        if (auto problem = value_problem("value", value, p->data_type))
          add("bad-value", queue, section, in_quotes(l.name) + ": " + *problem);
      ParsedParameter parsed(p->data_type, own_value ? value : p->value, range.empty() ? p->range : range);
      if (auto problem = outside_range(parsed.value(), p->data_type, parsed.range_kind(), parsed.range()))
        add("out-of-range", queue, section, in_quotes(l.name) + (own_value ? " value " : " default ") + *problem);
    }
  }

  // Include directives in a file found here, and in the files they include,
  // as deep as the reader follows them.
  void scan_includes(const std::string &path, int depth, std::vector<std::string> chain) {
    if (depth > 15 || std::find(chain.begin(), chain.end(), path) != chain.end()) return;
    chain.push_back(path);
    std::ifstream in(path, std::ios::binary);
    std::string line, logical, section;
    int number = 0, first = 0;
    while (std::getline(in, line)) {
      ++number;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (logical.empty()) first = number;
      if (!line.empty() && (line[0] == '!' || line[0] == '#') && logical.empty()) continue;
      if (!line.empty() && line.back() == '\\') {
        logical += line.substr(0, line.size() - 1);
        continue;
      }
      logical += line;
      std::string text = std::move(logical);
      logical.clear();
      if (text.empty()) continue;
      if (text[0] == '[') {
        section = split(text).name;
        continue;
      }
      if (text.size() < 7 || !same_name(text.substr(0, 7), "include")) continue;
      std::size_t end = text.find('=') != std::string::npos ? text.find('=') : text.find_first_of(" \t");
      std::size_t v = end == std::string::npos ? std::string::npos : text.find_first_not_of(" \t=", end);
      std::string file = v == std::string::npos ? "" : text.substr(v);
      while (!file.empty() && (file.back() == ' ' || file.back() == '\t')) file.pop_back();
      std::optional<std::string> found = find_ppd(dir_, file);
      if (!found) {
        add_finding(report_, "missing-include", path, section, first,
                    "include " + in_quotes(file) + " is not found: it is ignored");
      } else {
        scan_includes(*found, depth + 1, chain);
      }
    }
  }

  KIVHandle *h_;
  const Options &opts_;
  CheckReport *report_;
  std::string dir_;
  std::vector<SysParam> params_;
  std::vector<std::string> checked_;
  std::vector<std::string> scanned_;
  bool server_down_ = false;
};

}  // namespace

void check_ppd(KIVHandle *h, const Options &opts, CheckReport *report) { PpdCheck(h, opts, report).run(); }
