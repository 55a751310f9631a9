// The TAMBRIX backend's files, read by the loading rules of the server file,
// the system parameters, the queue groups and the queue files.
#include <algorithm>
#include <deque>
#include <cstdio>
#include <optional>
#include <vector>

#include "check.h"
#include "check_source.h"
#include "check_values.h"
#include "commands.h"

namespace {

const std::string kData = "%TBXDATA%/kivconfig/cache/tambrix/";

// " again (first at line N)", or " again" where lines are not known.
std::string again(int line) {
  return line ? std::string(" again (first at line ") + std::to_string(line) + ")" : std::string(" again");
}

std::string in_quotes(const std::string &text) { return std::string("'") + text + "'"; }

struct SysParam {
  std::string name;
  std::string section;
  int line = 0;
  uint32_t data_type = KIV_DATATYPE_STRING;
  std::string value;  // default text
  std::string range;
};

struct QueueParam {
  std::string name;
  const SysParam *template_param;
  std::string value;
  int line = 0;
  std::string range;  // from its parameter section
  std::string range_section;
  int range_line = 0;
};

struct Queue {
  std::string name;
  std::string group;
  std::string file;
  std::string section;
  int line = 0;
  std::vector<QueueParam> params;
};

struct Group {
  std::string name;
  std::string file;
  std::string section;  // in queuegroups.ini; empty for the built-in "default"
  int line = 0;
};

class TambrixCheck {
 public:
  TambrixCheck(KIVHandle *h, const Options &opts, CheckReport *report)
      : h_(h), opts_(opts), report_(report) {}

  void run() {
    servers();
    parameters();
    groups();
    queues();
  }

 private:
  void add(const char *kind, const Source &source, const std::string &section, int line,
           const std::string &message) {
    add_finding(report_, kind, source.name, section, line, message);
  }

