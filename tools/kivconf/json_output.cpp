// One JSON document per command, for programs.
#include <nlohmann/json.hpp>

#include "error_text.h"
#include "output.h"

namespace {

using nlohmann::json;

template <class... T>
json typed(const std::variant<T...> &v) {
  return std::visit(
      [](const auto &x) -> json {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::monostate>)
          return nullptr;
        else
          return x;
      },
      v);
}

json value_json(const ValueView &v) {
  return {{"set", v.set}, {"text", v.text}, {"value", typed(v.typed)}};
}

json range_json(const RangeView &r) {
  json j = {{"kind", range_kind_name(r.kind)}, {"kind_code", r.kind}, {"text", std::string(r.text)}};
  switch (r.kind) {
    case KIV_RANGE_MINMAX:
      j["min"] = typed(r.first);
      j["max"] = typed(r.second);
      break;
    case KIV_RANGE_LIST: {
      json values = json::array();
      for (const ValueView &v : r.values) values.push_back(value_json(v));
      j["values"] = values;
      break;
    }
    case KIV_RANGE_NUMBER: j["number"] = typed(r.first); break;
    default: break;
  }
  return j;
}

json param_json(const ParamView &p) {
  return {{"name", std::string(p.name)},
          {"display_name", std::string(p.display_name)},
          {"type", std::string(p.type_name)},
          {"type_code", p.type},
          {"data_type", std::string(p.data_type_name)},
          {"data_type_code", p.data_type},
          {"value", value_json(p.value)},
          {"range", range_json(p.range)}};
}

json params_json(const std::vector<ParamView> &params) {
  json j = json::array();
  for (const ParamView &p : params) j.push_back(param_json(p));
  return j;
}

json servers_json(const std::vector<ServerView> &servers) {
  json j = json::array();
  for (const ServerView &s : servers)
    j.push_back({{"name", s.name}, {"host", s.host}, {"port", s.port}});
  return j;
}

// A part of a dump that could not be read.
json part_failure_json(const PartFailure &f) {
  return {{"code", f.code}, {"text", error_text(f.code)}, {"reason", f.reason}};
}

json queue_json(const QueueView &q) {
  json j = {{"name", q.name}, {"parameters", params_json(q.params)}};
  if (q.failure) j["error"] = part_failure_json(*q.failure);
  return j;
}

json group_json(const GroupView &g) {
  json j = {{"name", g.name}, {"queues", g.queues}};
  if (g.failure) j["error"] = part_failure_json(*g.failure);
  return j;
}

class JsonPrinter : public Printer {
 public:
  explicit JsonPrinter(std::ostream &out) : out_(out) {}
  void servers(const std::vector<ServerView> &servers) override {
    emit({{"servers", servers_json(servers)}});
  }
  void params(const std::vector<ParamView> &params) override {
    emit({{"parameters", params_json(params)}});
  }
  void groups(const std::vector<std::string> &names) override { emit({{"groups", names}}); }
  void queues(const GroupView &group) override { emit(group_json(group)); }
  void queue_params(const QueueView &queue) override { emit(queue_json(queue)); }
  void section(const std::string &file, const std::optional<std::string> &section,
               const TextLines &lines) override {
    out_ << "{\n  \"file\": " << text(file) << ",\n  \"format\": 1,\n";
    stream_array("lines", lines);
    out_ << ",\n  \"section\": " << (section ? text(*section) : "null") << "\n}\n";
  }
  void sections(const std::string &file, const TextLines &names) override {
    out_ << "{\n  \"file\": " << text(file) << ",\n  \"format\": 1,\n";
    stream_array("sections", names);
    out_ << "\n}\n";
  }
  void language(const std::string &language, const TextLines &lines) override {
    out_ << "{\n  \"format\": 1,\n  \"language\": " << text(language) << ",\n";
    stream_array("lines", lines);
    out_ << "\n}\n";
  }
  // In the layout emit() gives, the queues one at a time as they are read.
  void dump(const DumpView &d) override {
    json groups = json::array();
    for (const GroupView &g : d.groups) groups.push_back(group_json(g));
    json head = {{"format", 1}, {"servers", servers_json(d.servers)}, {"parameters", params_json(d.params)},
                 {"groups", groups}};
    std::string text = head.dump(2, ' ', false, json::error_handler_t::replace);
    text.pop_back();  // the closing brace: the queues follow
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    out_ << text << ",\n  \"queues\": [";
    bool first = true;
    for (const std::string &name : d.queues) {
      std::string queue = queue_json(d.queue(name)).dump(2, ' ', false, json::error_handler_t::replace);
      // Indented as a member of the list.
      std::string indented = "    ";
      for (char c : queue) {
        indented += c;
        if (c == '\n') indented += "    ";
      }
      out_ << (first ? "\n" : ",\n") << indented;
      first = false;
    }
    out_ << (first ? "]" : "\n  ]") << "\n}\n";
  }
  void check(const CheckReport &report) override {
    json findings = json::array();
    for (const Finding &f : report.findings)
      findings.push_back({{"kind", f.kind},
                          {"severity", f.severity == Severity::error ? "error" : "warning"},
                          {"file", f.file},
                          {"section", f.section.empty() ? json(nullptr) : json(f.section)},
                          {"line", f.line ? json(f.line) : json(nullptr)},
                          {"message", f.message}});
    emit({{"backend", report.backend},
          {"files", report.files},
          {"findings", findings},
          {"errors", report.count(Severity::error)},
          {"warnings", report.count(Severity::warning)}});
  }

 private:
  // Every document carries the version of its shape. Configuration files
  // may hold bytes that are not UTF-8; they are replaced rather than
  // failing the output.
  void emit(json j) {
    j["format"] = 1;
    out_ << j.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
  }
  static std::string text(std::string_view s) {
    return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // A member holding the lines, in the layout emit() gives, line by line
  // rather than built whole first.
  void stream_array(const char *name, const TextLines &lines) {
    out_ << "  \"" << name << "\": [";
    bool first = true;
    lines.each([&](std::string_view line) {
      out_ << (first ? "\n    " : ",\n    ") << text(line);
      first = false;
    });
    out_ << (first ? "]" : "\n  ]");
  }
  std::ostream &out_;
};

}  // namespace

std::unique_ptr<Printer> make_json_printer(std::ostream &out) {
  return std::make_unique<JsonPrinter>(out);
}
