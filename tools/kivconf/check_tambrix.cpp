// The TAMBRIX backend's installation files, read by their loading rules:
// the server file, the system parameters and the queue groups; the queue
// files follow in their own file.
#include "check_tambrix.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "check_values.h"
#include "commands.h"

Source read_checked(KIVHandle *h, const Options &opts, CheckReport *report, const std::string &base,
                    const std::string &remote, bool required) {
  Source source = read_tambrix(h, opts, base, remote);
  // The server gives one and the same code for a missing file and a lost
  // connection: only a file the library had already tells them apart.
  if (required && source.error == KIV_ERR_CONNECT) throw LibraryError{source.error, base};
  if (source.found()) report->files.push_back(source.name);
  return source;
}

void check_header(CheckReport *report, const Source &source, const Entry &header,
                  const std::vector<std::string> &names, const std::string &prefix) {
  for (const std::string &n : names)
    if (same_name(header.key, n)) return;
  if (!prefix.empty() && starts_with_name(header.key, prefix)) return;
  // A slip in the prefix keeps what follows it.
  std::optional<std::string> nearest;
  const std::size_t slash = header.key.find('\\');
  if (!prefix.empty() && slash != std::string::npos) {
    if (auto near = nearest_name(header.key.substr(0, slash), {prefix.substr(0, prefix.size() - 1)}))
      nearest = *near + header.key.substr(slash);
  } else {
    nearest = nearest_name(header.key, names);
  }
  add_unknown(report, "unknown-section", source.name, header.key, header.line,
              "this section is not read by the library",
              nearest ? std::optional<std::string>("[" + *nearest + "]") : std::nullopt, "its entries are ignored");
}

void check_key(CheckReport *report, const Source &source, const std::string &section, const Entry &e,
               const std::vector<std::string> &keys) {
  for (const std::string &k : keys)
    if (same_name(e.key, k)) return;
  std::optional<std::string> nearest = nearest_name(e.key, keys);
  add_unknown(report, "unknown-key", source.name, section, e.line,
              "key " + quoted(e.key) + " is not read in this section",
              nearest ? std::optional<std::string>(quoted(*nearest)) : std::nullopt, "it is ignored");
}

void check_equals(CheckReport *report, const Source &source, const std::string &section, const Entry &e) {
  if (e.equals) return;
  add_finding(report, "no-equals", source.name, section, e.line,
              "a line without '=' is read as key " + quoted(e.key) + ", value " + quoted(e.value));
}

namespace {

const std::vector<std::string> kParameterKeys = {"type", "datatype", "default", "range", "name"};

class InstallationCheck {
 public:
  InstallationCheck(KIVHandle *h, const Options &opts, CheckReport *report)
      : h_(h), opts_(opts), report_(report) {}

  TambrixInstallation run() {
    servers();
    parameters();
    groups();
    return std::move(inst_);
  }

 private:
  void add(const char *kind, const Source &source, const std::string &section, int line,
           const std::string &message) {
    add_finding(report_, kind, source.name, section, line, message);
  }

  Source read(const std::string &base, const std::string &remote, bool required = false) {
    return read_checked(h_, opts_, report_, base, remote, required);
  }

  void servers() {
    const std::string remote = opts_.local ? *opts_.local : "%TBXTOOLS%/kivconfig/kivconfig.cfg";
    Source source = read(opts_.local ? *opts_.local : "kivconfig.cfg", remote, true);
    bool in_systems = false;
    std::string section;
    std::vector<std::pair<std::string, int>> seen;
    for (const Entry &e : entries_of(h_, source)) {
      if (e.section) {
        in_systems = same_name(e.key, "systems");
        section = e.key;
        check_header(report_, source, e, {"systems"});
        continue;
      }
      if (!in_systems) continue;
      check_equals(report_, source, section, e);
      check_key(report_, source, section, e, {"tambrix"});
      if (!same_name(e.key, "tambrix")) continue;
      auto first = std::find_if(seen.begin(), seen.end(), [&](const auto &s) { return same_name(s.first, e.value); });
      if (first != seen.end()) {
        add("duplicate", source, section, e.line,
            "server " + quoted(e.value) + " is listed" + again(first->second) +
                ": this entry is ignored");
        continue;
      }
      seen.emplace_back(e.value, e.line);
      std::size_t colon = e.value.find(':');
      int port = 0;
      if (colon == std::string::npos || std::sscanf(e.value.c_str() + colon + 1, "%d", &port) != 1)
        add("no-port", source, section, e.line,
            "server " + quoted(e.value) + " has no port (read as port 0)");
    }
  }

