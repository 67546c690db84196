// sfxpack: turns a folder and a few settings into a self-extracting package.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "packer/host_system.h"
#include "packer/pack_error.h"
#include "packer/package.h"
#include "packer/settings.h"

// Turns the command line into one Settings value, runs the single command it names and maps the
// outcome to an exit code. Results of help, version, list and verify go to stdout, while the pack
// summary and errors go to stderr. Parsing sits inside the try block, so a PackError from it ends
// with code 2, as a refused package does.
int main(int argc, char **argv) {
  using namespace sfxpack;
  std::vector<std::string> args = host::Arguments(argc, argv);
  try {
    Settings s = ParseArguments(args);
    switch (s.command) {
      case Command::Help:
        fputs(HelpText().c_str(), stdout);
        return 0;
      case Command::Version:
        fputs(VersionText().c_str(), stdout);
        return 0;
      case Command::List:
        fputs(DescribePackage(s.package, s.codePage).c_str(), stdout);
        return 0;
      case Command::Verify: {
        std::string report;
        int code = VerifyPackage(s.package, s.codePage, &report);
        fputs(report.c_str(), stdout);
        // A failed check arrives as a return value, not an exception, so the report is printed
        // first.
        return code;
      }
      case Command::Pack: {
        PackResult r = BuildPackage(s, host::ProgramPath(argv[0]));
        if (!s.quiet)
          fprintf(stderr,
                  "%s: %llu bytes (stub part %llu), %u file(s), %u folder(s), %llu bytes packed; "
                  "%u deflated, %u stored\n",
                  s.output.c_str(), (unsigned long long)r.packageSize, (unsigned long long)r.archiveStart, r.files,
                  r.folders, (unsigned long long)r.inputBytes, r.stats.deflated, r.stats.stored);
        return 0;
      }
    }
  } catch (const PackError &e) {
    fprintf(stderr, "sfxpack: %s\n", e.what());
    return 2;
  } catch (const CannotRun &e) {
    fprintf(stderr, "sfxpack: %s\n", e.what());
    return 1;
  } catch (const std::exception &e) {
    // Must stay the last handler: both types above derive from std::exception and would be caught
    // here.
    fprintf(stderr, "sfxpack: unexpected failure: %s\n", e.what());
    return 1;
  }
  return 1;
}
