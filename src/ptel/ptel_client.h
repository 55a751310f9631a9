// The pTel network client: connections to a TAMBRIX server carrying
// numbered pipes. Every function returns -1 on failure with a code of
// ptel_errors.h in the calling thread's errno; after a server answer errno
// holds the answer's error code, also on success.
//
// Each operation takes the connection it works on. A connection that is not
// connected fails with 1029; nothing connects it but pT_connect. The same
// operations without a connection work on the calling thread's current slot
// (pT_setslot) and connect it from the client configuration file first when
// it is not connected (pTelInit).
#pragma once

#include <cstdint>

#include "ptel/ptel_errors.h"

namespace kiv {

struct pTel_conn;

// ---- Connection ---------------------------------------------------------------
// Starts the socket layer once per process: 0, or -1 with 1011.
int pT_startup();
// Connects c to node (host name or dotted IPv4) and port (decimal, or any
// other word for the "pTel" TCP service); limit: seconds per attempt, 1 or
// more makes one attempt, 0 waits as long as the system does. Node and port
// of more than 79 characters are refused (1018), as are port numbers outside
// 0..65535 (1012); a PTEL_LOG_FILE of more than 255 characters or a
// malformed PTEL_TRAFFIC_KEY fails with 1021. Every attempt has a fresh
// socket; one that connected but could not be switched back to blocking
// mode counts as a failed attempt. A connected c is disconnected first.
int pT_connect(pTel_conn &c, const char *node, const char *port, int32_t limit);
// 0, or -1 with 1029 when c is not connected.
int pT_disconnect(pTel_conn &c);
// Shuts the connection down and marks it not connected: an exchange broke
// off, and what is still to come of its answer must never be read as the
// next one's.
void pT_drop(pTel_conn &c);

// ---- Pipes ----------------------------------------------------------------------
int32_t pT_create(pTel_conn &c, const char *name);
int32_t pT_open(pTel_conn &c, const char *name);  // descriptor, 1 or more
int32_t pT_close(pTel_conn &c, int32_t descriptor);
int32_t pT_write(pTel_conn &c, int32_t descriptor, const void *data, int32_t n);
// Polls until data arrives or the pipe's time-out runs out (0 returned).
// An answer with more data than n is read off the connection, dropped, and
// fails with 1016; the buffer never receives more than n bytes.
int32_t pT_read(pTel_conn &c, int32_t descriptor, void *buffer, int32_t n);
// A read the server holds until data comes (the command of a pipe without a
// time-out), in place of a wait and a read: its answer must begin within
// seconds (one at least), else the connection is dropped (the answer may still come) and
// the call fails with 1037. Empty answers are asked again as pT_read asks
// them, until the seconds have passed (0 returned).
int32_t pT_read_held(pTel_conn &c, int32_t descriptor, void *buffer, int32_t n, int32_t seconds);
int32_t pT_delete(pTel_conn &c, const char *name);
// The text registered with the pipe, not terminated; buffer of 256 bytes.
// A text longer than 255 bytes is dropped as for pT_read (1016).
int32_t pT_getinfo(pTel_conn &c, int32_t descriptor, char *buffer);
int32_t pT_getnumber(pTel_conn &c);
int32_t pT_queryencryption(pTel_conn &c);
// Bytes waiting in the pipe; 0 after a time-out; -1 with 1037 when aborted.
int32_t pT_wait(pTel_conn &c, int32_t descriptor);
// Seconds for one pipe (negative: no limit); -1 with 1031 above 1000.
// Descriptors above 1000 have no entry and use the default (no limit).
int32_t pT_settimeout(pTel_conn &c, uint32_t descriptor, int32_t seconds);
// Waits until the connection is readable: for a descriptor of 0 or more the
// pipe's time-out replaces seconds; negative seconds do not wait (0).
int32_t pT_select(pTel_conn &c, int32_t descriptor, int32_t seconds);

// ---- The calling thread's slots ---------------------------------------------------
// Chooses the slot (0 or 1) that the calls below work on.
int pT_setslot(uint32_t slot);
int pT_connect(const char *node, const char *port, int32_t limit);
// Connects the current slot from the client configuration file
// (PTEL_CLNT_CFG, default "pTelClnt.cfg": node and port, the first two words);
// a word of more than 79 characters fails with 1021.
int pTelInit();
int pT_disconnect();
// True while the current slot is connected. A connection the client shut
// down itself (an answer that did not come in time) is not.
bool pT_connected();
// Each connects the current slot through pTelInit first when it is not
// connected.
int32_t pT_create(const char *name);
int32_t pT_open(const char *name);
int32_t pT_close(int32_t descriptor);
int32_t pT_write(int32_t descriptor, const void *data, int32_t n);
int32_t pT_read(int32_t descriptor, void *buffer, int32_t n);
int32_t pT_delete(const char *name);
int32_t pT_getinfo(int32_t descriptor, char *buffer);
int32_t pT_getnumber();
int32_t pT_queryencryption();
int32_t pT_wait(int32_t descriptor);
int32_t pT_settimeout(uint32_t descriptor, int32_t seconds);
int32_t pT_select(int32_t descriptor, int32_t seconds);
// The current slot, connected through pTelInit when it is not: null with
// the code in errno when that fails.
pTel_conn *pT_slot_connected();

}  // namespace kiv
