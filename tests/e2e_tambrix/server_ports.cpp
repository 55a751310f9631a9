// What both ways of starting the server share: reading the ports it printed.
#include <cstdlib>
#include <sstream>

#include "server_process.h"

namespace e2e {

bool ServerProcess::take_ports(const std::string &printed, bool ready, std::string *error) {
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("PTEL_PORT=", 0) == 0) ptel_port_ = std::atoi(line.c_str() + 10);
    if (line.rfind("TRESK3_PORT=", 0) == 0) tresk3_port_ = std::atoi(line.c_str() + 12);
  }
  if (!ready || ptel_port_ <= 0) {
    *error = "server did not get ready; it printed \"" + printed + "\" and logged \"" + log() + "\"";
    stop();
    return false;
  }
  return true;
}

}  // namespace e2e
