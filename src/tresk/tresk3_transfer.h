// The parts of a tresk3 get that its plain and compressed transfers share:
// the request with its file answer, the checks of block headers and the
// ways a transfer ends inside the blocks.
#pragma once

#include <cstdint>

#include "tresk/tresk3_client.h"
#include "tresk/tresk_fetch.h"

namespace kiv {

// The data block size of the connection's server version.
int tresk3_block_size(const tresk3_conn &c);

// Tells the server to stop sending and returns code; the outcome of the
// write does not matter, the connection is dropped after the transfer.
int tresk3_abort_with(tresk3_conn &c, int code);

// Ends a transfer inside the blocks: an abort names the code, except for a
// server that fell silent, which is simply dropped with the connection.
int tresk3_end_in_blocks(tresk3_conn &c, int code);

// Sends the request and reads the file answer; on success the caller owns a
// block of the announced length.
int tresk3_request_file(tresk3_conn &c, const char *remote, int mode, char **memory, int32_t *length);

// Checks one data block header: 0 with its type and body length, or the
// code to end with.
int tresk3_take_header(const uint8_t *header, int limit, uint16_t *type, int *body_length);

int tresk3_plain_transfer(tresk3_conn &c, const char *remote, char **memory, int32_t *length,
                          const tresk_arrival *arrival);
int tresk3_compressed_transfer(tresk3_conn &c, const char *remote, int mode, char **memory,
                               int32_t *length, const tresk_arrival *arrival);

}  // namespace kiv
