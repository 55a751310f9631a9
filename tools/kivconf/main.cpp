// kivconf: prints the configuration of an installation through the library.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>

#include "args.h"
#include "commands.h"
#include "error_text.h"
#include "output.h"
#include "own_output.h"
#include "time_limits.h"

namespace {

// The library writes its handle messages to the debugger output; this
// setting sends them to standard error instead.
// On Windows the messages always go to the debugger output, where a debugger
// or a debug-output viewer shows them.
void show_library_messages() {
#if !defined(_WIN32)
  setenv("KIV_DEBUG_OUTPUT", "stderr", 1);
#endif
}

int library_error(uint32_t code) {
  std::cerr << "kivconf: error " << code << ": " << error_text(code) << '\n';
  return 1;
}

}  // namespace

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
  if (opts.verbose) show_library_messages();
  apply_time_limits(opts.timeout);

  std::unique_ptr<Printer> printer = opts.json ? make_json_printer(out) : make_text_printer(out);
  try {
    run_command(opts, *printer);
  } catch (const LibraryError &e) {
    out.flush();
    return library_error(e.code);
  } catch (const std::bad_alloc &) {
    return library_error(KIV_ERR_MEMORY);
  } catch (const std::exception &e) {
    std::cerr << "kivconf: " << e.what() << '\n';
    return 1;
  }
  out.flush();
  return out ? 0 : 1;
}
