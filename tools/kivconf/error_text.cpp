#include "error_text.h"

#include "kivconf.h"

const char *error_text(uint32_t code) {
  switch (code) {
    case KIV_NO_ERROR: return "No Error";
    case KIV_ERR_GENERIC: return "Unkwown error";
    case KIV_ERR_MEMORY: return "Error allocating memory";
    case KIV_ERR_INVALID_PARAMETER: return "Invalid parameter";
    case KIV_ERR_PARAMETER_MISSING: return "Parameter missing";
    case KIV_ERR_INVALID_HANDLE: return "Invalid parameter";
    case KIV_ERR_CONNECT: return "Error connecting to server";
    case KIV_ERR_NO_FILE: return "No such file";
    case KIV_ERR_NO_SECTION: return "No such section";
    case KIV_ERR_NO_QUEUE: return "No such queue";
    case KIV_ERR_NO_GROUP: return "No such group";
    case KIV_ERR_BUFFER_TOO_SMALL: return "Buffer to small";
    case KIV_ERR_NOT_IMPLEMENTED: return "Function not yet implemented";
    default: return "";
  }
}
