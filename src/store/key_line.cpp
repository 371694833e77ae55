#include "store/key_line.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace tarnwick::store {
namespace {

// Whether the fields from `first` on are parted by single spaces: then the joined comment is
// a piece of the line.
bool joined_by_single_spaces(const std::vector<std::string_view>& fields, std::size_t first) {
  for (std::size_t i = first + 1; i < fields.size(); ++i) {
    const char* gap = fields[i - 1].data() + fields[i - 1].size();
    if (fields[i].data() != gap + 1 || *gap != ' ') return false;
  }
  return true;
}

// util::split_whitespace, with a quicker path for the usual all-ASCII line.
void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
  for (const char c : line) {
    if (static_cast<unsigned char>(c) >= 0x80) return util::split_whitespace(line, fields);
  }
  fields.clear();
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && blank(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !blank(line[pos])) ++pos;
    if (pos > start) fields.push_back(line.substr(start, pos - start));
  }
}

}  // namespace

KeyLine::KeyLine(std::string_view body, std::string_view line) {
  // Offsets are 32-bit; no real key line comes near the limit.
  constexpr std::size_t MOST = std::numeric_limits<std::uint32_t>::max() / 4;
  line = line.substr(0, MOST);
  body = body.substr(0, MOST);
  auto piece = [&](std::string_view of) {
    return Part{static_cast<std::uint32_t>(of.data() - line.data()),
                static_cast<std::uint32_t>(of.size())};
  };

  thread_local std::vector<std::string_view> fields;
  split_fields(line, fields);
  Layout layout;
  layout.line = {0, static_cast<std::uint32_t>(line.size())};
  std::string extra;  // text that is not a piece of the line
  if (!fields.empty()) layout.type = piece(fields[0]);
  if (fields.size() > 1 && fields[1] == body) {
    layout.body = piece(fields[1]);
  } else if (const std::size_t at = line.find(body); at != std::string_view::npos) {
    layout.body = piece(line.substr(at, body.size()));
  } else {
    layout.body = {static_cast<std::uint32_t>(line.size()),
                   static_cast<std::uint32_t>(body.size())};
    extra.append(body);
  }
  if (fields.size() > 2) {
    const std::string_view first = fields[2];
    const std::string_view last = fields.back();
    if (joined_by_single_spaces(fields, 2)) {
      layout.comment = piece(std::string_view(
          first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data())));
    } else {
      const std::size_t at = line.size() + extra.size();
      for (std::size_t i = 2; i < fields.size(); ++i) {
        if (i > 2) extra += ' ';
        extra += fields[i];
      }
      layout.comment = {static_cast<std::uint32_t>(at),
                        static_cast<std::uint32_t>(line.size() + extra.size() - at)};
    }
  }

  auto block = std::make_shared_for_overwrite<char[]>(sizeof(Layout) + line.size() + extra.size());
  std::memcpy(block.get(), &layout, sizeof layout);
  if (!line.empty()) std::memcpy(block.get() + sizeof(Layout), line.data(), line.size());
  if (!extra.empty()) {
    std::memcpy(block.get() + sizeof(Layout) + line.size(), extra.data(), extra.size());
  }
  block_ = std::move(block);
}

}  // namespace tarnwick::store
