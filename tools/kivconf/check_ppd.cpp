// The PPD backend's installation files: the server list and the system
// parameters, read by their loading rules; the groups follow in their own
// file.
#include "check_ppd.h"

#include <algorithm>
#include <cstdlib>

#include "check_source.h"
#include "check_values.h"
#include "commands.h"

PpdFiles::PpdFiles(KIVHandle *h, const Options &opts, CheckReport *report)
    : h_(h), opts_(opts), report_(report), dir_(opts.local ? *opts.local : "") {}

std::string PpdFiles::shown(const std::string &file) const { return find_ppd(dir_, file).value_or(file); }

void PpdFiles::add(const char *kind, const std::string &file, const PpdLine *at, const std::string &section,
                   const std::string &message) {
  const bool placed = at && !at->file.empty();
  add_finding(report_, kind, placed ? at->file : shown(file), section, placed ? at->line : 0, message);
}

// With the host localhost the files are local and a server only the
// fallback: one that does not answer leaves a file not found. Else a server
// that cannot be reached fails the check as a whole.
void PpdFiles::unreachable(uint32_t rc, const std::string &file) {
  if (rc != KIV_ERR_CONNECT) return;
  if (!same_name(opts_.host, "localhost")) throw LibraryError{rc, file};
  server_down_ = true;
}

std::string PpdFiles::not_found() const {
  if (!h_) return "not found here (without --host or --port no server is asked)";
  return server_down_ ? "not found, and no PPD server answers for it" : "not found";
}

// What one reply frame of a PPD server carries: its body, each line with
// its zero byte.
constexpr std::size_t kReplyBody = 4088;

// A line longer than a server can send fails a client's whole request for
// its file there, though the library reads it here.
void PpdFiles::check_lengths(const std::vector<PpdLine> &lines, bool names_only) {
  std::string section;
  for (const PpdLine &l : lines) {
    if (l.header) section = l.name;
    // As a server sends them: a name alone, "[name]", or "name=value".
    const std::size_t bytes =
        (names_only ? l.name.size() : l.header ? l.name.size() + 2 : l.name.size() + 1 + l.value.size()) + 1;
    if (bytes <= kReplyBody) continue;
    problems_.push_back({"line-too-long", l.file, section, l.line,
                         "a PPD server sends this line in " + std::to_string(bytes) +
                             " bytes, more than the " + std::to_string(kReplyBody) +
                             " of a reply frame: a client reading the file through a server gets none of it"});
  }
}

// A file the library finds here it reads here too.
std::optional<std::vector<PpdLine>> PpdFiles::read_here(const std::string &file, bool names_only) {
  std::optional<std::string> path = find_ppd(dir_, file);
  if (!path) return std::nullopt;
  PpdText text = read_ppd_local(dir_, *path);
  report_->files.insert(report_->files.end(), text.files.begin(), text.files.end());
  problems_.insert(problems_.end(), text.problems.begin(), text.problems.end());
  check_lengths(text.lines, names_only);
  return std::move(text.lines);
}

std::optional<std::vector<PpdLine>> PpdFiles::read(const std::string &file) {
  if (auto lines = read_here(file, false)) return lines;
  if (!h_) return std::nullopt;
  Source source = read_library(h_, file);
  unreachable(source.error, file);
  if (!source.found()) return std::nullopt;
  report_->files.push_back(file);
  std::vector<PpdLine> lines;
  for (const SourceLine &l : source.lines) lines.push_back(split_ppd_line(l.text));
  return lines;
}

std::optional<std::vector<PpdLine>> PpdFiles::headers(const std::string &file) {
  std::vector<PpdLine> names;
  if (auto lines = read_here(file, true)) {
    std::copy_if(lines->begin(), lines->end(), std::back_inserter(names), [](const PpdLine &l) { return l.header; });
    return names;
  }
  if (!h_) return std::nullopt;
  char *buffer = nullptr;
  uint32_t rc = KIVGetSections(h_, file.c_str(), &buffer);
  unreachable(rc, file);
  for (const char *line = buffer; line && *line; line += std::char_traits<char>::length(line) + 1)
    names.push_back(PpdLine{true, line, "", "", 0});
  std::free(buffer);
  if (rc != KIV_NO_ERROR) return std::nullopt;
  report_->files.push_back(file);
  return names;
}

void PpdFiles::add_unknown(const char *kind, const std::string &file, const PpdLine *at, const std::string &section,
                           const std::string &text, const std::optional<std::string> &nearest,
                           const std::string &otherwise, const char *open, const char *close) {
  const bool placed = at && !at->file.empty();
  ::add_unknown(report_, kind, placed ? at->file : shown(file), section, placed ? at->line : 0, text,
                nearest ? std::optional<std::string>(open + *nearest + close) : std::nullopt, otherwise);
}

void PpdFiles::report_reading_problems() {
  std::vector<std::pair<std::string, int>> reported;
  for (const PpdProblem &p : problems_) {
    if (std::find(reported.begin(), reported.end(), std::make_pair(p.file, p.line)) != reported.end()) continue;
    reported.emplace_back(p.file, p.line);
    add_finding(report_, p.kind, p.file, p.section, p.line, p.message);
  }
}

