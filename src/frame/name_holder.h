// Who holds the component name when hal_init refuses it, so that the error can say what
// to do about it.
#pragma once

enum NameHolder {
    HOLDER_UNKNOWN,     // no component of that name is listed, or the HAL cannot be asked
    HOLDER_RUNNING,     // a live process holds it: halcmd unload ends that process
    HOLDER_LEFT_BEHIND, // its process is gone (killed): only halrun -U or a restart clears it
};

// Looks the name up in halcmd's list of components; *pid gets the holder's process id.
NameHolder find_name_holder(const char *name, int *pid);
