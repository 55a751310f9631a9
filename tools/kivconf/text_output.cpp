// Aligned text for people.
#include <algorithm>

#include "output.h"

namespace {

using Row = std::vector<std::string>;

// Columns as wide as their widest cell, two blanks apart; the last column is
// not padded.
void print_table(std::ostream &out, const Row &head, const std::vector<Row> &rows) {
  std::vector<std::size_t> width(head.size());
  for (std::size_t c = 0; c < head.size(); ++c) {
    width[c] = head[c].size();
    for (const Row &r : rows) width[c] = std::max(width[c], r[c].size());
  }
  auto line = [&](const Row &r) {
    std::string text;
    for (std::size_t c = 0; c < r.size(); ++c) {
      text += r[c];
      if (c + 1 < r.size()) text.append(width[c] - r[c].size() + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  line(head);
  for (const Row &r : rows) line(r);
}

std::string value_text(const ValueView &v) { return v.set ? v.text : "-"; }

std::string range_text(const RangeView &r) {
  switch (r.kind) {
    case KIV_RANGE_MINMAX: return r.text;
    case KIV_RANGE_LIST: return r.text;
    case KIV_RANGE_NUMBER: return "max " + r.text;
    default: return "-";
  }
}

std::string kind_text(const RangeView &r) {
  switch (r.kind) {
    case KIV_RANGE_MINMAX: return "min,max";
    case KIV_RANGE_LIST: return "list";
    case KIV_RANGE_NUMBER: return "number";
    default: return "none";
  }
}

// value_head: DEFAULT for system parameters, VALUE for those of a queue.
void param_table(std::ostream &out, const std::vector<ParamView> &params,
                 const std::string &value_head) {
  std::vector<Row> rows;
  for (const ParamView &p : params)
    rows.push_back({p.name, p.display_name, p.type_name, p.data_type_name, value_text(p.value),
                    kind_text(p.range), range_text(p.range)});
  print_table(out, {"NAME", "DISPLAY NAME", "TYPE", "DATA TYPE", value_head, "RANGE KIND", "RANGE"},
              rows);
}

void server_table(std::ostream &out, const std::vector<ServerView> &servers) {
  std::vector<Row> rows;
  for (const ServerView &s : servers) rows.push_back({s.name, s.host, std::to_string(s.port)});
  print_table(out, {"NAME", "HOST", "PORT"}, rows);
}

// Lines of a file may keep the carriage return of a CR LF file.
void print_lines(std::ostream &out, const TextLines &lines) {
  lines.each([&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.put('\n');
  });
}

std::string join(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &n : names) text += (text.empty() ? "" : ", ") + n;
  return text.empty() ? "(none)" : text;
}

class TextPrinter : public Printer {
 public:
  explicit TextPrinter(std::ostream &out) : out_(out) {}
  void servers(const std::vector<ServerView> &servers) override { server_table(out_, servers); }
  void params(const std::vector<ParamView> &params) override {
    param_table(out_, params, "DEFAULT");
  }
  void queues(const GroupView &group) override {
    for (const std::string &q : group.queues) out_ << q << '\n';
  }
  void queue_params(const QueueView &queue) override {
    param_table(out_, queue.params, "VALUE");
  }
  void section(const std::string &, const std::optional<std::string> &, const TextLines &lines) override {
    print_lines(out_, lines);
  }
  void sections(const std::string &, const TextLines &names) override { print_lines(out_, names); }
  void language(const std::string &, const TextLines &lines) override { print_lines(out_, lines); }
  void dump(const DumpView &d) override {
    out_ << "Servers\n";
    server_table(out_, d.servers);
    out_ << "\nSystem parameters\n";
    param_table(out_, d.params, "DEFAULT");
    out_ << "\nQueue groups\n";
    std::vector<Row> rows;
    for (const GroupView &g : d.groups) rows.push_back({g.name, join(g.queues)});
    print_table(out_, {"GROUP", "QUEUES"}, rows);
    for (const QueueView &q : d.queues) {
      out_ << "\nQueue " << q.name << '\n';
      param_table(out_, q.params, "VALUE");
    }
  }
  // FILE:LINE: [SECTION] MESSAGE (KIND), then a count.
  void check(const CheckReport &report) override {
    for (const Finding &f : report.findings) {
      out_ << f.file;
      if (f.line) out_ << ':' << f.line;
      out_ << ": ";
      if (!f.section.empty()) out_ << '[' << f.section << "] ";
      out_ << f.message << " (" << f.kind << ")\n";
    }
    const std::size_t n = report.findings.size(), files = report.files.size();
    out_ << "kivconf check: " << (n ? std::to_string(n) : std::string("no"))
         << (n == 1 ? " finding in " : " findings in ") << files << (files == 1 ? " file\n" : " files\n");
  }

 private:
  std::ostream &out_;
};

}  // namespace

std::unique_ptr<Printer> make_text_printer(std::ostream &out) {
  return std::make_unique<TextPrinter>(out);
}
