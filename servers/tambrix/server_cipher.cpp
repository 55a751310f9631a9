#include "server_cipher.h"

namespace tbxsrv {

// Filled in with the pTel traffic cipher.
bool cipher_available() { return false; }
void cipher_message(uint8_t *, std::size_t) {}

}  // namespace tbxsrv
