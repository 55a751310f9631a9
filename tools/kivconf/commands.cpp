#include "commands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "backend.h"
#include "error_text.h"
#include "local_files.h"
#include "names.h"

namespace {

struct HandleCloser {
  void operator()(KIVHandle *h) const { KIVClose(h); }
};
using Handle = std::unique_ptr<KIVHandle, HandleCloser>;

// A section text buffer handed over by the library, released with free;
// shared, so that what prints it can be kept until it does.
using Buffer = std::shared_ptr<char>;

// The count and capacity protocol: a list that fits a few dozen entries
// comes in one call, a longer one in a second call once its length is known.
template <class T, class Get>
std::vector<T *> fetch_list(Get get, const std::string &subject = "", const std::vector<std::string> &files = {}) {
  std::vector<T *> list(64);
  uint32_t count = 0;
  uint32_t rc = get(list.data(), static_cast<int32_t>(list.size()), &count);
  if (rc == KIV_ERR_BUFFER_TOO_SMALL) {
    list.resize(count);
    rc = get(list.data(), static_cast<int32_t>(count), &count);
  }
  if (rc != KIV_NO_ERROR) throw LibraryError{rc, subject, files};
  list.resize(count);
  return list;
}

// A bare TAMBRIX file name is the installation's file of that name: the
// server has it where the loaders ask for it, and locally its base name is
// read. Other names go to the library as written.
std::string tambrix_file_name(const std::string &name) {
  if (name.find_first_of("/\\%") != std::string::npos) return name;
  if (same_name(name, "kivconfig.cfg")) return "%TBXTOOLS%/kivconfig/kivconfig.cfg";
  return "%TBXDATA%/kivconfig/cache/tambrix/" + name;
}

// The files KIVInit reads besides the server file, in its order.
std::vector<std::string> init_files(const Options &opts) {
  if (opts.backend->type == KIV_BACKEND_PPD) return {"parameters.cfg", "servers.cfg", "plotgrp.default"};
  return {"parameters.ini", "queuegroups.ini"};
}

class Session {
 public:
  explicit Session(const Options &opts)
      : opts_(opts), ppd_(opts.backend->type == KIV_BACKEND_PPD), describer_(opts.json) {}

  KIVHandle *handle() const { return handle_.get(); }
  bool ppd() const { return ppd_; }

  // KIVInit. A backend-1 handle comes back even when loading failed; the
  // check reads such an installation all the same, to say what is wrong.
  void open(bool for_check) {
    const std::vector<std::string> files = init_files(opts_);
    // The check reads a local installation without the library's fallback
    // to a server: with no host the library has none to ask, and the PPD
    // check reads what it finds here by itself. It needs the system
    // parameters; what else is missing it reports.
    const bool without_server = for_check && opts_.local_only();
    if (without_server && ppd_) return;
    for (const std::string &file : files)
      if (!without_server || file == "parameters.ini") require_local(opts_, file, "read by every command");
    uint32_t error = KIV_NO_ERROR;
    handle_.reset(KIVInit(without_server ? "" : opts_.host.c_str(), opts_.port, opts_.backend->type,
                          opts_.local ? opts_.local->c_str() : nullptr, nullptr, &error));
    if (error != KIV_NO_ERROR && !(handle_ && for_check))
      throw LibraryError{error, error == KIV_ERR_NO_GROUP ? "default (plotgrp.default)" : "", files};
    if (!handle_) throw LibraryError{KIV_ERR_INVALID_HANDLE, "", files};
  }

  std::vector<ServerView> servers() {
    std::vector<ServerView> out;
    for (KIVServer *s : fetch_list<KIVServer>(
             [this](KIVServer **a, int32_t c, uint32_t *n) { return KIVGetServers(handle(), a, c, n); }))
      out.push_back(describe(*s));
    return out;
  }

  std::vector<ParamView> params() {
    return views_of(fetch_list<KIVParameter>(
        [this](KIVParameter **a, int32_t c, uint32_t *n) { return KIVGetSysParameters(handle(), a, c, n); }));
  }

  const std::vector<Group> &groups() {
    if (!groups_) groups_ = groups_of(handle(), *opts_.backend, ppd_ ? opts_.local.value_or("") : "");
    return *groups_;
  }

