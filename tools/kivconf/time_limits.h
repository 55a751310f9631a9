// The time limits the tool sets for its own process (--timeout).
#pragma once

#include <cstdint>

// The settings that bound every wait a call of the library can reach: pTel
// answers, a pipe fetch's block answers, the tresk3 answers, data blocks and
// connect attempts, the PPD channel.
inline const char *const kTimeLimitSettings[] = {"PTEL_ANSWER_TIMEOUT", "TRESK_TIMEOUT",
                                                 "TRESK3_TIMEOUT",      "TRESK3_BLOCK_TIMEOUT",
                                                 "TRESK3_CONNECT_TIMEOUT", "KPPD_TIMEOUT"};

// Sets each of them to seconds where the environment does not set it
// already; 0 sets nothing, so that the waits stay unbounded.
void apply_time_limits(uint32_t seconds);