  // A file the checks need. One the library must have (it had it when the
  // handle opened) fails the check as a whole when it cannot be fetched; the
  // server gives one and the same code for a missing file and a lost
  // connection, so any other is taken as not there.
  Source read(const std::string &base, const std::string &remote, bool required = false) {
    Source source = read_tambrix(h_, opts_, base, remote);
    if (required && source.error == KIV_ERR_CONNECT) throw LibraryError{source.error, base};
    if (source.found()) report_->files.push_back(source.name);
    return source;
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
        continue;
      }
      if (!in_systems || !same_name(e.key, "tambrix")) continue;
      auto first = std::find_if(seen.begin(), seen.end(), [&](const auto &s) { return same_name(s.first, e.value); });
      if (first != seen.end()) {
        add("duplicate", source, section, e.line,
            "server " + in_quotes(e.value) + " is listed" + again(first->second) +
                ": this entry is ignored");
        continue;
      }
      seen.emplace_back(e.value, e.line);
      std::size_t colon = e.value.find(':');
      int port = 0;
      if (colon == std::string::npos || std::sscanf(e.value.c_str() + colon + 1, "%d", &port) != 1)
        add("no-port", source, section, e.line,
            "server " + in_quotes(e.value) + " has no port (read as port 0)");
    }
  }

  void parameters() {
    Source source = read("parameters.ini", kData + "parameters.ini", true);
    struct Key {
      std::string value;
      int line;
    };
    struct Pending {
      SysParam param;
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
        }
        continue;
      }
      if (!pending) continue;
      for (const char *known : {"type", "datatype", "default", "range", "name"}) {
        if (!same_name(e.key, known)) continue;
        auto earlier = std::find_if(pending->keys.begin(), pending->keys.end(),
                                    [&](const auto &k) { return k.first == known; });
        if (earlier != pending->keys.end()) {
          add("duplicate", source, pending->param.section, e.line,
              std::string(known) + " is given" + again(earlier->second.line) +
                  ": this value replaces " + in_quotes(earlier->second.value));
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
      SysParam &param = p.param;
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

      auto first = std::find_if(params_.begin(), params_.end(),
                                [&](const SysParam &s) { return same_name(s.name, param.name); });
      if (first != params_.end())
        add("duplicate", source, section, param.line,
            "parameter " + in_quotes(param.name) + " is defined" + again(first->line) +
                ": both are listed, and queues take the first");
      params_.push_back(param);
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
    groups_.push_back(Group{"default", "queues.ini", "", 0});
    Source source = read("queuegroups.ini", kData + "queuegroups.ini");
    groups_source_ = source;
    if (!source.found()) {
      if (source.error != KIV_ERR_NO_FILE && source.error != KIV_ERR_CONNECT)
        add("unreadable", source, "", 0, "cannot be read: only the group default exists");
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
        ignoring = in_group && group_header;
        in_group = !in_group && group_header;
        section = e.key;
        section_line = e.line;
        continue;
      }
      if (ignoring) ++ignored;
      if (!in_group) continue;
      auto g = std::find_if(groups_.begin(), groups_.end(), [&](const Group &x) { return same_name(x.name, e.value); });
      if (g == groups_.end()) {
        groups_.push_back(Group{e.value, e.key, section, e.line});
      } else {
        if (!g->section.empty())
          add("duplicate", source, section, e.line,
              "group " + in_quotes(e.value) + " is named" + again(g->line) +
                  ": its queue file becomes " + in_quotes(e.key) + " in place of " + in_quotes(g->file));
        g->file = e.key;
        g->section = section;
        g->line = e.line;
      }
    }
    flush();
  }

  // As KIVGetQueues for "default" loads them: the file of every other group
  // in turn, or of "default" when it is the only one.
  void queues() {
    std::vector<const Group *> loaded;
    for (std::size_t i = groups_.size() > 1 ? 1 : 0; i < groups_.size(); ++i) loaded.push_back(&groups_[i]);
    std::vector<std::pair<std::string, const Group *>> files_read;
    for (const Group *g : loaded) {
      auto shared = std::find_if(files_read.begin(), files_read.end(),
                                 [&](const auto &f) { return same_name(f.first, g->file); });
      if (shared != files_read.end()) {
        add("empty-group", groups_source_, g->section, g->line,
            "group " + in_quotes(g->name) + " has no queue: its file " + in_quotes(g->file) +
                " is that of group " + in_quotes(shared->second->name) + ", which has its queues");
        continue;
      }
      Source source = read(g->file, kData + g->file);
      if (!source.found()) {
        add("missing-file", groups_source_, g->section, g->line,
            "queue file " + in_quotes(g->file) + " of group " + in_quotes(g->name) +
                (source.error == KIV_ERR_NO_FILE   ? " not found"
                 : source.error == KIV_ERR_CONNECT ? " cannot be fetched from the server"
                                                   : " cannot be read") +
                ": the library reads queues.ini in its place");
        if (same_name(g->file, "queues.ini")) continue;
        source = read("queues.ini", kData + "queues.ini");
        if (!source.found()) continue;
      }
      files_read.emplace_back(g->file, g);
      std::size_t before = queues_.size();
      walk_queue_file(source, *g);
      if (queues_.size() == before)
        add("empty-group", source, "", 0, "group " + in_quotes(g->name) + ": this file defines no queue");
    }
    for (const Queue &q : queues_) check_queue(q);
  }

  const SysParam *system_param(const std::string &name) const {
    for (const SysParam &p : params_)
      if (same_name(p.name, name)) return &p;
    return nullptr;
  }

  void walk_queue_file(const Source &source, const Group &group) {
    Queue *queue = nullptr;
    QueueParam *param = nullptr;
    std::string section;
    for (const Entry &e : entries_of(h_, source)) {
      if (e.section) {
        queue = nullptr;
        param = nullptr;
        section = e.key;
        if (!starts_with_name(e.key, "queues\\")) continue;
        std::string rest = e.key.substr(7, 255);
        std::size_t slash = rest.find('\\');
        std::string name = rest.substr(0, slash);
        auto known = std::find_if(queues_.begin(), queues_.end(), [&](const Queue &q) { return q.name == name; });
        if (slash != std::string::npos) {
          std::string param_name = rest.substr(slash + 1);
          if (known == queues_.end()) {
            add("ignored", source, section, e.line, "no queue " + in_quotes(name) + " is defined before this section: it is ignored");
            continue;
          }
          auto p = std::find_if(known->params.begin(), known->params.end(),
                                [&](const QueueParam &x) { return x.name == param_name; });
          if (p != known->params.end()) {
            queue = &*known;
            param = &*p;
          } else if (!system_param(param_name)) {
            add("unknown-parameter", source, section, e.line,
                in_quotes(param_name) + " is no system parameter: this section is ignored");
          } else {
            add("ignored", source, section, e.line,
                "queue " + in_quotes(name) + " does not set " + in_quotes(param_name) + ": this section is ignored");
          }
          continue;
        }
        if (known != queues_.end()) {
          add("duplicate", source, section, e.line,
              "queue " + in_quotes(name) + " is defined" +
                  (known->file == source.name ? again(known->line)
                                              : " again (first in " + known->file +
                                                    (known->line ? " at line " + std::to_string(known->line) : "") + ")") +
                  ": this section is skipped" +
                  (same_name(known->group, group.name) || group.name == "default"
                       ? std::string()
                       : ", and the queue is not in group " + in_quotes(group.name)));
          continue;
        }
        queues_.push_back(Queue{name, group.name, source.name, section, e.line, {}});
        queue = &queues_.back();
        continue;
      }
      if (param) {
        if (!same_name(e.key, "range")) continue;
        if (!param->range_section.empty())
          add("duplicate", source, section, e.line,
              "the range of " + in_quotes(param->name) + " is given" + again(param->range_line) +
                  ": this range replaces " + in_quotes(param->range));
        param->range = e.value;
        param->range_section = section;
        param->range_line = e.line;
        continue;
      }
      if (!queue) continue;
      std::string name;
      const SysParam *tmpl = system_param(e.key);
      if (tmpl) {
        name = tmpl->name;
      } else {
        std::size_t cut = e.key.rfind('_');
        if (cut != std::string::npos &&
            e.key.find_first_not_of("0123456789", cut + 1) == std::string::npos)
          tmpl = system_param(e.key.substr(0, cut));
        name = e.key;
      }
      if (!tmpl) {
        add("unknown-parameter", source, section, e.line,
            in_quotes(e.key) + " is no system parameter: this entry is ignored");
        continue;
      }
      auto earlier = std::find_if(queue->params.begin(), queue->params.end(),
                                  [&](const QueueParam &x) { return x.name == name; });
      if (earlier != queue->params.end())
        add("duplicate", source, section, e.line,
            in_quotes(name) + " is given" + again(earlier->line) +
                ": the queue lists it twice, and a lookup by name finds the first");
      queue->params.push_back(QueueParam{name, tmpl, e.value, e.line, "", "", 0});
    }
  }

  // A queue parameter as the library derives it: its own value, else the
  // default; its own range, else that of the system parameter.
  void check_queue(const Queue &q) {
    Source source{q.file, KIV_NO_ERROR, {}};
    for (const QueueParam &p : q.params) {
      const SysParam &t = *p.template_param;
      const bool own_value = !p.value.empty();
      const bool own_range = !p.range_section.empty();
      const std::string value = own_value ? p.value : t.value;
      const std::string range = own_range ? p.range : t.range;
      // The system parameter's own texts are checked with it.
      if (own_value)
        if (auto problem = value_problem("value", value, t.data_type))
          add("bad-value", source, q.section, p.line, in_quotes(p.name) + ": " + *problem);
      if (own_range)
        if (auto problem = range_problem(range, t.data_type))
          add("bad-value", source, p.range_section, p.range_line, *problem);
      if (!own_value && !own_range) continue;
      ParsedParameter parsed(t.data_type, value, range);
      if (auto problem = outside_range(parsed.value(), t.data_type, parsed.range_kind(), parsed.range()))
        add("out-of-range", source, own_value ? q.section : p.range_section,
            own_value ? p.line : p.range_line,
            in_quotes(p.name) + (own_value ? " value " : " default ") + *problem);
    }
  }

  KIVHandle *h_;
  const Options &opts_;
  CheckReport *report_;
  std::vector<SysParam> params_;
  std::vector<Group> groups_;
  Source groups_source_;
  std::deque<Queue> queues_;  // stable: the walk keeps pointers into it
};

}  // namespace

void check_tambrix(KIVHandle *h, const Options &opts, CheckReport *report) {
  TambrixCheck(h, opts, report).run();
}
