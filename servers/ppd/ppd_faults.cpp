#include "ppd_faults.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ppd/ppd_frame.h"
#include "ppd_reply.h"

using namespace kiv;

namespace {

bool parse_count(const char *text, long *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (*end || errno || v < 0 || v > INT_MAX) return false;
  *out = v;
  return true;
}

}  // namespace

const char *ppd_fault_usage() {
  return "For tests of clients only (a broken server):\n"
         "  --fault-close-after N  close connections after N reply bytes\n"
         "  --fault-stall-after N  send nothing more after N reply bytes, keeping\n"
         "                         the connection open\n"
         "  --fault-sweep          connection k closes (or stalls) k bytes later than the first\n"
         "  --fault-wrong-length   frame headers announce 8 bytes more than follow\n"
         "  --fault-long-frame     frame headers announce more than a frame may hold\n"
         "  --fault-garbage        answer the first request with garbage and close\n"
         "  --fault-count K        misbehave on the first K connections only\n";
}

bool take_ppd_fault_options(int *argc, char **argv, PpdFaults *faults, std::string *message) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char *arg = argv[i];
    if (std::strncmp(arg, "--fault-", 8) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    long *number = std::strcmp(arg, "--fault-close-after") == 0   ? &faults->close_after
                   : std::strcmp(arg, "--fault-stall-after") == 0 ? &faults->stall_after
                   : std::strcmp(arg, "--fault-count") == 0       ? &faults->count
                                                                  : nullptr;
    if (number) {
      if (i + 1 >= *argc || !parse_count(argv[i + 1], number)) {
        *message = std::string("invalid value for ") + arg;
        return false;
      }
      ++i;
    } else if (std::strcmp(arg, "--fault-sweep") == 0) {
      faults->sweep = true;
    } else if (std::strcmp(arg, "--fault-wrong-length") == 0) {
      faults->wrong_length = true;
    } else if (std::strcmp(arg, "--fault-long-frame") == 0) {
      faults->long_frame = true;
    } else if (std::strcmp(arg, "--fault-garbage") == 0) {
      faults->garbage = true;
    } else {
      *message = std::string("unknown option ") + arg;
      return false;
    }
  }
  argv[kept] = nullptr;
  *argc = kept;
  return true;
}

PpdFaultySender::PpdFaultySender(const PpdFaults &faults, long connection_index) {
  if (connection_index >= faults.count) return;  // served normally
  faults_ = faults;
  long after = faults.stall_after >= 0 ? faults.stall_after : faults.close_after;
  stall_ = faults.stall_after >= 0;
  if (after >= 0) budget_ = after + (faults.sweep ? connection_index : 0);
}

bool PpdFaultySender::send_counted(PpdSocketWriter *out, const char *data, std::size_t size) {
  if (budget_ < 0) return out->send(data, size);
  std::size_t now = size < static_cast<std::size_t>(budget_) ? size : static_cast<std::size_t>(budget_);
  if (now > 0 && !out->send(data, now)) return false;
  budget_ -= static_cast<long>(now);
  if (now == size) return true;
  if (stall_) return true;  // the rest is dropped; the connection stays
  out->end("fault: connection closed");
  return false;
}

bool PpdFaultySender::send_frame(PpdSocketWriter *out, char *frame, int size) {
  if (faults_.garbage && !garbage_sent_) {
    garbage_sent_ = true;
    static const char garbage[] = "garbage!\xff\x01 not a frame at all";
    out->send(garbage, sizeof garbage);
    out->end("fault: connection closed");
    return false;
  }
  int body = size - PPD_FRAME_HEADER;
  if (faults_.long_frame) body = PPD_FRAME_MAX_RECV_BODY + 1000;
  if (faults_.wrong_length) body += 8;
  char header[PPD_FRAME_HEADER];
  ppd_frame_header(header, body);
  std::memcpy(frame, header, sizeof header);
  return send_counted(out, frame, static_cast<std::size_t>(size));
}
