// Text for people: aligned tables; with --no-header tab-separated rows for
// scripts.
#include <algorithm>

#include "output.h"
#include "width.h"

namespace {

// Cells refer to the texts of the views they show, which outlive the row.
using Row = std::vector<std::string_view>;

std::string_view value_text(const ValueView &v) { return v.set ? std::string_view(v.text) : "-"; }

std::string_view kind_text(const RangeView &r) {
  switch (r.kind) {
    case KIV_RANGE_MINMAX: return "min,max";
    case KIV_RANGE_LIST: return "list";
    case KIV_RANGE_NUMBER: return "number";
    default: return "none";
  }
}

// The range as shown: a length range reads "max N". MAX_TEXT holds that
// text for the row.
std::string_view range_text(const RangeView &r, std::string *max_text) {
  switch (r.kind) {
    case KIV_RANGE_MINMAX:
    case KIV_RANGE_LIST: return r.text;
    case KIV_RANGE_NUMBER: return *max_text = "max " + std::string(r.text);
    default: return "-";
  }
}

Row param_row(const ParamView &p, std::string *max_text) {
  return {p.name, p.display_name, p.type_name, p.data_type_name, value_text(p.value), kind_text(p.range),
          range_text(p.range, max_text)};
}

Row param_head(std::string_view value_head) {
  return {"NAME", "DISPLAY NAME", "TYPE", "DATA TYPE", value_head, "RANGE KIND", "RANGE"};
}

Row server_row(const ServerView &s, const std::string &port) { return {s.name, s.host, port}; }

std::string join(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &n : names) text += (text.empty() ? "" : ", ") + n;
  return text.empty() ? "(none)" : text;
}

class TextPrinter : public Printer {
 public:
  TextPrinter(std::ostream &out, bool no_header) : out_(out), no_header_(no_header) {}

  void servers(const std::vector<ServerView> &servers) override {
    std::vector<std::string> ports;
    for (const ServerView &s : servers) ports.push_back(std::to_string(s.port));
    std::vector<Row> rows;
    for (std::size_t i = 0; i < servers.size(); ++i) rows.push_back(server_row(servers[i], ports[i]));
    table({"NAME", "HOST", "PORT"}, rows);
  }
  void params(const std::vector<ParamView> &params) override { param_table(params, "DEFAULT"); }
  void groups(const std::vector<std::string> &names) override {
    for (const std::string &n : names) out_ << n << '\n';
  }
  void queues(const GroupView &group) override {
    for (const std::string &q : group.queues) out_ << q << '\n';
  }
  void queue_params(const QueueView &queue) override { param_table(queue.params, "VALUE"); }
  void section(const std::string &, const std::optional<std::string> &, const TextLines &lines) override {
    print_lines(lines);
  }
  void sections(const std::string &, const TextLines &names) override { print_lines(names); }
  void language(const std::string &, const TextLines &lines) override { print_lines(lines); }
  void dump(const DumpView &d) override {
    if (no_header_) return dump_rows(d);
    out_ << "Servers\n";
    servers(d.servers);
    out_ << "\nSystem parameters\n";
    params(d.params);
    out_ << "\nQueue groups\n";
    std::vector<std::string> lists;
    for (const GroupView &g : d.groups)
      lists.push_back(g.failure ? "(not read: " + g.failure->reason + ")" : join(g.queues));
    std::vector<Row> rows;
    for (std::size_t i = 0; i < d.groups.size(); ++i) rows.push_back({d.groups[i].name, lists[i]});
    table({"GROUP", "QUEUES"}, rows);
    for (const std::string &name : d.queues) {
      const QueueView q = d.queue(name);
      out_ << "\nQueue " << q.name << '\n';
      if (q.failure)
        out_ << "(not read: " << q.failure->reason << ")\n";
      else
        param_table(q.params, "VALUE");
    }
  }
  // FILE:LINE: SEVERITY: [SECTION] MESSAGE (KIND), then the counts.
  void check(const CheckReport &report) override {
    for (const Finding &f : report.findings) {
      out_ << f.file;
      if (f.line) out_ << ':' << f.line;
      out_ << (f.severity == Severity::error ? ": error: " : ": warning: ");
      if (!f.section.empty()) out_ << '[' << f.section << "] ";
      out_ << f.message << " (" << f.kind << ")\n";
    }
    const std::size_t errors = report.count(Severity::error), warnings = report.count(Severity::warning);
    const std::size_t files = report.files.size();
    auto counted = [](std::size_t n, const char *what) {
      return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    std::string found = errors && warnings ? counted(errors, "error") + " and " + counted(warnings, "warning")
                        : errors           ? counted(errors, "error")
                        : warnings         ? counted(warnings, "warning")
                                           : "no findings";
    out_ << "kivconf check: " << found << " in " << counted(files, "file") << '\n';
  }

 private:
  // Columns as wide as their widest cell on screen, two blanks apart; the
  // last column is not padded. Without headings: cells between tabs, a tab
  // in a cell written as a blank. Written whole, in one go.
  void table(const Row &head, const std::vector<Row> &rows) {
    text_.clear();
    if (no_header_) {
      for (const Row &r : rows) tab_row(r);
      out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
      return;
    }
    // Each cell's width once: the widest of a column, and its padding.
    const std::size_t columns = head.size();
    cell_width_.resize((rows.size() + 1) * columns);
    std::vector<std::size_t> width(columns, 0);
    for (std::size_t r = 0; r <= rows.size(); ++r) {
      const Row &row = r ? rows[r - 1] : head;
      for (std::size_t c = 0; c < columns; ++c)
        width[c] = std::max(width[c], cell_width_[r * columns + c] = display_width(row[c]));
    }
    for (std::size_t r = 0; r <= rows.size(); ++r) {
      const Row &row = r ? rows[r - 1] : head;
      const std::size_t start = text_.size();
      for (std::size_t c = 0; c < columns; ++c) {
        text_ += row[c];
        if (c + 1 < columns) text_.append(width[c] - cell_width_[r * columns + c] + 2, ' ');
      }
      while (text_.size() > start && text_.back() == ' ') text_.pop_back();
      text_ += '\n';
    }
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  }

  void tab_row(const Row &r) {
    for (std::size_t c = 0; c < r.size(); ++c) {
      if (c) text_ += '\t';
      const std::size_t start = text_.size();
      text_ += r[c];
      std::replace(text_.begin() + static_cast<std::ptrdiff_t>(start), text_.end(), '\t', ' ');
    }
    text_ += '\n';
  }

  // value_head: DEFAULT for system parameters, VALUE for those of a queue.
  void param_table(const std::vector<ParamView> &params, std::string_view value_head) {
    std::vector<std::string> max_texts(params.size());
    std::vector<Row> rows;
    rows.reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) rows.push_back(param_row(params[i], &max_texts[i]));
    table(param_head(value_head), rows);
  }

