// The bash completion of kivconf: commands, options and their values, and
// the groups and queues of a local installation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_process.h"

namespace {

#if !defined(_WIN32)
// What completing the words of LINE (the last one being completed, empty
// after a blank) offers, sorted, one a line.
std::string completions(const std::string &line) {
  const std::string script = std::string("source \"") + KIV_SOURCE_DIR "/tools/kivconf/kivconf.bash-completion\"\n" +
                             "COMP_LINE='" + line + "'\n" +
                             "read -ra COMP_WORDS <<< \"$COMP_LINE\"\n"
                             "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
                             "COMP_WORDS[0]='" KIVCONF_TOOL "'\n"
                             "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                             "_kivconf\n"
                             "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
  kivtest::RunResult r = kivtest::run({"bash", "--norc", "-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(Completion, CommandsOptionsGroupsAndQueues) {
  if (!std::filesystem::exists("/bin/bash") && !std::filesystem::exists("/usr/bin/bash")) GTEST_SKIP() << "no bash";
  const std::string local = std::string("kivconf --local ") + KIV_SOURCE_DIR "/examples/tambrix/kivconfig.cfg ";
  struct Case {
    std::string line;
    std::string offered;
  } cases[] = {
      {"kivconf que", "queue-params\nqueues\n"},
      {"kivconf --js", "--json\n"},
      {"kivconf --backend ", "ppd\ntambrix\n"},
      {"kivconf --backend ppd d", "dump\n"},
      {"kivconf help se", "section\nsections\nservers\n"},
      {local + "queues ", "Office\nPrintRoom\ndefault\n"},
      {local + "queues P", "PrintRoom\n"},
      {local + "queue-params P", "PLOTTER\nPRODUCTION\n"},
      // No installation named here: no server is asked for names.
      {"kivconf --host printsrv queues ", "\n"},
      {local + "queues Office ", "\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(completions(c.line), c.offered) << c.line;
}
#endif

}  // namespace
