// What a command prints, independent of the form: text or JSON.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "describe.h"

class Printer {
 public:
  virtual ~Printer() = default;
  virtual void servers(const std::vector<ServerView> &servers) = 0;
  virtual void params(const std::vector<ParamView> &params) = 0;
  virtual void queues(const GroupView &group) = 0;
  virtual void queue_params(const QueueView &queue) = 0;
  // Lines of a section text buffer; no section name for the whole file.
  virtual void section(const std::string &file, const std::optional<std::string> &section,
                       const std::vector<std::string> &lines) = 0;
  virtual void sections(const std::string &file, const std::vector<std::string> &names) = 0;
  virtual void language(const std::string &language, const std::vector<std::string> &lines) = 0;
  virtual void dump(const DumpView &dump) = 0;
};

std::unique_ptr<Printer> make_text_printer(std::ostream &out);
std::unique_ptr<Printer> make_json_printer(std::ostream &out);
