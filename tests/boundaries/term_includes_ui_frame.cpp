// Must not build: the terminal layer knows the Buffer it sends and nothing of the screens.
#include "term/screen_writer.hpp"
#include "ui/frame.hpp"
