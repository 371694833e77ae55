/*
 * Builds the one immutable block behind a KeyLine. The block holds a Layout header of offset and
 * size pairs, then the line's bytes, then any text that is not a piece of the line. Each part is
 * placed inside the line when possible, so most lines store nothing beyond themselves.
 */
#include "store/key_line.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/key_parts.hpp"
#include "util/text.hpp"

namespace tarnwick::store {
namespace {

// Whether the words are parted by single spaces: then the comment is a piece of the line.
bool single_spaced(std::string_view words) {
  bool gap = false;
  for (const char c : words) {
    const bool space = c == ' ';
    // Bytes of 0x80 and above, tab through carriage return, or a second space in a row are cases
    // the quick scan cannot decide. The comment is then compared with its joined form instead.
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= '\t' && c <= '\r') || (space && gap)) {
      return words == joined_comment(words);
    }
    gap = space;
  }
  return true;
}

}  // namespace

KeyLine::KeyLine(std::string_view body, std::string_view line) {
  // Offsets are 32-bit; no real key line comes near the limit.
  constexpr std::size_t MOST = std::numeric_limits<std::uint32_t>::max() / 4;
  // Both are cut to a quarter of the 32-bit range. Line, body and comment, each at most that long,
  // therefore still fit in one offset.
  line = line.substr(0, MOST);
  body = body.substr(0, MOST);
  // Valid only for views into the truncated line, since the offset is the distance from the line's
  // start.
  auto piece = [&](std::string_view of) {
    return Part{static_cast<std::uint32_t>(of.data() - line.data()),
                static_cast<std::uint32_t>(of.size())};
  };

  const KeyLineParts parts = split_key_line(line);
  Layout layout;
  layout.line = {0, static_cast<std::uint32_t>(line.size())};
  layout.type = piece(parts.type);
  std::string extra;  // text that is not a piece of the line
  if (parts.body == body) {
    layout.body = piece(parts.body);
  } else if (const std::size_t at = line.find(body); at != std::string_view::npos) {
    layout.body = piece(line.substr(at, body.size()));
  } else {
    layout.body = {static_cast<std::uint32_t>(line.size()),
                   static_cast<std::uint32_t>(body.size())};
    extra.append(body);
  }
  if (single_spaced(parts.comment)) {
    layout.comment = piece(parts.comment);
  } else {
    const std::string comment = joined_comment(parts.comment);
    // The joined comment follows the body in extra, so its offset counts whatever extra text is
    // already there.
    layout.comment = {static_cast<std::uint32_t>(line.size() + extra.size()),
                      static_cast<std::uint32_t>(comment.size())};
    extra.append(comment);
  }

  // for_overwrite leaves the bytes uninitialised; the copies below write every byte of the header,
  // the line and extra.
  auto block = std::make_shared_for_overwrite<char[]>(sizeof(Layout) + line.size() + extra.size());
  std::memcpy(block.get(), &layout, sizeof layout);
  if (!line.empty()) std::memcpy(block.get() + sizeof(Layout), line.data(), line.size());
  if (!extra.empty()) {
    std::memcpy(block.get() + sizeof(Layout) + line.size(), extra.data(), extra.size());
  }
  block_ = std::move(block);
}

}  // namespace tarnwick::store
