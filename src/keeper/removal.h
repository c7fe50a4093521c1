// The dead lumtra's component out of the HAL, so that the new one can take its name and
// pins. halcmd cannot do it: unload and unloadusr only signal the component's process.
#pragma once

// Removes the component dead_comp_id (when not 0). False if the HAL refused.
bool remove_dead_component();
