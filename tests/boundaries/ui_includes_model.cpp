// Builds: what the screens may read. Keeps the two refusals honest: they fail for the
// include alone.
#include "model/state.hpp"
#include "ui/frame.hpp"
