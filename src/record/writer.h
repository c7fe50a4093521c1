// Writing the flight recorder's ring to a file: on SIGUSR1 from the running component,
// and at the end of lumtra --check --record FILE.
#pragma once

// Blocks SIGUSR1 in this thread and in every thread started after it, and starts the
// thread that waits for it and writes each recording. Before libusb starts its thread.
void start_recorder();
// lumtra --check's recording, to the file it was given; false (and why, on stderr) if it
// could not be written.
bool write_recording_to(const char *path);