namespace {

// The first section Hosts, and those that follow it directly: the reading
// stops at the first other section after it.
void check_servers(PpdFiles &files) {
  auto lines = files.read("servers.cfg");
  if (!lines) {
    files.add("missing-file", "servers.cfg", nullptr, "", files.not_found() + ": the installation lists no server");
    return;
  }
  bool found = false, reading = false, done = false;
  std::vector<const PpdLine *> seen;
  for (const PpdLine &l : *lines) {
    if (l.header) {
      const bool hosts = same_name(l.name, "Hosts");
      if (!hosts)
        files.add_unknown("unknown-section", "servers.cfg", &l, l.name, "this section is not read by the library",
                          nearest_name(l.name, {"Hosts"}), "its entries are ignored", "[", "]");
      if (hosts && done)
        files.add("duplicate", "servers.cfg", &l, l.name,
                  "a later section Hosts is not read: the servers are read from the first one only");
      done = done || (found && !hosts);
      reading = hosts && !done;
      found = found || hosts;
      continue;
    }
    if (!reading) continue;
    auto first = std::find_if(seen.begin(), seen.end(), [&](const PpdLine *s) { return same_name(s->name, l.name); });
    if (first != seen.end())
      files.add("duplicate", "servers.cfg", &l, "Hosts",
                "server " + quoted(l.name) + " is listed" + again((*first)->line) + ": this entry is ignored");
    else
      seen.push_back(&l);
  }
}

// The last line of each known key of a section.
using KeyLines = std::vector<std::pair<std::string, const PpdLine *>>;

const PpdLine *line_of(const KeyLines &keys, const char *key, const PpdLine *otherwise) {
  for (const auto &k : keys)
    if (k.first == key) return k.second;
  return otherwise;
}

void check_parameter(PpdFiles &files, const PpdSysParam &p, const PpdLine &header, const KeyLines &keys,
                     const std::vector<PpdSysParam> &earlier) {
  const std::string &section = header.name;
  const PpdLine *value_at = line_of(keys, "default", &header);
  if (auto problem = value_problem("default", p.value, p.data_type))
    files.add("bad-value", "parameters.cfg", value_at, section, *problem);
  if (auto problem = range_problem(p.range, p.data_type))
    files.add("bad-value", "parameters.cfg", line_of(keys, "range", &header), section, *problem);
  ParsedParameter parsed(p.data_type, p.value, p.range);
  if (auto problem = outside_range(parsed.value(), p.data_type, parsed.range_kind(), parsed.range()))
    files.add("out-of-range", "parameters.cfg", value_at, section, "default " + *problem);
  for (const PpdSysParam &other : earlier) {
    if (same_name(other.name, p.name)) {
      files.add("duplicate", "parameters.cfg", &header, section,
                "parameter " + quoted(p.name) + " is defined" + again(other.line) +
                    ": both are listed, and queues take the first");
      return;
    }
    if (same_name(other.display_name, p.display_name)) {
      files.add("duplicate", "parameters.cfg", &header, section,
                "display name " + quoted(p.display_name) + " is also that of " + quoted(other.name) +
                    (other.line ? " (at line " + std::to_string(other.line) + ")" : std::string()) +
                    ": queue entries go to " + quoted(other.name));
      return;
    }
  }
}

const std::vector<std::string> kKeys = {"name", "type", "datatype", "default", "range"};

// One system parameter per section; a key given twice in a section: the
// later value replaces the earlier.
std::vector<PpdSysParam> check_parameters(PpdFiles &files) {
  std::vector<PpdSysParam> params;
  auto lines = files.read("parameters.cfg");
  if (!lines) {
    files.add("missing-file", "parameters.cfg", nullptr, "",
              files.not_found() + ": the installation has no system parameter");
    return params;
  }
  std::optional<PpdSysParam> pending;
  const PpdLine *header = nullptr;
  KeyLines keys;
  auto complete = [&] {
    if (!pending) return;
    check_parameter(files, *pending, *header, keys, params);
    params.push_back(*pending);
  };
  for (const PpdLine &l : *lines) {
    if (l.header) {
      complete();
      header = &l;
      pending = PpdSysParam{l.name.substr(0, 79), l.name.substr(0, 79), KIV_PARAM_JOB, KIV_DATATYPE_STRING, "", "", l.line};
      keys.clear();
      continue;
    }
    if (!pending) continue;
    if (std::none_of(kKeys.begin(), kKeys.end(), [&](const std::string &k) { return same_name(l.name, k); }))
      files.add_unknown("unknown-key", "parameters.cfg", &l, header->name,
                        "key " + quoted(l.name) + " is not read in this section", nearest_name(l.name, kKeys),
                        "it is ignored", "'", "'");
    for (const std::string &known : kKeys) {
      if (!same_name(l.name, known)) continue;
      auto first = std::find_if(keys.begin(), keys.end(), [&](const auto &k) { return k.first == known; });
      if (first != keys.end()) {
        files.add("duplicate", "parameters.cfg", &l, header->name,
                  known + " is given" + again(first->second->line) + ": the later value " +
                      quoted(l.value) + " replaces " + quoted(first->second->value));
        first->second = &l;
      } else {
        keys.emplace_back(known, &l);
      }
      const std::string &key = known;
      if (key == "name") pending->display_name = l.value.substr(0, 79);
      if (key == "default") pending->value = l.value;
      if (key == "range") pending->range = l.value;
      if (key == "type") {
        pending->type = KIVGetParamType(l.value.c_str());
        if (auto problem = type_word_problem(l.value)) files.add("bad-value", "parameters.cfg", &l, header->name, *problem);
      }
      if (key == "datatype") {
        pending->data_type = KIVGetParamDataType(l.value.c_str());
        if (auto problem = data_type_word_problem(l.value))
          files.add("bad-value", "parameters.cfg", &l, header->name, *problem);
      }
    }
  }
  complete();
  return params;
}

}  // namespace

void check_ppd(KIVHandle *h, const Options &opts, CheckReport *report) {
  PpdFiles files(h, opts, report);
  check_servers(files);
  std::vector<PpdSysParam> params = check_parameters(files);
  check_ppd_groups(files, params);
  files.report_reading_problems();
}
