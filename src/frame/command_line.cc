// The command line is read before the HAL is touched, so that asking for help or making
// a typing error in a .hal file's loadusr line leaves nothing behind in the HAL.
#include "frame/command_line.h"

#include <cstdio>  // printf, fputs
#include <cstring> // strcmp

#include "frame/start_error.h" // start_error

#ifndef LUMTRA_VERSION
#error "LUMTRA_VERSION comes from the project version in CMakeLists.txt"
#endif

// Adjacent literals join into one string, so each line carries its own \n. The options named here
// must be kept in step with the strcmp tests in read_command_line by hand.
static const char help_text[] =
    "Usage: lumtra [--check [--record FILE] | --help | --version]\n"
    "\n"
    "lumtra is a user-space LinuxCNC HAL component for the USB pendant 04d8:fce2: hand\n"
    "wheel, axis and mode selectors, EN button, e-stop and a 16-character display.\n"
    "It takes no configuration: step sizes and axis velocities arrive on its HAL pins,\n"
    "and the machine's .hal file decides what every pin is linked to. Start it there:\n"
    "\n"
    "    loadusr -W lumtra\n"
    "\n"
    "Without the pendant it waits for it, and it opens the pendant again when it is\n"
    "plugged back in; a pendant it may not open yet (no permission, held by another\n"
    "program) it tries again every second.\n"
    "\n"
    "  --check    check the pendant without LinuxCNC: say what keeps it from being\n"
    "             opened (not plugged in, no permission, held by another program),\n"
    "             or show its controls live and answer each report with a display\n"
    "             text; Ctrl-C ends it with a summary of what changed and the\n"
    "             pendant's report rate\n"
    "  --record FILE  with --check: at its end, write the last minute of reports\n"
    "             to FILE, as the component does on SIGUSR1\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "The running component writes its last minute of reports to a new file on\n"
    "SIGUSR1 (pkill -USR1 -x lumtra) and prints the file's name.\n"
    "The pins, the pendant's pages and a sample wiring: man lumtra\n";

// Null until a --record FILE is read, which is how read_command_line tells that one was given. It
// points into argv, not to a copy; a repeated --record leaves the last name.
const char *record_path;

// Goes left to right, and an unknown argument ends it at once, even after a valid one: "--help
// --foo" gives BAD_ARGUMENT, not the help.
CommandLine read_command_line(int argc, char **argv) {
    CommandLine asked = RUN_COMPONENT;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            // The first of the three options wins: "--version --help" keeps SHOW_VERSION.
            if (asked == RUN_COMPONENT) asked = SHOW_HELP;
        } else if (strcmp(argv[i], "--version") == 0) {
            if (asked == RUN_COMPONENT) asked = SHOW_VERSION;
        } else if (strcmp(argv[i], "--check") == 0) {
            if (asked == RUN_COMPONENT) asked = RUN_CHECK;
        } else if (strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
            // Stepping i past the name keeps it from being read as an option, so "--record --help"
            // names a file "--help".
            record_path = argv[++i];
        } else {
            // A --record with no name after it also ends up here, as the unknown argument.
            start_error("unknown argument '%s': lumtra takes no configuration (see lumtra --help)",
                        argv[i]);
            return BAD_ARGUMENT;
        }
    }
    // Tested after the loop because --record may stand before --check. Beside --help or --version
    // it is accepted too.
    if (record_path && asked == RUN_COMPONENT) {
        start_error("--record FILE goes with --check: the running component writes its "
                    "recordings on SIGUSR1 (see lumtra --help)");
        return BAD_ARGUMENT;
    }
    return asked;
}

void print_help() {
    fputs(help_text, stdout);
}

void print_version() {
    // %s needs the macro to be a quoted string; the #ifndef above only makes sure it is defined.
    printf("lumtra %s\n", LUMTRA_VERSION);
}
