#pragma once

#include <cstddef>
#include <string_view>

#include "store/key_parts.hpp"
#include "util/error.hpp"

namespace tarnwick::store {

class Store;

// Brings the stored bodies of key lines that do not start with their key type (lines with
// options, stored before options were read) in line with key_body_of. Writes only the rows
// that differ, in one transaction; the number of rows changed.
[[nodiscard]] util::Result<std::size_t> refresh_key_bodies(Store& store);

}  // namespace tarnwick::store