  // KIVGetQueues, after making sure that it reads nothing a server would be
  // asked for when there is none.
  std::vector<std::string> queues(const std::string &group) {
    const Group *known = find_group(groups(), group);
    // Backend 0 answers a group it does not know with a connection error.
    if (!ppd_ && !known) throw LibraryError{KIV_ERR_NO_GROUP, group};
    std::vector<std::string> files;
    if (ppd_) {
      files.push_back("plotgrp." + group);
    } else if (group == "default" && groups().size() > 1) {
      // "default", written so, reads the file of every other group instead.
      for (std::size_t i = 1; i < groups().size(); ++i) files.push_back(groups()[i].file);
    } else {
      files.push_back(known->file);
    }
    for (const std::string &file : files)
      require_local(opts_, file, ppd_ ? "the file of group " + quoted(group) : "a queue file of group " + quoted(group));
    std::vector<std::string> names;
    for (const char *name : fetch_list<const char>(
             [&](const char **a, int32_t c, uint32_t *n) { return KIVGetQueues(handle(), group.c_str(), a, c, n); },
             ppd_ ? group + " (plotgrp." + group + ")" : group, files))
      names.emplace_back(name);
    return names;
  }

  QueueView queue(const std::string &queue) {
    // A PPD queue is its file.
    if (ppd_) require_local(opts_, queue, "the file of queue " + quoted(queue));
    try {
      return QueueView{queue, views_of(fetch_list<KIVParameter>([&](KIVParameter **a, int32_t c, uint32_t *n) {
                         return KIVGetQueueParameters(handle(), queue.c_str(), a, c, n);
                       }))};
    } catch (LibraryError &e) {
      // Found nowhere, there is no such queue.
      if (ppd_ && e.code == KIV_ERR_NO_FILE) e.code = KIV_ERR_NO_QUEUE;
      e.subject = queue;
      if (ppd_) e.files = {queue};
      throw;
    }
  }

  // SUBJECT names, for a failure's code, what the call was about.
  template <class Get, class Subject>
  Buffer take(Get get, Subject subject, const std::string &file) {
    require_local(opts_, file);
    char *buffer = nullptr;
    uint32_t rc = get(&buffer);
    Buffer owned(buffer, std::free);
    if (rc != KIV_NO_ERROR) throw LibraryError{rc, subject(rc), {file}};
    return owned;
  }

  std::string file_name(const std::string &name) const { return ppd_ ? name : tambrix_file_name(name); }

 private:
  std::vector<ParamView> views_of(const std::vector<KIVParameter *> &params) {
    std::vector<ParamView> out;
    out.reserve(params.size());
    for (const KIVParameter *p : params) out.push_back(describer_.describe(*p));
    return out;
  }

  const Options &opts_;
  const bool ppd_;
  ParamDescriber describer_;
  Handle handle_;
  std::optional<std::vector<Group>> groups_;
};

// Backend 0 answers a queue that no file defines with no parameters; every
// queue it knows is in the group "default".
QueueView queue_params(Session &s, const std::string &queue) {
  if (!s.ppd()) {
    std::vector<std::string> all = s.queues("default");
    if (std::find(all.begin(), all.end(), queue) == all.end()) throw LibraryError{KIV_ERR_NO_QUEUE, queue};
  }
  return s.queue(queue);
}

// What a failed part of a dump was, in words.
std::string part_failure(uint32_t code, const std::string &file) {
  if (code == KIV_ERR_NO_QUEUE) return "its PPD file " + quoted(file) + " is found nowhere";
  if (code == KIV_ERR_NO_GROUP) return "its file " + quoted(file) + " cannot be read";
  if (code == KIV_ERR_CONNECT) return "its file " + quoted(file) + " is not found here, and the PPD server could not be asked";
  return "error " + std::to_string(code) + ": " + error_text(code);
}

// A PPD part read on after a failure: the failure in words. Backend 0 loads
// all its queues at once, so a failure there ends the dump.
template <class Read>
std::optional<PartFailure> read_part(const Session &s, const std::string &file, Read read) {
  try {
    read();
  } catch (const LibraryError &e) {
    if (!s.ppd()) throw;
    return PartFailure{e.code, part_failure(e.code, file)};
  } catch (const LocalMissing &m) {
    if (!s.ppd()) throw;
    return PartFailure{KIV_ERR_NO_FILE, "cannot read " + m.problem.path + ": " + m.problem.reason};
  }
  return std::nullopt;
}

// Every group's queues; the queues themselves are read as they are printed.
DumpView dump_of(const std::shared_ptr<Session> &s, const std::shared_ptr<std::vector<std::string>> &failures) {
  DumpView dump;
  dump.servers = s->servers();
  dump.params = s->params();
  std::unordered_set<std::string> listed;
  // "default" first: loading it loads every group, so it lists all queues.
  for (const Group &group : s->groups()) {
    GroupView view{group.name, {}, std::nullopt};
    view.failure = read_part(*s, group.file, [&] { view.queues = s->queues(group.name); });
    if (view.failure) failures->push_back("group " + quoted(group.name) + " not read: " + view.failure->reason);
    for (const std::string &name : view.queues)
      if (listed.insert(name).second) dump.queues.push_back(name);
    dump.groups.push_back(std::move(view));
  }
  dump.queue = [s, failures](const std::string &name) {
    QueueView view{name, {}, std::nullopt};
    view.failure = read_part(*s, name, [&] { view.params = s->queue(name).params; });
    if (view.failure) failures->push_back("queue " + quoted(name) + " not read: " + view.failure->reason);
    return view;
  };
  return dump;
}

}  // namespace

