// Local storage going wrong, for tests: a storage hook that counts every
// read_file_at and makes chosen ones fail, come short or find their file
// shrunk. Installed at the first call and kept for the test program.
#pragma once

namespace kivtest {

enum class ReadFault {
  error,       // -1 with EIO
  short_read,  // half the bytes the read would give, at least one
  shrunk,      // the file ends where the read starts, from then on
};

// The nth read from now (n counts from 1) goes wrong, and with persistent
// every one after it too; n = 0 switches injection off. Either way the count
// of reads starts again.
void read_fault_at(long n, ReadFault kind, bool persistent);
// Reads made since the last read_fault_at.
long read_count();

}  // namespace kivtest
