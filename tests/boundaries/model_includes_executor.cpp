// Must not build: the model knows no jobs, channels or connections.
#include "executor/supervisor.hpp"
#include "model/state.hpp"
