// The build's release settings, alone in this file so that a test build can supply its own.
#include "update/update.hpp"

namespace tarnwick::update {

std::string_view release_base() { return TARNWICK_RELEASE_BASE_VALUE; }

std::string_view release_public_key() { return TARNWICK_RELEASE_PUBKEY_VALUE; }

}  // namespace tarnwick::update
