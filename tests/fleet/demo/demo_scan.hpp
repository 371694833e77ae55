#pragma once

#include "store/store.hpp"

// The first scan of the demo's hosts, made before the interface starts so that it opens on a
// scanned matrix: the same scan job the interface runs, stored with the same writes.
namespace tarnwick::demo {

// Scans every server of the store as root, one after another, and records each one's
// accounts and facts, or its failure. Throws when the store refuses a write.
void scan_all(store::Store& store);

}  // namespace tarnwick::demo
