// The TAMBRIX backend's queue files, read by their loading rules: a queue's
// main section sets its parameters, named as system parameters; a parameter
// section gives one of them its own range.
#include <algorithm>
#include <deque>
#include <vector>

#include "check_tambrix.h"
#include "check_values.h"

namespace {

struct QueueParam {
  std::string name;
  const TambrixSysParam *template_param;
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

class QueueCheck {
 public:
  QueueCheck(KIVHandle *h, const Options &opts, const TambrixInstallation &installation, CheckReport *report)
      : h_(h), opts_(opts), inst_(installation), report_(report) {}

  // As KIVGetQueues for "default" loads them: the file of every other group
  // in turn, or of "default" when it is the only one. The library stops at a
  // group whose queues cannot be loaded; the check goes on to the others.
  void run() {
    std::vector<const TambrixGroup *> loaded;
    for (std::size_t i = inst_.groups.size() > 1 ? 1 : 0; i < inst_.groups.size(); ++i) loaded.push_back(&inst_.groups[i]);
    for (const TambrixGroup *g : loaded) {
      std::string file = g->file;
      Source source;
      if (!shared(*g, file)) source = read(file, kTambrixData + file);
      if (!shared(*g, file) && !source.found()) {
        const std::string why = source.error == KIV_ERR_NO_FILE   ? " not found"
                                : source.error == KIV_ERR_CONNECT ? " cannot be fetched from the server"
                                                                  : " cannot be read";
        file = "queues.ini";
        if (!same_name(g->file, file) && !shared(*g, file)) source = read(file, kTambrixData + file);
        const bool fallback = !same_name(g->file, file) && (shared(*g, file) || source.found());
        add("missing-file", inst_.groups_file, g->section, g->line,
            "queue file " + quoted(g->file) + " of group " + quoted(g->name) + why +
                (fallback ? ": the library reads queues.ini in its place"
                          : ", nor is queues.ini: loading this group's queues, and those of default, fails here"));
        if (!fallback) continue;
      }
      if (shared(*g, file)) {
        add("empty-group", inst_.groups_file, g->section, g->line,
            "group " + quoted(g->name) + " has no queue: its file " + quoted(file) + " is read for group " +
                quoted(read_for(file)->name) + " already, which has its queues");
        continue;
      }
      files_read_.emplace_back(file, g);
      std::size_t before = queues_.size();
      walk_queue_file(source, *g);
      if (queues_.size() == before)
        add("empty-group", source, "", 0, "group " + quoted(g->name) + ": this file defines no queue");
    }
    for (const Queue &q : queues_) check_queue(q);
    if (loaded.size() < inst_.groups.size()) default_file_unread();
  }

  // With other groups, the file of "default" is read only where another
  // group falls back to it: its queues are otherwise in no group at all.
  void default_file_unread() {
    const TambrixGroup &d = inst_.groups.front();
    if (read_for(d.file)) return;
    Source source = read(d.file, kTambrixData + d.file);
    if (!source.found()) return;
    add("ignored", source, "", 0,
        "the queue file of group default is not read while other groups exist: its queues are in no group");
  }

 private:
  void add(const char *kind, const Source &source, const std::string &section, int line,
           const std::string &message) {
    add_finding(report_, kind, source.name, section, line, message);
  }

  // The group that read FILE already: every queue in it is taken, so a
  // second group of that file has none.
  const TambrixGroup *read_for(const std::string &file) const {
    for (const auto &f : files_read_)
      if (same_name(f.first, file)) return f.second;
    return nullptr;
  }
  bool shared(const TambrixGroup &g, const std::string &file) const {
    const TambrixGroup *first = read_for(file);
    return first && first != &g;
  }

  Source read(const std::string &base, const std::string &remote) {
    return read_checked(h_, opts_, report_, base, remote);
  }

  // The system parameter a slip away from NAME, quoted.
  std::optional<std::string> nearest_param(const std::string &name) const {
    std::vector<std::string> names;
    for (const TambrixSysParam &p : inst_.params) names.push_back(p.name);
    std::optional<std::string> near = nearest_name(name, names);
    return near ? std::optional<std::string>(quoted(*near)) : std::nullopt;
  }

  const TambrixSysParam *system_param(const std::string &name) const {
    for (const TambrixSysParam &p : inst_.params)
      if (same_name(p.name, name)) return &p;
    return nullptr;
  }

