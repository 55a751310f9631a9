// PPD backend (backend type 1): its operations and the functions behind them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivconf.h"
#include "model/backend.h"

namespace kiv {

struct KIVQueue;
class ppd_operation;

extern const KIVBackend ppd_backend;

// The handle's backend state: the process-wide PPD connection the handle
// joined (its id), 0 for none.
struct ppd_backend_state {
  uint64_t connection;
};

KIVHandle *ppd_backend_init(const char *host, uint32_t port, const char *localDir, void *userValue,
                            uint32_t *error);
uint32_t ppd_backend_connect(KIVHandle *h, const char *host);
uint32_t ppd_backend_disconnect(KIVHandle *h);
// Writes "kivconfig.<language>" into out (size bytes); KIV_ERR_INVALID_PARAMETER
// when it does not fit.
uint32_t ppd_backend_language_file(KIVHandle *h, const char *language, char *out, std::size_t size);
// The functions that read files take the operation whose connection their
// requests share, or null for requests on their own.
uint32_t ppd_backend_load_group(KIVHandle *h, const char *group, ppd_operation *op);
uint32_t ppd_backend_get_section(KIVHandle *h, const char *file, const char *section, char **buffer);
uint32_t ppd_backend_get_sections(KIVHandle *h, const char *file, char **buffer, ppd_operation *op);
uint32_t ppd_backend_load_queue_parameters(KIVHandle *h, KIVQueue *queue, ppd_operation *op);
uint32_t ppd_backend_load_servers(KIVHandle *h, ppd_operation *op);
uint32_t ppd_backend_load_parameters(KIVHandle *h, ppd_operation *op);

// A PPD result code as a library error code; codes above 13 pass unchanged.
uint32_t ppd_map_error(uint32_t code);
// The same for the read of file by handle h, with a message to the handle's
// output where the cause lies beyond the code: which server could not be
// reached and why, or a line too long for a reply.
uint32_t ppd_file_result(KIVHandle *h, const char *file, uint32_t code);

}  // namespace kiv
