#include "commands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(uint32_t code, const std::string &subject = "") {
  if (code != KIV_NO_ERROR) throw LibraryError{code, subject};
}

struct HandleCloser {
  void operator()(KIVHandle *h) const { KIVClose(h); }
};
using Handle = std::unique_ptr<KIVHandle, HandleCloser>;

Handle open_handle(const Options &opts) {
  uint32_t error = KIV_NO_ERROR;
  KIVHandle *h = KIVInit(opts.host.c_str(), opts.port, opts.backend->type,
                         opts.local ? opts.local->c_str() : nullptr, nullptr, &error);
  // A backend-1 handle comes back even when loading failed: closed on the
  // error path too. Its 13 is the group "default" that could not be read.
  // The check reads such an installation all the same, to say what is wrong.
  Handle handle(h);
  if (!(handle && opts.command == "check"))
    check(error, error == KIV_ERR_NO_GROUP ? "default (plotgrp.default)" : "");
  if (!handle) throw LibraryError{KIV_ERR_INVALID_HANDLE};
  return handle;
}

// The count and capacity protocol: ask for the length, then for the list.
template <class T, class Get>
std::vector<T *> fetch_list(Get get) {
  uint32_t count = 0;
  uint32_t rc = get(nullptr, 0, &count);
  if (rc != KIV_ERR_BUFFER_TOO_SMALL && rc != KIV_NO_ERROR) throw LibraryError{rc};
  std::vector<T *> list(count);
  if (count > 0) check(get(list.data(), static_cast<int32_t>(count), &count));
  list.resize(count);
  return list;
}

std::vector<ServerView> servers_of(KIVHandle *h) {
  std::vector<ServerView> out;
  for (KIVServer *s : fetch_list<KIVServer>([h](KIVServer **a, int32_t c, uint32_t *n) {
         return KIVGetServers(h, a, c, n);
       }))
    out.push_back(describe(*s));
  return out;
}

std::vector<ParamView> views_of(const std::vector<KIVParameter *> &params) {
  std::vector<ParamView> out;
  for (const KIVParameter *p : params) out.push_back(describe(*p));
  return out;
}

std::vector<ParamView> params_of(KIVHandle *h) {
  return views_of(fetch_list<KIVParameter>([h](KIVParameter **a, int32_t c, uint32_t *n) {
    return KIVGetSysParameters(h, a, c, n);
  }));
}

// The count and capacity protocol, with the failure's subject.
template <class T, class Get>
std::vector<T *> fetch_list(Get get, const std::string &subject) {
  try {
    return fetch_list<T>(get);
  } catch (LibraryError &e) {
    e.subject = subject;
    throw;
  }
}

std::vector<std::string> queue_names(KIVHandle *h, const BackendInfo &backend,
                                     const std::string &group) {
  std::vector<std::string> names;
  for (const char *name : fetch_list<const char>(
           [h, &group](const char **a, int32_t c, uint32_t *n) {
             return KIVGetQueues(h, group.c_str(), a, c, n);
           },
           backend.type == KIV_BACKEND_PPD ? group + " (plotgrp." + group + ")" : group))
    names.emplace_back(name);
  return names;
}

GroupView group_of(KIVHandle *h, const BackendInfo &backend, const std::string &group) {
  // Backend 0 answers a group it does not know with a connection error.
  if (backend.type == KIV_BACKEND_TAMBRIX && !has_group(h, backend, group))
    throw LibraryError{KIV_ERR_NO_GROUP, group};
  return GroupView{group, queue_names(h, backend, group)};
}

QueueView queue_of(KIVHandle *h, const BackendInfo &backend, const std::string &queue) {
  // Backend 0 answers a queue that no file defines with no parameters; every
  // queue it knows is in the group "default".
  if (backend.type == KIV_BACKEND_TAMBRIX) {
    std::vector<std::string> all = queue_names(h, backend, "default");
    if (std::find(all.begin(), all.end(), queue) == all.end())
      throw LibraryError{KIV_ERR_NO_QUEUE, queue};
  }
  try {
    return QueueView{queue, views_of(fetch_list<KIVParameter>(
                                [h, &queue](KIVParameter **a, int32_t c, uint32_t *n) {
                                  return KIVGetQueueParameters(h, queue.c_str(), a, c, n);
                                }))};
  } catch (LibraryError &e) {
    // A PPD queue is its file: found nowhere, there is no such queue.
    if (backend.type == KIV_BACKEND_PPD && e.code == KIV_ERR_NO_FILE) e.code = KIV_ERR_NO_QUEUE;
    e.subject = queue;
    throw;
  }
}

// A section text buffer handed over by the library, released with free.
struct FreeBuffer {
  void operator()(char *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeBuffer>;

// SUBJECT names, for a failure's code, what the call was about.
template <class Get, class Subject>
Buffer take(Get get, Subject subject) {
  char *buffer = nullptr;
  uint32_t rc = get(&buffer);
  Buffer owned(buffer);
  if (rc != KIV_NO_ERROR) check(rc, subject(rc));
  return owned;
}

DumpView dump_of(KIVHandle *h, const BackendInfo &backend) {
  DumpView dump;
  dump.servers = servers_of(h);
  dump.params = params_of(h);
  // "default" first: loading it loads every group, so it lists all queues.
  for (const std::string &group : group_names(h, backend)) {
    dump.groups.push_back(GroupView{group, queue_names(h, backend, group)});
    for (const std::string &queue : dump.groups.back().queues) {
      bool known = false;
      for (const QueueView &q : dump.queues) known = known || q.name == queue;
      if (!known) dump.queues.push_back(queue_of(h, backend, queue));
    }
  }
  return dump;
}

}  // namespace

int run_command(const Options &opts, Printer &printer) {
  Handle handle = open_handle(opts);
  KIVHandle *h = handle.get();
  const std::string &cmd = opts.command;
  const auto &args = opts.operands;
  if (cmd == "servers") {
    printer.servers(servers_of(h));
  } else if (cmd == "params") {
    printer.params(params_of(h));
  } else if (cmd == "queues") {
    printer.queues(group_of(h, *opts.backend, args[0]));
  } else if (cmd == "queue-params") {
    printer.queue_params(queue_of(h, *opts.backend, args[0]));
  } else if (cmd == "section") {
    std::optional<std::string> section;
    if (args.size() > 1) section = args[1];
    Buffer buffer = take(
        [&](char **b) {
          return KIVGetSection(h, args[0].c_str(), section ? section->c_str() : nullptr, b);
        },
        [&](uint32_t rc) {
          return rc == KIV_ERR_NO_SECTION && section ? *section + " (in " + args[0] + ")" : args[0];
        });
    printer.section(args[0], section, TextLines(buffer.get()));
  } else if (cmd == "sections") {
    Buffer buffer = take([&](char **b) { return KIVGetSections(h, args[0].c_str(), b); },
                         [&](uint32_t) { return args[0]; });
    printer.sections(args[0], TextLines(buffer.get()));
  } else if (cmd == "language") {
    Buffer buffer = take([&](char **b) { return KIVGetLanguageTable(h, args[0].c_str(), b); },
                         [&](uint32_t) { return args[0]; });
    printer.language(args[0], TextLines(buffer.get()));
  } else if (cmd == "dump") {
    printer.dump(dump_of(h, *opts.backend));
  } else if (cmd == "check") {
    CheckReport report = check_installation(h, opts);
    printer.check(report);
    return report.findings.empty() ? 0 : 1;
  }
  return 0;
}
