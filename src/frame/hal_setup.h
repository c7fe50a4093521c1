// Registers the component with the HAL and creates its pins.
#pragma once

// Records a start-up error (start_error.h) when the HAL refuses the component or a pin.
void hal_setup();
