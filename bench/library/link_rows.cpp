#include "link_rows.h"

namespace kivbench {

const std::vector<LinkRow> &link_rows() {
  using S = LinkServer;
  using O = LinkOperation;
  static const std::vector<LinkRow> rows = {
      {"dump_pipes", "`kivconf dump` of the sample, pipes", S::pipes, O::tool_dump, {}, 60, 0},
      {"dump_pipes_enciphered", "`kivconf dump` of the sample, pipes enciphered", S::pipes_enciphered, O::tool_dump,
       {}, 60, 0},
      {"dump_tresk3_plain", "`kivconf dump` of the sample, tresk3 plain", S::tresk3, O::tool_dump,
       {"TRESK3_COMPRESSION=NONE"}, 24, 0.3},
      {"dump_tresk3_compressed", "`kivconf dump` of the sample, tresk3 compressed", S::tresk3, O::tool_dump,
       {"TRESK3_COMPRESSION=DEFLATE_SPEED"}, 24, 0.3},
      {"queue_tresk3", "one queue's parameters after `KIVInit`, tresk3", S::tresk3, O::queue_parameters,
       {"TRESK3_COMPRESSION=NONE"}, 5, 0},
      {"queue_pipes", "one queue's parameters after `KIVInit`, pipes", S::pipes, O::queue_parameters, {}, 0, 0},
      {"section_pipes", "16 MiB section, pipes", S::pipes, O::section, {}, 0, 0},
      {"section_pipes_large_reads", "16 MiB section, pipes, 4 MB blocks and reads", S::pipes, O::section,
       {"TRESK_BLOCK_SIZE=4000000", "TRESK_READ_SIZE=4000000"}, 600, 0},
      {"section_tresk3_plain", "16 MiB section, tresk3 plain", S::tresk3, O::section, {"TRESK3_COMPRESSION=NONE"},
       0, 0},
      {"section_tresk3_compressed", "16 MiB section, tresk3 compressed", S::tresk3, O::section,
       {"TRESK3_COMPRESSION=DEFLATE_SPEED"}, 0, 0},
      {"ppd_dump", "PPD `kivconf dump`, 500 queues via ppd-server", S::ppd, O::tool_dump, {}, 510, 0},
      {"ppd_dump_keep", "the same with `KELDPPDKEEP`", S::ppd, O::tool_dump, {"KELDPPDKEEP=1"}, 0, 0},
      {"ppd_dump_pipeline", "the same with `KPPD_PIPELINE=32`", S::ppd, O::tool_dump, {"KPPD_PIPELINE=32"}, 40, 0},
  };
  return rows;
}

}  // namespace kivbench
