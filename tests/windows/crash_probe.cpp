// Dies of an access violation. Registered as a test that must fail: it proves
// that under the test runner a crash ends its test with a failure (Wine's
// debugger would otherwise catch the fault and let the program exit 0).
#include <cstdio>

int main(int argc, char **) {
  std::puts("reading address 0");
  std::fflush(stdout);
  volatile int *nowhere = reinterpret_cast<int *>(static_cast<long long>(argc - 1));
  return *nowhere;
}