CommandResult run_command(const Options &opts) {
  auto s = std::make_shared<Session>(opts);
  const std::string &cmd = opts.command;
  const auto &args = opts.operands;
  s->open(cmd == "check");
  // Prints what was read; exit status 0. The session, whose describer
  // keeps texts the views show, lives as long as what prints them.
  auto show = [s](auto print) {
    return CommandResult{[s, print](Printer &p, std::vector<std::string> *) {
      print(p);
      return 0;
    }};
  };
  if (cmd == "servers") return show([v = s->servers()](Printer &p) { p.servers(v); });
  if (cmd == "params") return show([v = s->params()](Printer &p) { p.params(v); });
  if (cmd == "groups") {
    std::vector<std::string> names;
    for (const Group &g : s->groups()) names.push_back(g.name);
    return show([names](Printer &p) { p.groups(names); });
  }
  if (cmd == "queues")
    return show([v = GroupView{args[0], s->queues(args[0]), std::nullopt}](Printer &p) { p.queues(v); });
  if (cmd == "queue-params") return show([v = queue_params(*s, args[0])](Printer &p) { p.queue_params(v); });
  if (cmd == "section") {
    std::optional<std::string> section;
    if (args.size() > 1) section = args[1];
    const std::string file = s->file_name(args[0]);
    Buffer buffer = s->take(
        [&](char **b) { return KIVGetSection(s->handle(), file.c_str(), section ? section->c_str() : nullptr, b); },
        [&](uint32_t rc) { return rc == KIV_ERR_NO_SECTION && section ? *section + " (in " + args[0] + ")" : args[0]; },
        file);
    return show([buffer, file = args[0], section](Printer &p) { p.section(file, section, TextLines(buffer.get())); });
  }
  if (cmd == "sections") {
    const std::string file = s->file_name(args[0]);
    Buffer buffer = s->take([&](char **b) { return KIVGetSections(s->handle(), file.c_str(), b); },
                            [&](uint32_t) { return args[0]; }, file);
    return show([buffer, file = args[0]](Printer &p) { p.sections(file, TextLines(buffer.get())); });
  }
  if (cmd == "language") {
    const std::string file = s->ppd() ? "kivconfig." + args[0] : args[0] + ".ini";
    Buffer buffer = s->take([&](char **b) { return KIVGetLanguageTable(s->handle(), args[0].c_str(), b); },
                            [&](uint32_t) { return args[0]; }, file);
    return show([buffer, language = args[0]](Printer &p) { p.language(language, TextLines(buffer.get())); });
  }
  if (cmd == "dump") {
    auto failures = std::make_shared<std::vector<std::string>>();
    DumpView dump = dump_of(s, failures);
    return CommandResult{[dump = std::move(dump), failures](Printer &p, std::vector<std::string> *notes) {
      p.dump(dump);
      if (failures->empty()) return 0;
      notes->push_back("the dump is incomplete: " + std::to_string(failures->size()) +
                       (failures->size() == 1 ? " part" : " parts") + " could not be read");
      notes->insert(notes->end(), failures->begin(), failures->end());
      return 1;
    }};
  }
  // check
  CheckReport report = check_installation(s->handle(), opts);
  const int status = report.failed(opts.strict) ? 1 : 0;
  return CommandResult{[report = std::move(report), status](Printer &p, std::vector<std::string> *) {
    p.check(report);
    return status;
  }};
}