  void parameters() {
    Source source = read("parameters.ini", kTambrixData + "parameters.ini", true);
    struct Key {
      std::string value;
      int line;
    };
    struct Pending {
      TambrixSysParam param;
      std::vector<std::pair<std::string, Key>> keys;
    };
    std::vector<Pending> defined;
    std::optional<Pending> pending;
    auto complete = [&] {
      if (pending) defined.push_back(std::move(*pending));
      pending.reset();
    };
    for (const Entry &e : entries_of(h_, source)) {
      if (e.section) {
        complete();
        if (starts_with_name(e.key, "parameters\\") && e.key.size() > 11) {
          pending = Pending{};
          pending->param.name = e.key.substr(11, 79);
          pending->param.section = e.key;
          pending->param.line = e.line;
        } else if (same_name(e.key, "parameters\\")) {
          add("ignored", source, e.key, e.line, "a parameter section without a name defines nothing");
        } else {
          check_header(report_, source, e, {}, "parameters\\");
        }
        continue;
      }
      if (!pending) continue;
      check_equals(report_, source, pending->param.section, e);
      check_key(report_, source, pending->param.section, e, kParameterKeys);
      for (const std::string &known : kParameterKeys) {
        if (!same_name(e.key, known)) continue;
        auto earlier = std::find_if(pending->keys.begin(), pending->keys.end(),
                                    [&](const auto &k) { return k.first == known; });
        if (earlier != pending->keys.end()) {
          add("duplicate", source, pending->param.section, e.line,
              known + " is given" + again(earlier->second.line) +
                  ": this value replaces " + quoted(earlier->second.value));
          earlier->second = Key{e.value, e.line};
        } else {
          pending->keys.emplace_back(known, Key{e.value, e.line});
        }
      }
    }
    complete();

    for (Pending &p : defined) {
      auto key = [&](const char *name) -> const Key * {
        for (const auto &k : p.keys)
          if (k.first == name) return &k.second;
        return nullptr;
      };
      TambrixSysParam &param = p.param;
      const std::string &section = param.section;
      if (const Key *k = key("type"))
        if (auto problem = type_word_problem(k->value)) add("bad-value", source, section, k->line, *problem);
      if (const Key *k = key("datatype")) {
        param.data_type = KIVGetParamDataType(k->value.c_str());
        if (auto problem = data_type_word_problem(k->value))
          add("bad-value", source, section, k->line, *problem);
      }
      const Key *value = key("default");
      const Key *range = key("range");
      param.value = value ? value->value : "";
      param.range = range ? range->value : "";
      check_value(source, section, value ? value->line : param.line, "default", param.value,
                  range ? range->line : param.line, param.range, param.data_type);

      auto first = std::find_if(inst_.params.begin(), inst_.params.end(),
                                [&](const TambrixSysParam &s) { return same_name(s.name, param.name); });
      if (first != inst_.params.end())
        add("duplicate", source, section, param.line,
            "parameter " + quoted(param.name) + " is defined" + again(first->line) +
                ": both are listed, and queues take the first");
      inst_.params.push_back(param);
    }
  }

  // A value and its range: each read whole by the data type, and the value
  // within the range.
  void check_value(const Source &source, const std::string &section, int value_line,
                   const std::string &what, const std::string &value, int range_line,
                   const std::string &range, uint32_t data_type, bool check_range_text = true) {
    if (auto problem = value_problem(what, value, data_type))
      add("bad-value", source, section, value_line, *problem);
    if (check_range_text)
      if (auto problem = range_problem(range, data_type))
        add("bad-value", source, section, range_line, *problem);
    ParsedParameter parsed(data_type, value, range);
    if (auto problem = outside_range(parsed.value(), data_type, parsed.range_kind(), parsed.range()))
      add("out-of-range", source, section, value_line, what + " " + *problem);
  }

  void groups() {
    inst_.groups.push_back(TambrixGroup{"default", "queues.ini", "", 0});
    Source source = read("queuegroups.ini", kTambrixData + "queuegroups.ini");
    inst_.groups_file = source;
    if (!source.found()) {
      if (source.error != KIV_ERR_NO_FILE && source.error != KIV_ERR_CONNECT)
        add("unreadable", source, "", 0, "cannot be read: only the group default exists");
      else if (opts_.local_only())
        add_finding(report_, Severity::warning, "missing-file", source.name, "", 0,
                    "not in the local directory: only the group default exists here, and a client that reads this "
                    "directory with a server asks the server for it");
      return;
    }
    bool in_group = false;
    bool ignoring = false;
    std::string section;
    int section_line = 0;
    int ignored = 0;
    auto flush = [&] {
      if (ignoring && ignored > 0)
        add("ignored", source, section, section_line,
            "this group section directly follows another, so it only ends that one: " +
                (ignored == 1 ? std::string("its entry is ignored")
                              : "its " + std::to_string(ignored) + " entries are ignored"));
      ignored = 0;
    };
    for (const Entry &e : entries_of(h_, source)) {
      if (e.section) {
        flush();
        bool group_header = same_name(e.key, "QUEUEGROUP") || same_name(e.key, "SYSTEMGROUP");
        check_header(report_, source, e, {"QUEUEGROUP", "SYSTEMGROUP"});
        ignoring = in_group && group_header;
        in_group = !in_group && group_header;
        section = e.key;
        section_line = e.line;
        continue;
      }
      if (ignoring) ++ignored;
      if (!in_group) continue;
      check_equals(report_, source, section, e);
      auto g = std::find_if(inst_.groups.begin(), inst_.groups.end(), [&](const TambrixGroup &x) { return same_name(x.name, e.value); });
      if (g == inst_.groups.end()) {
        inst_.groups.push_back(TambrixGroup{e.value, e.key, section, e.line});
      } else {
        if (!g->section.empty())
          add("duplicate", source, section, e.line,
              "group " + quoted(e.value) + " is named" + again(g->line) +
                  ": its queue file becomes " + quoted(e.key) + " in place of " + quoted(g->file));
        g->file = e.key;
        g->section = section;
        g->line = e.line;
      }
    }
    flush();
  }

  KIVHandle *h_;
  const Options &opts_;
  CheckReport *report_;
  TambrixInstallation inst_;
};

}  // namespace

void check_tambrix(KIVHandle *h, const Options &opts, CheckReport *report) {
  TambrixInstallation installation = InstallationCheck(h, opts, report).run();
  check_tambrix_queues(h, opts, installation, report);
}
