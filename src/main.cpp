/*
 * Hands the arguments to the application's entry point and returns its exit code.
 */
#include "app/entry.hpp"

int main(int argc, char** argv) { return tarnwick::app::run_main(argc, argv); }
