#include "ptel/ptel_errors.h"

#include <cstdio>

#include "ptel/ptel_state.h"

namespace kiv {

namespace {

struct CodeText {
  int code;
  const char *text;
};

constexpr CodeText fixed_texts[] = {
    {1011, "pTel client: can't create socket"},
    {1013, "pTel client: pipename is wrong"},
    {1014, "pTel client: out of memory"},
    {1017, "pTel client: pipe descriptor is wrong"},
    {1018, "pTel client: wrong arguments"},
    {1019, "pTel client: socket descriptor invalid"},
    {1020, "pTel client: no configuration file"},
    {1021, "pTel client: error in configuration file"},
    {1022, "pTel client: can't start DECnet task"},
    {1023, "pTel client: interrupted system call"},
    {1025, "pTel client: can't open file"},
    {1026, "pTel client: can't read from file"},
    {1027, "pTel client: can't write to file"},
    {1028, "pTel client: can't close file"},
    {1029, "pTel client: no connection established"},
    {1030, "pTel client: already connected to pTel server"},
    {1031, "pTel client: invalid pipe descriptor"},
    {1032, "pTel client: wrong parameter"},
    {1034, "pTel client: abort"},
    {1036, "pTel client: can't unlink file"},
    {1037, "pTel client: timeout"},
    {1038, "pTel client: file larger than KIV_MAX_FILE_BYTES allows"},
    {1052, "pTel server: out of memory"},
    {1053, "pTel server: can't queue read request"},
    {1054, "pTel server: pipe already exists"},
    {1055, "pTel server: out of pipes"},
    {1057, "pTel server: pipename too long"},
    {1058, "pTel server: wrong command"},
    {1059, "pTel server: can't open file"},
    {PTE_SRV_ENCRYPTED, "pTel server is encrypted"},
    {1071, "pTelDECnet: no configuration file"},
    {1072, "pTelDECnet: wrong configuration file"},
    {1073, "pTelDECnet: can't create socket"},
    {1074, "pTelDECnet: can't connect socket"},
    {1075, "pTelDECnet: can't connect to DECnet"},
    {1076, "pTelDECnet: read from DECnet failed"},
    {1077, "pTelDECnet: out of memory"},
    {1078, "pTelDECnet: write to socket failed"},
    {1079, "pTelDECnet: read from socket failed"},
    {1080, "pTelDECnet: write to DECnet failed"},
    {1090, "tresk server: file already exists"},
    {1091, "tresk server: can't create socket"},
    {1092, "tresk server: can't connect to server"},
    {1093, "tresk server: pipename is wrong"},
    {1094, "tresk server: out of memory"},
    {1095, "tresk server: network write failed"},
    {1096, "tresk server: network read failed"},
    {1097, "tresk server: pipe descriptor is wrong"},
    {1098, "tresk server: wrong arguments"},
    {1099, "tresk server: socket descriptor invalid"},
    {1100, "tresk server: no configuration file"},
    {1101, "tresk server: error in configuration file"},
    {1102, "tresk server: can't start DECnet task"},
    {1103, "tresk server: interrupted system call"},
    {1105, "tresk server: can't open file"},
    {1106, "tresk server: can't read from file"},
    {1107, "tresk server: can't write to file"},
    {1108, "tresk server: can't close file"},
    {1109, "tresk server: no connection established"},
    {1110, "tresk server: already connected to pTel server"},
    {1111, "tresk server: invalid pipe descriptor"},
    {1112, "tresk server: wrong parameter"},
    {1113, "tresk server: no such host"},
    {1116, "tresk server: can't unlink file"},
    {1130, "tresk server: file doesn't exist"},
    {1140, "tresk server: error reading directory"},
    {1280, "tresk server: client needs tresk server 2.6.0 or higher"},
    {1281, "tresk server: client needs tresk server 2.8.0 or higher"},
    {1282, "tresk server: client needs tresk server 2.8.4 or higher"},
    {1283, "tresk server: client needs tresk server 2.8.4 or higher"},
    {1284, "tresk server: client needs tresk server 2.9.0 or higher"},
    {1285, "tresk server: client needs tresk server 2.9.2 or higher"},
    {1286, "tresk server: directory already exists"},
    {1287, "tresk server: directory doesn't exist"},
    {1288, "tresk server: mkdir failed"},
    {1289, "tresk server: unknown command"},
};

struct CodeMap {
  int from;
  int to;
};

constexpr CodeMap tresk3_map[] = {
    {3001, 1014}, {3002, 1011}, {3003, 1029}, {3004, 1020}, {3005, 1021}, {3006, 1033},
    {3007, 1012}, {3008, 1024}, {3009, 1034}, {3010, 1025}, {3011, 1026}, {3012, 1027},
    {3013, 1028}, {3014, 1130}, {3015, 1016}, {3016, 1015}, {3017, 1028}, {3018, 1037}, {3019, 1038},
    {3101, 1094}, {3102, 1289}, {3103, 1034}, {3104, 1105}, {3105, 1106}, {3106, 1107},
    {3107, 1108}, {3108, 1116}, {3109, 1130}, {3110, 1090}, {3111, 1286}, {3112, 1096},
    {3113, 1095}, {3114, 1108}, {3115, 1094},
};

}  // namespace

const char *pT_strerror(int code) { return pT_strerror(pT_current(), code); }

const char *pT_strerror(const pTel_conn &c, int code) {
  pTel_state &st = pT_state();
  char *msg = st.message;
  std::snprintf(msg, sizeof st.message, "pTel client: unknown error %d", code);
  switch (code) {
    case PTE_CONNECT:
      std::snprintf(msg, sizeof st.message, "pTel client: can't connect to server %s, port %s", c.node,
                    c.port);
      return msg;
    case PTE_WRITE:
      std::snprintf(msg, sizeof st.message, "pTel client: network write failed, errno=%d", c.last_errno);
      return msg;
    case PTE_READ:
      std::snprintf(msg, sizeof st.message, "pTel client: network read failed, errno=%d", c.last_errno);
      return msg;
    case PTE_NO_HOST:
      std::snprintf(msg, sizeof st.message, "pTel client: no such host %s", c.node);
      return msg;
    case PTE_SRV_NO_PIPE:
      std::snprintf(msg, sizeof st.message, "pTel server: pipe doesn't exist, server %s, port %s", c.node,
                    c.port);
      return msg;
    default:
      break;
  }
  for (const CodeText &entry : fixed_texts)
    if (entry.code == code) return entry.text;
  return msg;
}

int tresk_map3(int code) {
  for (const CodeMap &entry : tresk3_map)
    if (entry.from == code) return entry.to;
  return -1;
}

}  // namespace kiv
