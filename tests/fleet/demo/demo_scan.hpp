#pragma once

#include <filesystem>

// The first scan of the demo's hosts, made before the interface starts so that it opens on a
// scanned matrix: `tarnwick scan`, the interface's own scan without the interface.
namespace tarnwick::demo {

// Scans every server of the store in `data_home` (as XDG_DATA_HOME) and stores the results.
// An unreachable host only fails its own scan; throws when the scan cannot run at all.
void scan_all(const std::filesystem::path& data_home);

}  // namespace tarnwick::demo
