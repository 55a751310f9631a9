#include "ppd_reply.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/platform.h"
#include "ppd_faults.h"

using namespace kiv;

bool PpdSocketWriter::fail(std::string why) {
  if (failure_.empty()) failure_ = std::move(why);
  return false;
}

bool PpdSocketWriter::abort(std::string why) {
  linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  return fail(std::move(why));
}

bool PpdSocketWriter::send(const char *data, std::size_t size) {
  while (!failed() && size > 0) {
    // Told to stop: whatever the send would say, the reason is the drop.
    if (stop_ && *stop_) return abort("the client was dropped");
    ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Each wait is a whole limit: the limit runs from the last byte taken.
      plat::Ready ready{false, true, false};
      int wait_ms = limit_ms_ > INT_MAX ? INT_MAX : static_cast<int>(limit_ms_);
      int r = plat::select_one(static_cast<plat::Socket>(fd_), &ready, wait_ms);
      if (r == 0) return abort("reply not taken within " + std::to_string(limit_ms_ / 1000) + " s");
      if (r < 0) return abort(std::string("connection lost (") + std::strerror(errno) + ")");
      continue;
    }
    if (stop_ && *stop_) return abort("the client was dropped");
    return abort(std::string("connection lost (") + std::strerror(n < 0 ? errno : EPIPE) + ")");
  }
  return !failed();
}

void PpdSocketWriter::end(const char *why) {
  ::shutdown(fd_, SHUT_RDWR);
  fail(why);
}

bool PpdReplyFrames::add(const char *text) {
  const int length = static_cast<int>(std::strlen(text) + 1);
  if (length > PPD_FRAME_MAX_SEND_BODY) return false;
  if (fill_ + length >= PPD_CHANNEL_BUFFER && !flush()) return false;
  std::memcpy(frame_ + fill_, text, static_cast<std::size_t>(length));
  fill_ += length;
  return !out_->failed();
}

bool PpdReplyFrames::flush() {
  const int size = fill_;
  fill_ = PPD_FRAME_HEADER;
  if (out_->failed()) return false;
  if (faulty_) return faulty_->send_frame(out_, frame_, size);
  ppd_frame_header(frame_, size - PPD_FRAME_HEADER);
  return out_->send(frame_, static_cast<std::size_t>(size));
}
