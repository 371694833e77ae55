#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <streambuf>
#include <string_view>

// Text in memory handed to a stream reader in blocks, so that a long parse can be followed
// and stopped between blocks.
namespace tarnwick::transfer {

class WatchedText : public std::streambuf {
 public:
  static constexpr std::size_t BLOCK = std::size_t{64} << 10;

  // `each_block` gets the bytes handed out so far; a stop makes the text end where it is.
  WatchedText(std::string_view text, std::stop_token stop,
              std::function<void(std::size_t)> each_block);

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  std::string_view text_;
  std::stop_token stop_;
  std::function<void(std::size_t)> each_block_;
  // Where the next block starts.
  std::size_t next_ = 0;
};

}  // namespace tarnwick::transfer
