// Builds: the Buffer and its widgets are the terminal layer's to read.
#include "term/screen_writer.hpp"
#include "ui/buffer.hpp"
#include "ui/widgets.hpp"
