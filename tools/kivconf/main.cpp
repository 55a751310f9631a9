// kivconf: prints the configuration of an installation through the library.
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>

#include "args.h"
#include "commands.h"
#include "error_text.h"
#include "failure.h"
#include "library_output.h"
#include "output.h"
#include "own_output.h"
#include "time_limits.h"

namespace {

// The check's status for an installation it could not read, or a result it
// could not give: its 1 says that it found errors.
int failure_status(const std::string &command, int status) { return command == "check" ? 2 : status; }

// The exit status once the output is written: a write that failed is said.
int finish(std::ostream &out, int status, const std::string &command = "") {
  out.flush();
  if (out && !own_output_error()) return status;
  const int error = own_output_error() ? own_output_error() : EIO;
  std::cerr << "kivconf: write error: " << std::strerror(error) << '\n';
  return failure_status(command, 1);
}

}  // namespace

int main(int argc, char **argv) {
  ParsedArgs parsed = parse_args(argc, argv);
  std::ostream &out = own_output();
  if (!parsed.options) {
    Failure f = argument_failure(parsed.error);
    report(f, parsed.json, out);
    std::cerr << usage_line() << '\n';
    return finish(out, f.status);
  }
  const Options &opts = *parsed.options;
  if (opts.action == Options::Action::help) {
    out << (opts.help_command.empty() ? help_text() : command_help(opts.help_command));
    return finish(out, 0);
  }
  if (opts.action == Options::Action::version) {
    out << "kivconf " << KIVCONF_VERSION << '\n';
    return finish(out, 0);
  }
  // What cannot be read locally is said before anything is asked of a server.
  if (std::optional<LocalProblem> problem = check_local_path(opts)) {
    Failure f = local_failure(opts, *problem);
    report(f, opts.json, out);
    return finish(out, failure_status(opts.command, f.status), opts.command);
  }

  apply_time_limits(opts.timeout);
  std::optional<Failure> failure;
  std::vector<std::string> notes;
  int status = 0;
  LibraryOutput library(opts.verbose);
  // The library's failures end the command with the first cause; what was
  // read is printed only when the loading had none. A failure the library
  // passed over (backend 0: a group file it ignores, a fallback it took)
  // leaves the result resting on it.
  auto library_failure_of = [&](const LibraryError &e) { return library_failure(opts, e, causes_of(library.lines())); };
  try {
    CommandResult result = run_command(opts);
    // The check reports a local file it cannot read as a finding of its own.
    if (opts.backend->type == KIV_BACKEND_TAMBRIX)
      if (std::optional<Cause> cause = first_real_failure(causes_of(library.lines())))
        if (!(opts.command == "check" && cause->step == "read")) failure = passed_over_failure(opts, *cause);
    if (!failure) {
      std::unique_ptr<Printer> printer =
          opts.json ? make_json_printer(out) : make_text_printer(out, opts.no_header);
      status = result.print(*printer, &notes);
    }
  } catch (const LibraryError &e) {
    failure = library_failure_of(e);
  } catch (const LocalMissing &m) {
    failure = local_failure(opts, m.problem);
  } catch (const std::bad_alloc &) {
    failure = library_failure_of(LibraryError{KIV_ERR_MEMORY});
  } catch (const std::exception &e) {
    failure = Failure{};
    failure->text = e.what();
    failure->lines = {e.what()};
  }
  // The handle is closed by now, its last words taken in.
  library.stop();
  if (failure) {
    report(*failure, opts.json, out);
    return finish(out, failure_status(opts.command, failure->status), opts.command);
  }
  out.flush();
  for (const std::string &note : notes) std::cerr << "kivconf: " << note << '\n';
  return finish(out, status, opts.command);
}
