// One client of ppd-server: reads requests from the socket and answers each
// with the library's PPD file reader.
#pragma once

class PpdFaultySender;

// Serves the connection until the client sends "CLOSE", breaks the frame
// format, sends an unknown command or stays silent too long (the socket's
// receive time limit). Does not close fd. peer names the client in the log.
// With faulty (tests only) every reply frame goes through its faults.
void serve_ppd_client(int fd, const char *peer, PpdFaultySender *faulty = nullptr);
