// Text for people: aligned tables; with --no-header tab-separated rows for
// scripts.
#include <algorithm>
#include <array>

#include "output.h"
#include "width.h"

namespace {

// A table's cells, row by row, as many a row as the table has columns. They
// refer to the texts of the views they show, which outlive the table.
using Cells = std::vector<std::string_view>;

constexpr std::array<std::string_view, 7> param_head(std::string_view value_head) {
  return {"NAME", "DISPLAY NAME", "TYPE", "DATA TYPE", value_head, "RANGE KIND", "RANGE"};
}
constexpr std::array<std::string_view, 3> kServerHead = {"NAME", "HOST", "PORT"};
constexpr std::array<std::string_view, 2> kGroupHead = {"GROUP", "QUEUES"};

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
// text for the table.
std::string_view range_text(const RangeView &r, std::string *max_text) {
  switch (r.kind) {
    case KIV_RANGE_MINMAX:
    case KIV_RANGE_LIST: return r.text;
    case KIV_RANGE_NUMBER: return *max_text = "max " + std::string(r.text);
    default: return "-";
  }
}

void add_param(Cells *cells, const ParamView &p, std::string *max_text) {
  cells->insert(cells->end(), {p.name, p.display_name, p.type_name, p.data_type_name, value_text(p.value),
                               kind_text(p.range), range_text(p.range, max_text)});
}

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
    Cells cells;
    for (std::size_t i = 0; i < servers.size(); ++i) cells.insert(cells.end(), {servers[i].name, servers[i].host, ports[i]});
    table(kServerHead, cells);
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
    Cells cells;
    for (std::size_t i = 0; i < d.groups.size(); ++i) cells.insert(cells.end(), {d.groups[i].name, lists[i]});
    table(kGroupHead, cells);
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
  template <std::size_t Columns>
  void table(const std::array<std::string_view, Columns> &head, const Cells &cells) {
    text_.clear();
    if (no_header_) {
      tab_rows(Columns, cells);
      return;
    }
    // Each cell's width once: the widest of a column, and its padding.
    cell_width_.resize(cells.size());
    std::array<std::size_t, Columns> width;
    for (std::size_t c = 0; c < Columns; ++c) width[c] = display_width(head[c]);
    for (std::size_t i = 0; i < cells.size(); ++i)
      width[i % Columns] = std::max(width[i % Columns], cell_width_[i] = display_width(cells[i]));
    auto line = [&](const std::string_view *row, const std::size_t *row_width) {
      const std::size_t start = text_.size();
      for (std::size_t c = 0; c < Columns; ++c) {
        text_ += row[c];
        if (c + 1 < Columns) text_.append(width[c] - row_width[c] + 2, ' ');
      }
      while (text_.size() > start && text_.back() == ' ') text_.pop_back();
      text_ += '\n';
    };
    std::array<std::size_t, Columns> head_width;
    for (std::size_t c = 0; c < Columns; ++c) head_width[c] = display_width(head[c]);
    line(head.data(), head_width.data());
    for (std::size_t i = 0; i < cells.size(); i += Columns) line(&cells[i], &cell_width_[i]);
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  }

  void tab_rows(std::size_t columns, const Cells &cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::size_t start = text_.size();
      text_ += cells[i];
      std::replace(text_.begin() + static_cast<std::ptrdiff_t>(start), text_.end(), '\t', ' ');
      text_ += (i + 1) % columns ? '\t' : '\n';
    }
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  }

  // value_head: DEFAULT for system parameters, VALUE for those of a queue.
  void param_table(const std::vector<ParamView> &params, std::string_view value_head) {
    max_texts_.resize(params.size());
    cells_.clear();
    for (std::size_t i = 0; i < params.size(); ++i) add_param(&cells_, params[i], &max_texts_[i]);
    table(param_head(value_head), cells_);
  }

  // Every row of every table, led by what it is: "server", "parameter",
  // "group" (one row a queue), "queue-parameter" (with its queue). What
  // could not be read is left out; standard error names it.
  void dump_rows(const DumpView &d) {
    std::vector<std::string> ports;
    for (const ServerView &s : d.servers) ports.push_back(std::to_string(s.port));
    Cells cells;
    for (std::size_t i = 0; i < d.servers.size(); ++i)
      cells.insert(cells.end(), {"server", d.servers[i].name, d.servers[i].host, ports[i]});
    text_.clear();
    tab_rows(4, cells);
    max_texts_.resize(d.params.size());
    cells.clear();
    for (std::size_t i = 0; i < d.params.size(); ++i) {
      cells.push_back("parameter");
      add_param(&cells, d.params[i], &max_texts_[i]);
    }
    text_.clear();
    tab_rows(8, cells);
    cells.clear();
    for (const GroupView &g : d.groups) {
      if (g.failure) continue;
      if (g.queues.empty()) cells.insert(cells.end(), {"group", g.name, ""});
      for (const std::string &q : g.queues) cells.insert(cells.end(), {"group", g.name, q});
    }
    text_.clear();
    tab_rows(3, cells);
    for (const std::string &name : d.queues) {
      const QueueView q = d.queue(name);
      max_texts_.resize(q.params.size());
      cells.clear();
      for (std::size_t i = 0; i < q.params.size(); ++i) {
        cells.insert(cells.end(), {"queue-parameter", name});
        add_param(&cells, q.params[i], &max_texts_[i]);
      }
      text_.clear();
      tab_rows(9, cells);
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
  // Kept from table to table: the text being written, the cells' widths,
  // a parameter table's cells and its "max N" texts.
  std::string text_;
  std::vector<std::size_t> cell_width_;
  Cells cells_;
  std::vector<std::string> max_texts_;
};

}  // namespace

std::unique_ptr<Printer> make_text_printer(std::ostream &out, bool no_header) {
  return std::make_unique<TextPrinter>(out, no_header);
}
