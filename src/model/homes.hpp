#pragma once

#include <string>
#include <string_view>

#include "model/view_state.hpp"

namespace tarnwick::model {

// The name listed for an orphaned directory: the part of its path after the last "/", one
// trailing "/" ignored; the whole path when it has no "/".
std::string orphan_name(std::string_view path);

// Stable sort of the entries for the audit's grouping: by server, then name, or by name, then
// server, texts compared byte by byte.
void sort_homes(HomesAudit& audit);

}  // namespace tarnwick::model
