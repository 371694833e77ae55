#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "store/key_line.hpp"

namespace tarnwick::store {

// Shares one text between the keys of a list that have the same line and body, from a line's
// second occurrence on. A small table indexed by the line's hash notes the hash of a line seen
// once and keeps the text of a line seen again: the lines a fleet repeats stay in it, and a
// line that occurs once costs neither a lookup structure nor a visit to its text later (with a
// fleet of mostly such lines, those visits were most of the time spent here).
class KeyTexts {
 public:
  KeyLine text(std::string_view body, std::string_view line);

 private:
  struct Slot {
    std::size_t hash = 0;
    KeyLine text;  // empty until the line is seen a second time
  };
  static constexpr std::size_t BUCKETS = std::size_t{1} << 11;
  static constexpr std::size_t WAYS = 2;
  std::vector<Slot> slots_ = std::vector<Slot>(BUCKETS * WAYS);
};

}  // namespace tarnwick::store
