// What the check saw of each control, and the summary printed at its end.
#pragma once

// After each complete report: records the positions and buttons it shows.
void note_seen();
// `opened`: the pendant was opened; `given_back`: its kernel driver was reattached.
void print_summary(bool given_back);
