/*
 * A read-only stream buffer over text held in memory, handing it out at most BLOCK bytes at a
 * time. It checks the stop token before each block and reports the running total after it. Seeks
 * move the start of the next block and discard the current one, so reading resumes from the new
 * position.
 */
#include "transfer/watched_stream.hpp"

#include <algorithm>
#include <utility>

namespace tarnwick::transfer {

WatchedText::WatchedText(std::string_view text, std::stop_token stop,
                         std::function<void(std::size_t)> each_block)
    : text_(text), stop_(std::move(stop)), each_block_(std::move(each_block)) {}

WatchedText::int_type WatchedText::underflow() {
  // Characters still left in the current block are returned without fetching a new one.
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (next_ >= text_.size() || stop_.stop_requested()) return traits_type::eof();
  const std::size_t size = std::min(BLOCK, text_.size() - next_);
  // The get area is only read from: the cast never leads to a write.
  char* begin = const_cast<char*>(text_.data() + next_);
  setg(begin, begin, begin + size);
  next_ += size;
  // The callback gets the total handed out so far: for 100 KiB of text, 65536 after the first
  // block and 102400 after the second.
  if (each_block_) each_block_(next_);
  return traits_type::to_int_type(*begin);
}

WatchedText::pos_type WatchedText::seekoff(off_type offset, std::ios_base::seekdir dir,
                                           std::ios_base::openmode which) {
  // The logical position is the end of the current block minus what is still unread in it.
  const auto here = static_cast<off_type>(next_) - static_cast<off_type>(egptr() - gptr());
  if (dir == std::ios_base::cur) return seekpos(pos_type(here + offset), which);
  if (dir == std::ios_base::beg) return seekpos(pos_type(offset), which);
  return seekpos(pos_type(static_cast<off_type>(text_.size()) + offset), which);
}

// The parser looks for a byte-order mark and goes back to the start.
WatchedText::pos_type WatchedText::seekpos(pos_type position, std::ios_base::openmode which) {
  const auto at = static_cast<off_type>(position);
  if (!(which & std::ios_base::in) || at < 0 || at > static_cast<off_type>(text_.size())) {
    return pos_type(off_type(-1));
  }
  next_ = static_cast<std::size_t>(at);
  // An empty get area makes the next read call underflow, which starts a block at the new
  // position.
  setg(nullptr, nullptr, nullptr);
  return position;
}

}  // namespace tarnwick::transfer
