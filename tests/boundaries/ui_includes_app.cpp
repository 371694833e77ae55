// Must not build: the screens read the model and nothing of the application around it.
#include "app/core/app.hpp"
#include "model/state.hpp"