  // Every row of every table, led by what it is: "server", "parameter",
  // "group" (one row a queue), "queue-parameter" (with its queue). What
  // could not be read is left out; standard error names it.
  void dump_rows(const DumpView &d) {
    auto led = [](std::string_view what, Row row) {
      row.insert(row.begin(), what);
      return row;
    };
    std::vector<Row> rows;
    std::vector<std::string> ports;
    for (const ServerView &s : d.servers) ports.push_back(std::to_string(s.port));
    for (std::size_t i = 0; i < d.servers.size(); ++i) rows.push_back(led("server", server_row(d.servers[i], ports[i])));
    std::vector<std::string> max_texts(d.params.size());
    for (std::size_t i = 0; i < d.params.size(); ++i) rows.push_back(led("parameter", param_row(d.params[i], &max_texts[i])));
    for (const GroupView &g : d.groups) {
      if (g.failure) continue;
      if (g.queues.empty()) rows.push_back({"group", g.name, ""});
      for (const std::string &q : g.queues) rows.push_back({"group", g.name, q});
    }
    table({}, rows);
    for (const std::string &name : d.queues) {
      const QueueView q = d.queue(name);
      std::vector<std::string> queue_max_texts(q.params.size());
      rows.clear();
      for (std::size_t i = 0; i < q.params.size(); ++i) {
        Row row = param_row(q.params[i], &queue_max_texts[i]);
        row.insert(row.begin(), {"queue-parameter", name});
        rows.push_back(std::move(row));
      }
      table({}, rows);
    }
  }

  // Lines of a file may keep the carriage return of a CR LF file.
  void print_lines(const TextLines &lines) {
    lines.each([&](std::string_view line) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out_.write(line.data(), static_cast<std::streamsize>(line.size()));
      out_.put('\n');
    });
  }

  std::ostream &out_;
  const bool no_header_;
  std::string text_;  // a table being written, kept for the next
  std::vector<std::size_t> cell_width_;  // the same
};

}  // namespace

std::unique_ptr<Printer> make_text_printer(std::ostream &out, bool no_header) {
  return std::make_unique<TextPrinter>(out, no_header);
}
