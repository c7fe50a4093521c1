// lumtra --check: the pendant checked on its own, with no HAL.
#pragma once

// Runs the whole check; the result is the exit status: 0 when the pendant was opened and
// at least one of its reports was answered.
int run_check();
