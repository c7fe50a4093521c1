// The mode-action chain: the max-velocity restore, then at most one mode handler.
#pragma once

void mode_action_chain();
