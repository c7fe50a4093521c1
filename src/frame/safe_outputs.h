// Outputs that move the machine or command it, set to 0 when the pendant goes away or the component
// ends.
#pragma once

void safe_outputs();
