// The PPD backend's groups: each plotgrp file lists its queues by section
// name, and each queue's own file gives values for the system parameters
// named by their display names.
#include <algorithm>

#include "check_ppd.h"
#include "check_source.h"
#include "check_values.h"

namespace {

// A job parameter's value lists its choices and marks the default with "@",
// read as the library reads it: "A4 A3 @A5" has the default "A5" and the
// range "A4|A3|A5".
void split_choices(const std::string &value, std::string *default_text, std::string *range_text) {
  std::size_t at = value.find('@');
  *default_text = at == std::string::npos ? "" : value.substr(at + 1, value.find_first_of(" \t", at) - at - 1);
  range_text->clear();
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] == ' ' || value[i] == '\t') {
      *range_text += '|';
      i = std::min(value.find_first_not_of(" \t", i), value.size());
      continue;
    }
    if (value[i] != '@') *range_text += value[i];
    ++i;
  }
}

class GroupCheck {
 public:
  GroupCheck(PpdFiles &files, const std::vector<PpdSysParam> &params) : files_(files), params_(params) {}

  void run() {
    for (const std::string &group : ppd_group_names(files_.directory())) check_group(group);
  }

 private:
  void check_group(const std::string &group) {
    const std::string file = "plotgrp." + group;
    auto queues = files_.headers(file);
    if (!queues) {
      files_.add("missing-file", file, nullptr, "", files_.not_found() + ": group " + quoted(group) + " has no queue");
      return;
    }
    if (queues->empty()) files_.add("empty-group", file, nullptr, "", "group " + quoted(group) + ": this file names no queue");
    std::vector<const PpdLine *> seen;
    for (const PpdLine &q : *queues) {
      auto first = std::find_if(seen.begin(), seen.end(), [&](const PpdLine *s) { return s->name == q.name; });
      if (first != seen.end()) {
        files_.add("duplicate", file, &q, q.name,
                   "queue " + quoted(q.name) + " is listed" + again((*first)->line) + ": the group lists it twice");
        continue;
      }
      seen.push_back(&q);
      if (std::find(checked_.begin(), checked_.end(), q.name) != checked_.end()) continue;
      checked_.push_back(q.name);
      check_queue(q, file);
    }
  }

  const PpdSysParam *by_display_name(const std::string &name) const {
    for (const PpdSysParam &p : params_)
      if (same_name(p.display_name, name)) return &p;
    return nullptr;
  }

  void check_queue(const PpdLine &listed, const std::string &group_file) {
    const std::string &queue = listed.name;
    auto lines = files_.read(queue);
    if (!lines) {
      files_.add("missing-file", group_file, &listed, queue,
                 "queue " + quoted(queue) + ": its PPD file " + quoted(queue) + " is " + files_.not_found());
      return;
    }
    std::vector<std::pair<const PpdSysParam *, const PpdLine *>> given;
    std::string section;
    for (const PpdLine &l : *lines) {
      if (l.header) {
        section = l.name;
        continue;
      }
      const PpdSysParam *p = by_display_name(l.name);
      if (!p) {
        std::vector<std::string> names;
        for (const PpdSysParam &s : params_) names.push_back(s.display_name);
        files_.add_unknown("unknown-parameter", queue, &l, section,
                           quoted(l.name) + " is the display name of no system parameter", nearest_name(l.name, names),
                           "this entry is ignored", "'", "'");
        continue;
      }
      auto first = std::find_if(given.begin(), given.end(), [&](const auto &g) { return g.first == p; });
      if (first != given.end())
        files_.add("duplicate", queue, &l, section,
                   quoted(l.name) + " is given" + again(first->second->line) + ": the queue lists " +
                       quoted(p->name) + " twice");
      given.emplace_back(p, &l);
      check_value(queue, section, l, *p);
    }
  }

  // A job parameter's own range is the list of its choices; any other, and
  // a single choice, is held to the system parameter's range (the library
  // reads the value as a range of its own there, which is none or a length).
  void check_value(const std::string &queue, const std::string &section, const PpdLine &l, const PpdSysParam &p) {
    std::string value = l.value, range;
    bool own_range = false;
    if (!l.value.empty() && p.type == KIV_PARAM_JOB) {
      split_choices(l.value, &value, &range);
      own_range = range.find('|') != std::string::npos;
      if (!own_range && value.empty()) {
        files_.add("bad-value", queue, &l, section,
                   quoted(l.name) + " names the one choice " + quoted(l.value) +
                       " and marks no default with '@': the queue keeps the default " + quoted(p.value) +
                       " and has no range");
        return;
      }
      if (own_range)
        if (auto problem = range_problem(range, p.data_type))
          files_.add("bad-value", queue, &l, section, quoted(l.name) + ": " + *problem);
    }
    if (value.empty() && !own_range) return;  // the system parameter's own, checked with it
    if (auto problem = value_problem("value", value, p.data_type))
      files_.add("bad-value", queue, &l, section, quoted(l.name) + ": " + *problem);
    ParsedParameter parsed(p.data_type, value.empty() ? p.value : value, own_range ? range : p.range);
    if (auto problem = outside_range(parsed.value(), p.data_type, parsed.range_kind(), parsed.range()))
      files_.add("out-of-range", queue, &l, section,
                 quoted(l.name) + (value.empty() ? " default " : " value ") + *problem);
  }

  PpdFiles &files_;
  const std::vector<PpdSysParam> &params_;
  std::vector<std::string> checked_;
};

}  // namespace

void check_ppd_groups(PpdFiles &files, const std::vector<PpdSysParam> &params) { GroupCheck(files, params).run(); }
