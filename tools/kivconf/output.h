// What a command prints, independent of the form: text or JSON.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "describe.h"

// The lines of a section text buffer, read where they lie: a large file is
// printed without a copy.
class TextLines {
 public:
  explicit TextLines(const char *buffer) : buffer_(buffer) {}
  template <class F>
  void each(F f) const {
    for (const char *line = buffer_; line && *line;) {
      std::string_view text(line);
      f(text);
      line += text.size() + 1;
    }
  }

 private:
  const char *buffer_;
};

class Printer {
 public:
  virtual ~Printer() = default;
  virtual void servers(const std::vector<ServerView> &servers) = 0;
  virtual void params(const std::vector<ParamView> &params) = 0;
  virtual void groups(const std::vector<std::string> &names) = 0;
  virtual void queues(const GroupView &group) = 0;
  virtual void queue_params(const QueueView &queue) = 0;
  // Lines of a section text buffer; no section name for the whole file.
  virtual void section(const std::string &file, const std::optional<std::string> &section,
                       const TextLines &lines) = 0;
  virtual void sections(const std::string &file, const TextLines &names) = 0;
  virtual void language(const std::string &language, const TextLines &lines) = 0;
  virtual void dump(const DumpView &dump) = 0;
  virtual void check(const CheckReport &report) = 0;
};

// no_header: tables as tab-separated rows without headings, for scripts.
std::unique_ptr<Printer> make_text_printer(std::ostream &out, bool no_header);
std::unique_ptr<Printer> make_json_printer(std::ostream &out);
