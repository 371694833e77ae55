// Release settings of the test build of the program: taken from the environment, so that a
// test can point the real --update at its own release site and key.
#include <cstdlib>

#include "update/update.hpp"

namespace tarnwick::update {
namespace {

std::string_view from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::string_view release_base() { return from_environment("TARNWICK_TEST_RELEASE_BASE"); }

std::string_view release_public_key() { return from_environment("TARNWICK_TEST_RELEASE_PUBKEY"); }

}  // namespace tarnwick::update