  void walk_queue_file(const Source &source, const TambrixGroup &group) {
    Queue *queue = nullptr;
    QueueParam *param = nullptr;
    std::string section;
    for (const Entry &e : entries_of(h_, source)) {
      if (e.section) {
        queue = nullptr;
        param = nullptr;
        section = e.key;
        if (!starts_with_name(e.key, "queues\\")) {
          check_header(report_, source, e, {}, "queues\\");
          continue;
        }
        std::string rest = e.key.substr(7, 255);
        std::size_t slash = rest.find('\\');
        std::string name = rest.substr(0, slash);
        auto known = std::find_if(queues_.begin(), queues_.end(), [&](const Queue &q) { return q.name == name; });
        if (slash != std::string::npos) {
          std::string param_name = rest.substr(slash + 1);
          if (known == queues_.end()) {
            add("ignored", source, section, e.line, "no queue " + quoted(name) + " is defined before this section: it is ignored");
            continue;
          }
          auto p = std::find_if(known->params.begin(), known->params.end(),
                                [&](const QueueParam &x) { return x.name == param_name; });
          if (p != known->params.end()) {
            queue = &*known;
            param = &*p;
          } else if (!system_param(param_name)) {
            add_unknown(report_, "unknown-parameter", source.name, section, e.line,
                        quoted(param_name) + " is no system parameter", nearest_param(param_name),
                        "this section is ignored");
          } else {
            add("ignored", source, section, e.line,
                "queue " + quoted(name) + " does not set " + quoted(param_name) + ": this section is ignored");
          }
          continue;
        }
        if (known != queues_.end()) {
          add("duplicate", source, section, e.line,
              "queue " + quoted(name) + " is defined" +
                  (known->file == source.name ? again(known->line)
                                              : " again (first in " + known->file +
                                                    (known->line ? " at line " + std::to_string(known->line) : "") + ")") +
                  ": this section is skipped" +
                  (same_name(known->group, group.name) || group.name == "default"
                       ? std::string()
                       : ", and the queue is not in group " + quoted(group.name)));
          continue;
        }
        queues_.push_back(Queue{name, group.name, source.name, section, e.line, {}});
        queue = &queues_.back();
        continue;
      }
      if (param) {
        check_equals(report_, source, section, e);
        check_key(report_, source, section, e, {"range"});
        if (!same_name(e.key, "range")) continue;
        if (!param->range_section.empty())
          add("duplicate", source, section, e.line,
              "the range of " + quoted(param->name) + " is given" + again(param->range_line) +
                  ": this range replaces " + quoted(param->range));
        param->range = e.value;
        param->range_section = section;
        param->range_line = e.line;
        continue;
      }
      if (!queue) continue;
      check_equals(report_, source, section, e);
      std::string name;
      const TambrixSysParam *tmpl = system_param(e.key);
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
        add_unknown(report_, "unknown-parameter", source.name, section, e.line,
                    quoted(e.key) + " is no system parameter", nearest_param(e.key), "this entry is ignored");
        continue;
      }
      auto earlier = std::find_if(queue->params.begin(), queue->params.end(),
                                  [&](const QueueParam &x) { return x.name == name; });
      if (earlier != queue->params.end())
        add("duplicate", source, section, e.line,
            quoted(name) + " is given" + again(earlier->line) +
                ": the queue lists it twice, and a lookup by name finds the first");
      queue->params.push_back(QueueParam{name, tmpl, e.value, e.line, "", "", 0});
    }
  }

  // A queue parameter as the library derives it: its own value, else the
  // default; its own range, else that of the system parameter.
  void check_queue(const Queue &q) {
    Source source{q.file, KIV_NO_ERROR, {}};
    for (const QueueParam &p : q.params) {
      const TambrixSysParam &t = *p.template_param;
      const bool own_value = !p.value.empty();
      const bool own_range = !p.range_section.empty();
      const std::string value = own_value ? p.value : t.value;
      const std::string range = own_range ? p.range : t.range;
      // The system parameter's own texts are checked with it.
      if (own_value)
        if (auto problem = value_problem("value", value, t.data_type))
          add("bad-value", source, q.section, p.line, quoted(p.name) + ": " + *problem);
      if (own_range)
        if (auto problem = range_problem(range, t.data_type))
          add("bad-value", source, p.range_section, p.range_line, *problem);
      if (!own_value && !own_range) continue;
      ParsedParameter parsed(t.data_type, value, range);
      if (auto problem = outside_range(parsed.value(), t.data_type, parsed.range_kind(), parsed.range()))
        add("out-of-range", source, own_value ? q.section : p.range_section,
            own_value ? p.line : p.range_line,
            quoted(p.name) + (own_value ? " value " : " default ") + *problem);
    }
  }

  KIVHandle *h_;
  const Options &opts_;
  const TambrixInstallation &inst_;
  CheckReport *report_;
  std::vector<std::pair<std::string, const TambrixGroup *>> files_read_;
  std::deque<Queue> queues_;  // stable: the walk keeps pointers into it
};

}  // namespace

void check_tambrix_queues(KIVHandle *h, const Options &opts, const TambrixInstallation &installation,
                          CheckReport *report) {
  QueueCheck(h, opts, installation, report).run();
}
