#include "check.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Kinds whose findings are warnings: what they tell of is passed over or
// replaced, as written.
Severity severity_of(const char *kind) {
  for (const char *warning : {"duplicate", "ignored", "empty-group", "no-equals"})
    if (std::strcmp(kind, warning) == 0) return Severity::warning;
  return Severity::error;
}

}  // namespace

std::size_t CheckReport::count(Severity severity) const {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(), [&](const Finding &f) { return f.severity == severity; }));
}

bool CheckReport::failed(bool strict) const {
  return count(Severity::error) > 0 || (strict && count(Severity::warning) > 0);
}

void add_finding(CheckReport *report, Severity severity, const char *kind, const std::string &file,
                 const std::string &section, int line, const std::string &message) {
  report->findings.push_back(Finding{kind, severity, file, section, line, message});
}

void add_finding(CheckReport *report, const char *kind, const std::string &file, const std::string &section,
                 int line, const std::string &message) {
  add_finding(report, severity_of(kind), kind, file, section, line, message);
}

void add_unknown(CheckReport *report, const char *kind, const std::string &file, const std::string &section,
                 int line, const std::string &text, const std::optional<std::string> &nearest,
                 const std::string &otherwise) {
  if (nearest)
    add_finding(report, Severity::error, kind, file, section, line, text + ": did you mean " + *nearest + "?");
  else
    add_finding(report, Severity::warning, kind, file, section, line, text + ": " + otherwise);
}

std::string again(int first_line) {
  return first_line ? " again (first at line " + std::to_string(first_line) + ")" : std::string(" again");
}

CheckReport check_installation(KIVHandle *h, const Options &opts) {
  CheckReport report;
  report.backend = opts.backend->name;
  if (opts.backend->type == KIV_BACKEND_PPD)
    check_ppd(h, opts, &report);
  else
    check_tambrix(h, opts, &report);
  // File by file in the order read, each by line; findings without a line
  // keep their order after those with one.
  auto file_rank = [&](const Finding &f) {
    auto at = std::find(report.files.begin(), report.files.end(), f.file);
    return at - report.files.begin();
  };
  std::stable_sort(report.findings.begin(), report.findings.end(), [&](const Finding &a, const Finding &b) {
    if (file_rank(a) != file_rank(b)) return file_rank(a) < file_rank(b);
    return (a.line ? a.line : INT_MAX) < (b.line ? b.line : INT_MAX);
  });
  return report;
}
