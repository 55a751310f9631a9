#include "ppd_faults.h"

#include <cstring>

#include "ppd/ppd_frame.h"
#include "ppd_reply.h"

using namespace kiv;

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
