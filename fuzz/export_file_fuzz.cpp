// Reads arbitrary bytes as an export file and restores what reads into a scratch store. A
// restore that fails must leave the store exactly as it was; one that succeeds must export,
// read back and restore again to the very same content.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "store/store.hpp"
#include "transfer/dump.hpp"
#include "transfer/transfer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// What the store holds, as an export with a fixed time.
std::string content(store::Store& s) {
  auto dump = transfer::dump_store(s, "fixed");
  check(dump.has_value(), "the scratch store exports");
  return transfer::render_dump(*dump);
}

struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "export-file-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "a scratch directory");
    dir = pattern;
    file = dir / "input.toml";
    auto opened = store::Store::open_file(":memory:");
    check(opened.has_value(), "a scratch store");
    db.emplace(std::move(*opened));
    current = content(*db);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  fs::path dir;
  fs::path file;
  std::optional<store::Store> db;
  std::string current;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  {
    std::ofstream out(scratch.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto dump = transfer::read_export_file(scratch.file);
  if (!dump) return 0;
  check(dump->format <= transfer::FORMAT_VERSION, "only known formats are read");

  store::Store& s = *scratch.db;
  if (auto restored = transfer::replace_everything(s, *dump); !restored) {
    check(content(s) == scratch.current, "a failed restore changes nothing");
    return 0;
  }
  scratch.current = content(s);

  auto again = transfer::parse_dump(scratch.current);
  check(again.has_value(), "an export reads back");
  const transfer::DumpCounts read = transfer::count_dump(*dump);
  const transfer::DumpCounts exported = transfer::count_dump(*again);
  check(
      read.tabs == exported.tabs && read.servers == exported.servers && read.keys == exported.keys,
      "an export holds everything restored");
  check(transfer::replace_everything(s, *again).has_value(), "an export restores");
  check(content(s) == scratch.current, "export and restore reproduce the store");
  return 0;
}
