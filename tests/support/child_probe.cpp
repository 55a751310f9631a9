// kiv-child-probe: a program for the tests of ChildProcess that behaves the
// same on every platform. Its arguments are steps, run in order:
//   out:TEXT  err:TEXT  TEXT and a line end on standard output / error
//   env:NAME  "NAME=value" or "NAME unset" on standard output
//   ready     "READY" on standard output, then waits until ended
//   exit:N    ends with status N (0 after the last step)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    std::string value = step.substr(step.find(':') + 1);
    if (step.rfind("out:", 0) == 0) {
      std::printf("%s\n", value.c_str());
      std::fflush(stdout);
    } else if (step.rfind("err:", 0) == 0) {
      std::fprintf(stderr, "%s\n", value.c_str());
    } else if (step.rfind("env:", 0) == 0) {
      const char *v = std::getenv(value.c_str());
      std::printf(v ? "%s=%s\n" : "%s unset\n", value.c_str(), v ? v : "");
      std::fflush(stdout);
    } else if (step == "ready") {
      std::printf("READY\n");
      std::fflush(stdout);
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else if (step.rfind("exit:", 0) == 0) {
      return std::atoi(value.c_str());
    } else {
      std::fprintf(stderr, "kiv-child-probe: unknown step %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}
