// TAMBRIX backend (backend type 0): what the library interface calls.
#pragma once

#include <cstdint>

#include "kivconf.h"

struct KIVQueue;

KIVHandle *KIVTBXInit(const char *host, uint32_t port, const char *localPath, void *userValue,
                      uint32_t *error);
uint32_t KIVTBXConnect(KIVHandle *h, const char *serverName);
uint32_t KIVTBXDisconnect(KIVHandle *h);
uint32_t KIVTBXGetSection(KIVHandle *h, const char *file, const char *section, char **buffer);
uint32_t KIVTBXLoadQueues(KIVHandle *h, const char *group, const char *queryName, KIVQueue *query);
uint32_t KIVTBXQueryQueue(KIVHandle *h, KIVQueue *queue);
