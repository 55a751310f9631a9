// One JSON document per command, for programs.
#include <nlohmann/json.hpp>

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
  json j = {{"kind", range_kind_name(r.kind)}, {"kind_code", r.kind}, {"text", r.text}};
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
  return {{"name", p.name},
          {"display_name", p.display_name},
          {"type", p.type_name},
          {"type_code", p.type},
          {"data_type", p.data_type_name},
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

json queue_json(const QueueView &q) { return {{"name", q.name}, {"parameters", params_json(q.params)}}; }

json group_json(const GroupView &g) { return {{"name", g.name}, {"queues", g.queues}}; }

class JsonPrinter : public Printer {
 public:
  explicit JsonPrinter(std::ostream &out) : out_(out) {}
  void servers(const std::vector<ServerView> &servers) override {
    emit({{"servers", servers_json(servers)}});
  }
  void params(const std::vector<ParamView> &params) override {
    emit({{"parameters", params_json(params)}});
  }
  void queues(const GroupView &group) override { emit(group_json(group)); }
  void queue_params(const QueueView &queue) override { emit(queue_json(queue)); }
  void section(const std::string &file, const std::optional<std::string> &section,
               const TextLines &lines) override {
    out_ << "{\n  \"file\": " << text(file) << ",\n";
    stream_array("lines", lines);
    out_ << ",\n  \"section\": " << (section ? text(*section) : "null") << "\n}\n";
  }
  void sections(const std::string &file, const TextLines &names) override {
    out_ << "{\n  \"file\": " << text(file) << ",\n";
    stream_array("sections", names);
    out_ << "\n}\n";
  }
  void language(const std::string &language, const TextLines &lines) override {
    out_ << "{\n  \"language\": " << text(language) << ",\n";
    stream_array("lines", lines);
    out_ << "\n}\n";
  }
  void dump(const DumpView &d) override {
    json groups = json::array();
    for (const GroupView &g : d.groups) groups.push_back(group_json(g));
    json queues = json::array();
    for (const QueueView &q : d.queues) queues.push_back(queue_json(q));
    emit({{"servers", servers_json(d.servers)},
          {"parameters", params_json(d.params)},
          {"groups", groups},
          {"queues", queues}});
  }
  void check(const CheckReport &report) override {
    json findings = json::array();
    for (const Finding &f : report.findings)
      findings.push_back({{"kind", f.kind},
                          {"file", f.file},
                          {"section", f.section.empty() ? json(nullptr) : json(f.section)},
                          {"line", f.line ? json(f.line) : json(nullptr)},
                          {"message", f.message}});
    emit({{"backend", report.backend}, {"files", report.files}, {"findings", findings}});
  }

 private:
  // Configuration files may hold bytes that are not UTF-8; they are replaced
  // rather than failing the output.
  void emit(const json &j) {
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
