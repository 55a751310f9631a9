#include "cause.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Handle messages that report progress, or that a group was read before.
bool is_progress(std::string_view message) {
  for (std::string_view p :
       {"Connecting to remote server", "Disconnecting from remote server", "Reading local file",
        "Getting remote file", "Extracting section", "Filtering for group", "Querying queue",
        "Queues for group have already been read"})
    if (starts_with(message, p)) return true;
  return false;
}

std::string errno_text(int number) {
  const char *text = std::strerror(number);
  return std::string(text ? text : "unknown error") + " (errno " + std::to_string(number) + ")";
}

// The library's reasons in words: an error number by its name, a time-out
// by what it means.
std::string in_words(std::string reason) {
  const std::size_t at = reason.rfind(", errno=");
  if (at != std::string::npos) {
    char *end = nullptr;
    long number = std::strtol(reason.c_str() + at + 8, &end, 10);
    if (end && *end == '\0') reason = reason.substr(0, at) + ": " + errno_text(static_cast<int>(number));
  }
  if (ends_with(reason, ": timeout")) reason += " (nothing came from the server within the time limit)";
  return reason;
}

// "PREFIX \"NAME\"REST": the name, and the rest after it; false when the
// text is not of that form.
bool quoted_after(std::string_view text, std::string_view prefix, std::string *name, std::string_view *rest) {
  if (!starts_with(text, prefix)) return false;
  text.remove_prefix(prefix.size());
  if (text.empty() || text[0] != '"') return false;
  const std::size_t close = text.rfind('"');
  if (close == 0) return false;
  *name = std::string(text.substr(1, close - 1));
  *rest = text.substr(close + 1);
  return true;
}

// "(errno=N)!" at the end of a local file message.
std::string local_reason(std::string_view rest, const char *otherwise) {
  const std::size_t at = rest.find("(errno=");
  if (at == std::string_view::npos) return otherwise;
  return errno_text(std::atoi(std::string(rest.substr(at + 7)).c_str()));
}

std::optional<Cause> message_cause(const std::string &m) {
  Cause c;
  c.line = m;
  std::string_view rest;
  if (quoted_after(m, "Error getting remote file ", &c.file, &rest) && starts_with(rest, ": ")) {
    c.step = "fetch";
    c.reason = in_words(std::string(rest.substr(2)));
    c.absent = rest.substr(2) == "tresk server: file doesn't exist";
    return c;
  }
  if (starts_with(m, "Error connecting to remote server ")) {
    c.step = "connect";
    const std::size_t colon = m.find(": ", std::strlen("Error connecting to remote server "));
    c.reason = in_words(colon == std::string::npos ? m : m.substr(colon + 2));
    return c;
  }
  if (quoted_after(m, "Error accessing local file ", &c.file, &rest) ||
      quoted_after(m, "Error opening local file ", &c.file, &rest)) {
    c.step = "read";
    c.reason = local_reason(rest, "cannot be read");
    return c;
  }
  if (quoted_after(m, "Error reading local file ", &c.file, &rest)) {
    c.step = "read";
    c.reason = "a read failed, or the file shrank while it was read";
    return c;
  }
  if (quoted_after(m, "Local file ", &c.file, &rest)) {
    c.step = "read";
    c.reason = "not a regular file";
    return c;
  }
  if (quoted_after(m, "Local path of file ", &c.file, &rest)) {
    c.step = "read";
    c.reason = "its path in the local directory is too long";
    return c;
  }
  // The PPD backend: a file it could not get from its server, with the step
  // that failed, or a line no reply of a server can carry.
  if (quoted_after(m, "Error reading ", &c.file, &rest)) {
    constexpr std::string_view from = " from the PPD server ";
    if (starts_with(rest, from)) {
      rest.remove_prefix(from.size());
      const std::size_t port_at = rest.find(" port ");
      const std::size_t colon = rest.find(": ");
      if (port_at != std::string_view::npos && colon != std::string_view::npos && port_at < colon) {
        c.host = std::string(rest.substr(0, port_at));
        c.port = static_cast<unsigned>(std::atoi(std::string(rest.substr(port_at + 6, colon - port_at - 6)).c_str()));
      }
      std::string reason = colon == std::string_view::npos ? std::string(rest) : std::string(rest.substr(colon + 2));
      for (const char *step : {"connect", "send", "receive"})
        if (starts_with(reason, step) && (reason.size() == std::strlen(step) || reason[std::strlen(step)] == ':')) {
          c.step = step;
          reason = reason.size() > std::strlen(step) + 2 ? reason.substr(std::strlen(step) + 2) : "failed";
        }
      c.reason = reason;
      c.ppd_server_failed = true;
      return c;
    }
    c.step = "fetch";
    c.reason = starts_with(rest, ": ") ? std::string(rest.substr(2)) : m;
    return c;
  }
  if (starts_with(m, "Not enough memory")) {
    c.reason = "out of memory";
    return c;
  }
  // Any other message that is not progress tells of a failure in words of
  // its own.
  c.reason = m;
  return c;
}

// The PPD layer's lines on standard error and its trace.
std::optional<Cause> line_cause(const std::string &l) {
  Cause c;
  c.line = l;
  if (starts_with(l, "Connect to ppd server on ") && ends_with(l, " failed")) {
    c.step = "connect";
    c.ppd_server_failed = true;
    c.reason = "cannot connect";
    return c;
  }
  if (ends_with(l, ": unknown host")) {
    c.step = "connect";
    c.ppd_server_failed = true;
    c.reason = "unknown host " + l.substr(0, l.size() - std::strlen(": unknown host"));
    return c;
  }
  for (const char *what : {"read_socket", "write_socket"}) {
    if (!starts_with(l, what)) continue;
    const std::size_t colon = l.find(": ");
    c.step = what[0] == 'r' ? "receive" : "send";
    c.reason = colon == std::string::npos ? l : l.substr(colon + 2);
    c.ppd_server_failed = true;
    return c;
  }
  const std::size_t tag = l.find("[E] ");
  if (tag != std::string::npos) {
    std::string text = l.substr(tag + 4);
    const std::size_t with = text.rfind(" failed with ");
    if (with != std::string::npos) {
      c.step = starts_with(text, "recv") ? "receive" : starts_with(text, "send") ? "send" : "";
      c.ppd_server_failed = !c.step.empty();
      text = text.substr(0, with) + " failed: " + errno_text(std::atoi(text.c_str() + with + 13));
    }
    c.reason = text;
    return c;
  }
  if (starts_with(l, "Error in kppd_")) {
    c.reason = l;
    return c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Cause> cause_of(const LibraryLine &line) {
  if (!line.message) return line_cause(line.text);
  if (is_progress(line.text)) return std::nullopt;
  std::optional<Cause> c = message_cause(line.text);
  c->from_message = true;
  return c;
}

std::vector<Cause> causes_of(const std::vector<LibraryLine> &lines) {
  std::vector<Cause> causes;
  for (const LibraryLine &l : lines)
    if (std::optional<Cause> c = cause_of(l)) causes.push_back(std::move(*c));
  return causes;
}

std::optional<Cause> first_real_failure(const std::vector<Cause> &causes) {
  for (bool from_message : {true, false})
    for (const Cause &c : causes)
      if (!c.absent && c.from_message == from_message) return c;
  return std::nullopt;
}

std::optional<Cause> first_cause(const std::vector<Cause> &causes) {
  if (std::optional<Cause> c = first_real_failure(causes)) return c;
  if (!causes.empty()) return causes.back();
  return std::nullopt;
}
