#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace tarnwick::store {

// The text of one authorized-key line with its parts: the body (as stored), the key type
// (first field) and the comment (fields from the third on, joined with single spaces). It is
// one immutable block that copies share: the loader hands the accounts holding the same line
// one block (see KeyTexts), as a fleet holds the same few keys on most accounts.
class KeyLine {
 public:
  KeyLine() = default;
  KeyLine(std::string_view body, std::string_view line);

  std::string_view body() const { return part(&Layout::body); }
  std::string_view line() const { return part(&Layout::line); }
  std::string_view type() const { return part(&Layout::type); }
  std::string_view comment() const { return part(&Layout::comment); }

 private:
  struct Part {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
  };
  // The head of the block; the line follows it, then the body and the comment where they are
  // not a piece of the line.
  struct Layout {
    Part line;
    Part body;
    Part type;
    Part comment;
  };
  std::string_view part(Part Layout::*which) const {
    if (!block_) return {};
    Layout layout;
    std::memcpy(&layout, block_.get(), sizeof layout);
    const Part p = layout.*which;
    return std::string_view(block_.get() + sizeof(Layout) + p.at, p.size);
  }

  std::shared_ptr<const char[]> block_;
};

}  // namespace tarnwick::store
