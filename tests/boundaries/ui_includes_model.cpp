// Builds: what the screens may read. Keeps the refusals honest: they fail for the include
// alone.
#include "model/state.hpp"
#include "store/records.hpp"
#include "ui/frame.hpp"
