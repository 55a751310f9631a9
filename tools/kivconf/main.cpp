// kivconf: prints the configuration of an installation through the library.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <optional>

#include "args.h"
#include "commands.h"
#include "failure.h"
#include "output.h"
#include "own_output.h"
#include "time_limits.h"

int main(int argc, char **argv) {
  ParsedArgs parsed = parse_args(argc, argv);
  if (!parsed.options) {
    std::cerr << "kivconf: " << parsed.error << '\n' << usage_line() << '\n';
    return 2;
  }
  const Options &opts = *parsed.options;
  std::ostream &out = own_output();
  if (opts.action == Options::Action::help) {
    out << help_text();
    out.flush();
    return out ? 0 : 1;
  }
  if (opts.action == Options::Action::version) {
    out << "kivconf " << KIVCONF_VERSION << '\n';
    out.flush();
    return out ? 0 : 1;
  }
  if (!opts.backend->available) {
    std::cerr << "kivconf: backend " << opts.backend->name << " is not available yet\n";
    return 1;
  }
  // What cannot be read locally is said before anything is asked of a server.
  for (auto check : {check_local_path, check_local_files}) {
    if (std::optional<LocalProblem> problem = check(opts)) {
      report_local_problem(opts, *problem);
      return 1;
    }
  }

  apply_time_limits(opts.timeout);
  LibraryOutput library(opts.verbose);
  std::unique_ptr<Printer> printer = opts.json ? make_json_printer(out) : make_text_printer(out);
  int status = 0;
  try {
    status = run_command(opts, *printer);
  } catch (const LibraryError &e) {
    out.flush();
    library.stop();
    report_failure(opts, e, library);
    return 1;
  } catch (const std::bad_alloc &) {
    library.stop();
    report_failure(opts, LibraryError{KIV_ERR_MEMORY, ""}, library);
    return 1;
  } catch (const std::exception &e) {
    library.stop();
    library.pass_on();
    std::cerr << "kivconf: " << e.what() << '\n';
    return 1;
  }
  library.stop();
  // What the library said on the way is passed on; the check's findings
  // account for it already.
  if (opts.command != "check") library.pass_on();
  out.flush();
  return out ? status : 1;
}
