// Loading queues and their parameters from the queue files, per group or for
// one queue asked for by name.
#include <cstring>

#include "common/alloc.h"
#include "model/catalogue.h"
#include "model/entry.h"
#include "model/handle.h"
#include "model/names.h"
#include "model/parameter.h"
#include "platform/platform.h"
#include "tambrix/tbx_backend.h"
#include "tambrix/tbx_text.h"

namespace kiv {

namespace {

constexpr const char *kQueuePrefix = "queues\\";
constexpr std::size_t kQueueNameSize = 256;  // at most 255 characters are used
constexpr std::size_t kDiscardStep = 256u << 10;

enum class Mode { outside, main_section, parameter_section };

// One walk over a queue file. In query mode only the query queue is looked
// at; in group mode every new queue is entered.
class QueueFileWalk {
 public:
  QueueFileWalk(KIVHandle *h, KIVGroup *group, const char *groupName, const char *queryName,
                KIVQueue *query)
      : h_(h),
        group_(group),
        all_(KIVFindGroup(h, "default")),
        groupName_(groupName),
        queryName_(queryName),
        query_(query) {}

  // The lines of the section that begins after line that are neither blank
  // nor comments, the most parameters it can give.
  static int32_t entries_after(const char *line) {
    int32_t n = 0;
    for (const char *p = KIVTBXNextLine(const_cast<char *>(line)); *p; p = KIVTBXNextLine(const_cast<char *>(p))) {
      const char *c = p;
      while (*c == ' ' || *c == '\t') ++c;
      if (*c == '[') break;
      n += *c != '\0' && *c != '#';
    }
    return n;
  }

  uint32_t walk(char *text) {
    uint32_t rc = KIV_NO_ERROR;
    // Lines are read once, front to back, and nothing keeps a pointer into
    // them: the pages read are given back while the records of a large file
    // are being built.
    char *kept = text;
    for (char *line = text; *line && rc == KIV_NO_ERROR; line = KIVTBXNextLine(line)) {
      if (static_cast<std::size_t>(line - kept) >= kDiscardStep) {
        plat::discard_pages(kept, static_cast<std::size_t>(line - kept));
        kept = line;
      }
      char *key = nullptr;
      char *value = nullptr;
      int32_t kind = KIVParseLine(h_->lineBuffer, line, &key, &value);
      line_ = line;
      if (kind == KIV_ENTRY_SECTION)
        rc = header(key);
      else if (kind == KIV_ENTRY_KEYVALUE && mode_ == Mode::main_section)
        rc = queue_value(key, value);
      else if (kind == KIV_ENTRY_KEYVALUE && mode_ == Mode::parameter_section &&
               KIVSameNameNoCase(key, "range"))
        KIVSetParameterRange(h_, parameter_, value);
    }
    end_main_section();
    return rc;
  }

 private:
  bool query_mode() const { return query_ != nullptr; }

  void end_main_section() {
    if (mode_ == Mode::main_section) KIVEndQueueParameters(h_, queue_);
  }

  uint32_t header(const char *name) {
    end_main_section();
    mode_ = Mode::outside;
    if (!query_mode()) {
      queue_ = nullptr;
      parameter_ = nullptr;
    }
    if (!KIVHasPrefixNoCase(name, kQueuePrefix)) return KIV_NO_ERROR;
    char queueName[kQueueNameSize];
    std::strncpy(queueName, name + std::strlen(kQueuePrefix), sizeof queueName - 1);
    queueName[sizeof queueName - 1] = '\0';
    char *parameterName = std::strchr(queueName, '\\');
    if (parameterName) *parameterName++ = '\0';
    return parameterName ? parameter_section(queueName, parameterName) : main_section(queueName);
  }

  uint32_t parameter_section(const char *queueName, const char *parameterName) {
    if (query_mode()) {
      if (std::strcmp(queueName, queryName_) != 0) return KIV_NO_ERROR;
      queue_ = query_;
    } else {
      queue_ = KIVFindQueue(h_, queueName);
      if (!queue_) return KIV_NO_ERROR;
    }
    parameter_ = KIVFindQueueParameter(queue_, parameterName);
    if (parameter_) mode_ = Mode::parameter_section;
    return KIV_NO_ERROR;
  }

  uint32_t main_section(const char *queueName) {
    if (query_mode()) {
      if (std::strcmp(queueName, queryName_) != 0 || query_->parameters.records)
        return KIV_NO_ERROR;
      queue_ = query_;
      return start_parameters();
    }
    // A queue met before (in this file or another) is not read again. A new
    // one is looked up this once.
    if (KIVFindQueue(h_, queueName)) return KIV_NO_ERROR;
    uint32_t rc = KIV_NO_ERROR;
    queue_ = KIVNewQueue(h_, queueName, &rc);
    if (!queue_) return rc;
    // A group that cannot list the queue for lack of memory would lose it.
    if (std::strcmp(groupName_, "default") != 0 && group_ != all_) {
      rc = KIVListQueue(group_, queue_);
      if (rc != KIV_NO_ERROR) return rc;
    }
    if (all_) {
      rc = KIVListQueue(all_, queue_);
      if (rc != KIV_NO_ERROR) return rc;
    }
    return start_parameters();
  }

