#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "ptel/ptel_client.h"
#include "ptel/ptel_state.h"

using namespace kiv;

TEST(PtelErrors, FixedTexts) {
  struct Case {
    int code;
    const char *text;
  } cases[] = {
      {1011, "pTel client: can't create socket"},
      {1013, "pTel client: pipename is wrong"},
      {1021, "pTel client: error in configuration file"},
      {1029, "pTel client: no connection established"},
      {1037, "pTel client: timeout"},
      {1054, "pTel server: pipe already exists"},
      {1059, "pTel server: can't open file"},
      {static_cast<int>(0xF32B585Fu), "pTel server is encrypted"},
      {1071, "pTelDECnet: no configuration file"},
      {1080, "pTelDECnet: write to DECnet failed"},
      {1090, "tresk server: file already exists"},
      {1130, "tresk server: file doesn't exist"},
      {1140, "tresk server: error reading directory"},
      {1282, "tresk server: client needs tresk server 2.8.4 or higher"},
      {1283, "tresk server: client needs tresk server 2.8.4 or higher"},
      {1289, "tresk server: unknown command"},
  };
  for (const Case &c : cases) EXPECT_STREQ(pT_strerror(c.code), c.text) << c.code;
}

TEST(PtelErrors, CodesWithoutTextGetTheFallback) {
  for (int code : {0, -1, 1010, 1024, 1035, 1039, 1050, 1056, 1060, 1070, 1081, 1104, 1114, 1139, 1279, 1290})
    EXPECT_EQ(std::string(pT_strerror(code)), "pTel client: unknown error " + std::to_string(code));
}

TEST(PtelErrors, FormattedTextsNameTheCurrentSlot) {
  pTel_state &st = pT_state();
  ASSERT_EQ(pT_setslot(1), 0);
  std::strcpy(st.conn[1].node, "srv");
  std::strcpy(st.conn[1].port, "5012");
  st.conn[1].last_errno = 0;
  EXPECT_STREQ(pT_strerror(1012), "pTel client: can't connect to server srv, port 5012");
  EXPECT_STREQ(pT_strerror(1051), "pTel server: pipe doesn't exist, server srv, port 5012");
  EXPECT_STREQ(pT_strerror(1033), "pTel client: no such host srv");
  EXPECT_STREQ(pT_strerror(1015), "pTel client: network write failed, errno=0");
  st.conn[1].last_errno = 104;
  EXPECT_STREQ(pT_strerror(1016), "pTel client: network read failed, errno=104");
  std::strcpy(st.conn[0].node, "alt");
  ASSERT_EQ(pT_setslot(0), 0);
  EXPECT_STREQ(pT_strerror(1033), "pTel client: no such host alt");
}

TEST(PtelErrors, BufferIsPerThreadAndReusedByTheNextCall) {
  const char *formatted = pT_strerror(1033);
  const char *fixed = pT_strerror(1034);
  std::string before = fixed;
  const char *other = pT_strerror(1035);
  EXPECT_EQ(formatted, other) << "formatted texts share the thread's buffer";
  EXPECT_STREQ(fixed, before.c_str()) << "a fixed text is not overwritten";
  const char *elsewhere = nullptr;
  std::thread([&] { elsewhere = pT_strerror(1035); }).join();
  EXPECT_NE(elsewhere, other);
}

TEST(PtelErrors, Tresk3Map) {
  struct Case {
    int from, to;
  } cases[] = {{3001, 1014}, {3002, 1011}, {3003, 1029}, {3004, 1020}, {3005, 1021}, {3006, 1033},
               {3007, 1012}, {3008, 1024}, {3009, 1034}, {3010, 1025}, {3011, 1026}, {3012, 1027},
               {3013, 1028}, {3014, 1130}, {3015, 1016}, {3016, 1015}, {3017, 1028}, {3018, 1037},
               {3101, 1094}, {3102, 1289}, {3103, 1034}, {3104, 1105}, {3105, 1106}, {3106, 1107},
               {3107, 1108}, {3108, 1116}, {3109, 1130}, {3110, 1090}, {3111, 1286}, {3112, 1096},
               {3113, 1095}, {3114, 1108}, {3115, 1094},
               {3019, 1038}, {3020, -1}, {-1, -1}, {0, -1}, {3000, -1}, {3100, -1}, {3116, -1}, {3121, -1}};
  for (const Case &c : cases) EXPECT_EQ(tresk_map3(c.from), c.to) << c.from;
  EXPECT_EQ(std::string(pT_strerror(tresk_map3(3008))), "pTel client: unknown error 1024");
}
