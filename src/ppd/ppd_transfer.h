// The send and receive loop of the PPD channel: moves a whole buffer one
// system call at a time and gives up after two failures in a row.
#pragma once

namespace kiv {

// io(data, size) moves up to size bytes and returns how many (0 or less is a
// failure, which report() announces); a successful call resets the count.
// True when every byte was moved.
template <class Io, class Report>
bool ppd_transfer_all(char *data, int size, Io io, Report report) {
  int done = 0;
  int failures = 0;
  while (done < size) {
    long moved = io(data + done, size - done);
    if (moved <= 0) {
      report();
      if (++failures == 2) return false;
      continue;
    }
    done += static_cast<int>(moved);
    failures = 0;
  }
  return true;
}

}  // namespace kiv