  uint32_t start_parameters() {
    if (!queue_->parameters.records) {
      // Room for what the section can give, at most a parameter per system
      // parameter and one more; the array grows should more come.
      int32_t room = entries_after(line_);
      if (room > h_->sysParameters.count + 1) room = h_->sysParameters.count + 1;
      uint32_t rc = KIVStartQueueParameters(h_, queue_, room);
      if (rc != KIV_NO_ERROR) return rc;
    }
    mode_ = Mode::main_section;
    return KIV_NO_ERROR;
  }

  // A key names a system parameter, or one followed by "_" and digits.
  uint32_t queue_value(char *key, const char *value) {
    if (KIVParameter *tmpl = KIVFindSysParameter(h_, key, false))
      return KIVDeriveParameter(h_, queue_, tmpl, value, "");
    char *underscore = std::strrchr(key, '_');
    if (!underscore) return KIV_NO_ERROR;
    for (const char *c = underscore + 1; *c; ++c)
      if (*c < '0' || *c > '9') return KIV_NO_ERROR;
    *underscore = '\0';
    KIVParameter *tmpl = KIVFindSysParameter(h_, key, false);
    *underscore = '_';
    if (!tmpl) return KIV_NO_ERROR;
    // The template lends its definition under the key's name.
    char *name = tmpl->name;
    KIVRenameSysParameter(h_, tmpl, key);
    uint32_t rc = KIVDeriveParameter(h_, queue_, tmpl, value, "");
    KIVRenameSysParameter(h_, tmpl, name);
    return rc;
  }

  KIVHandle *h_;
  KIVGroup *group_;
  KIVGroup *all_;  // "default", which lists every queue
  const char *groupName_;
  const char *queryName_;
  KIVQueue *query_;
  Mode mode_ = Mode::outside;
  const char *line_ = nullptr;  // the line being read
  KIVQueue *queue_ = nullptr;
  KIVParameter *parameter_ = nullptr;
};

}  // namespace

uint32_t KIVTBXLoadQueues(KIVHandle *h, const char *group, const char *queryName, KIVQueue *query) {
  const char *groupName = group ? group : "default";
  KIVMessage(h, 2, "Filtering for group \"%s\"...", groupName);
  KIVGroup *g = KIVFindGroup(h, groupName);
  if (!g) {
    KIVMessage(h, 0, "Queue not found");
    return KIV_ERR_CONNECT;
  }
  if (g->queues.count > 0) {
    KIVMessage(h, 0, "Queues for group have already been read");
    return KIV_NO_ERROR;
  }
  // "default" stands for all other groups: their files are read instead.
  if (std::strcmp(groupName, "default") == 0 && h->groups.count > 1) {
    int32_t count = h->groups.count;
    for (int32_t i = 1; i < count; ++i) {
      uint32_t rc = KIVTBXLoadQueues(h, h->groups.array[i]->name, queryName, query);
      if (rc != KIV_NO_ERROR) return rc;
    }
    return KIV_NO_ERROR;
  }

  char *text = nullptr;
  const char *fileName = g->fileName ? g->fileName : "queues.ini";
  bool absent = false;
  uint32_t rc = KIVTBXGetDataFile(h, fileName, &text, &absent);
  // "queues.ini" stands in only for a file known not to exist: after any
  // other failure (a cut, a time-out, a read error) it would hand out
  // another file's queues as the group's.
  if (rc != KIV_NO_ERROR && absent && std::strcmp(fileName, "queues.ini") != 0)
    rc = KIVTBXGetDataFile(h, "queues.ini", &text);
  if (rc != KIV_NO_ERROR) return rc;
  if (query) KIVMessage(h, 2, "Querying queue \"%s\" explicitly...", queryName);
  const int32_t queuesBefore = h->queues.count;
  rc = QueueFileWalk(h, g, groupName, queryName, query).walk(text);
  kiv_free(text);
  // What a failed walk entered is taken back: the group's (partial) list
  // would otherwise mark it as read.
  if (rc != KIV_NO_ERROR) {
    if (query)
      KIVDropQueueParameters(query);
    else
      KIVDropQueuesFrom(h, queuesBefore);
  }
  return rc;
}

uint32_t KIVTBXQueryQueue(KIVHandle *h, KIVQueue *queue) {
  if (queue->parameters.records) return KIV_NO_ERROR;
  return KIVTBXLoadQueues(h, nullptr, queue->name, queue);
}

}  // namespace kiv
