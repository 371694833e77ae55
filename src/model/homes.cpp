/*
 * Names orphaned home directories from their paths and orders the homes audit's entries for its
 * current grouping.
 */
#include "model/homes.hpp"

#include <algorithm>
#include <tuple>

namespace tarnwick::model {

std::string orphan_name(std::string_view path) {
  // Only one trailing slash goes: "/home/bob/" gives "bob", but "/home/bob//" gives an empty name.
  if (path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void sort_homes(HomesAudit& audit) {
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  if (audit.group_by_account) {
    // Stable, so entries equal in both keys keep their earlier order.
    std::stable_sort(audit.entries.begin(), audit.entries.end(),
                     [](const HomesEntry& a, const HomesEntry& b) {
                       return std::tie(a.name, a.server) < std::tie(b.name, b.server);
                     });
  } else {
    std::stable_sort(audit.entries.begin(), audit.entries.end(),
                     [](const HomesEntry& a, const HomesEntry& b) {
                       return std::tie(a.server, a.name) < std::tie(b.server, b.name);
                     });
  }
}

}  // namespace tarnwick::model
