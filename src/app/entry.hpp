#pragma once

namespace tarnwick::app {

// The whole program: reads the command line, runs one operation or the interface, reports an
// error that ends it, and returns the exit status.
int run_main(int argc, char** argv);

}  // namespace tarnwick::app
