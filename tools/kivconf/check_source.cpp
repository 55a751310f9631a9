#include "check_source.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "local_files.h"

namespace {

// The library's conversion of a file's bytes: a byte-order mark skipped,
// line feeds end lines, empty lines dropped; a zero byte ends a line too,
// and an empty line so made ends the text.
std::vector<SourceLine> converted(const std::string &bytes) {
  std::vector<SourceLine> lines;
  std::size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int number = 1;
  std::string line;
  for (; at <= bytes.size(); ++at) {
    char c = at < bytes.size() ? bytes[at] : '\n';
    if (c == '\n') {
      if (!line.empty()) lines.push_back({number, line});
      line.clear();
      ++number;
    } else if (c == '\0') {
      if (line.empty()) break;
      lines.push_back({number, line});
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

}  // namespace

Source read_library(KIVHandle *h, const std::string &file) {
  Source source{file, KIV_NO_ERROR, {}};
  char *buffer = nullptr;
  source.error = KIVGetSection(h, file.c_str(), nullptr, &buffer);
  for (const char *line = buffer; line && *line; line += std::char_traits<char>::length(line) + 1)
    source.lines.push_back({0, line});
  std::free(buffer);
  return source;
}

Source read_tambrix(KIVHandle *h, const Options &opts, const std::string &base,
                    const std::string &remote) {
  if (opts.local && !opts.local->empty()) {
    const std::string path = local_directory(*opts.local) + base_name(base);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      std::ifstream in(path, std::ios::binary);
      if (!in) return Source{path, KIV_ERR_GENERIC, {}};
      return Source{path, KIV_NO_ERROR, converted(std::string(std::istreambuf_iterator<char>(in), {}))};
    }
    if (std::filesystem::exists(path, ec)) return Source{path, KIV_ERR_GENERIC, {}};
    if (!opts.server_given) return Source{path, KIV_ERR_NO_FILE, {}};
  }
  return read_library(h, remote);
}

std::vector<Entry> entries_of(KIVHandle *h, const Source &source) {
  std::vector<Entry> entries;
  for (const SourceLine &line : source.lines) {
    char *key = nullptr;
    char *value = nullptr;
    int32_t kind = KIVGetEntry(h, line.text.c_str(), &key, &value);
    if (kind == KIV_ENTRY_SECTION)
      entries.push_back({true, key, "", line.number});
    else if (kind == KIV_ENTRY_KEYVALUE)
      entries.push_back({false, key, value, line.number, line.text.find('=') != std::string::npos});
  }
  return entries;
}
