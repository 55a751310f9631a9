#include "check.h"

#include <algorithm>
#include <climits>

void add_finding(CheckReport *report, const char *kind, const std::string &file,
                 const std::string &section, int line, const std::string &message) {
  report->findings.push_back(Finding{kind, file, section, line, message});
}

std::string quoted(const std::string &text) { return "'" + text + "'"; }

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
