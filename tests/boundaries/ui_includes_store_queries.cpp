// Must not build: the screens read the records through the model, never the store's statements.
#include "model/state.hpp"
#include "store/queries.hpp"
