// The command line: lumtra takes no configuration, only --help, --version and --check
// (with --record FILE).
#pragma once

enum CommandLine {
    RUN_COMPONENT, // no arguments: load into the HAL and drive the pendant
    SHOW_HELP,     // --help
    SHOW_VERSION,  // --version
    RUN_CHECK,     // --check: the pendant checked on its own, without the HAL
    BAD_ARGUMENT,  // anything else; start_error says which
};

// Owned here.
extern const char *record_path; // --check --record FILE: the file, or nullptr

CommandLine read_command_line(int argc, char **argv);
void print_help();
void print_version();
