#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/event.hpp"
#include "util/secret.hpp"

namespace tarnwick::term {

// Turns the bytes an xterm-family terminal sends into events. Pure: no I/O, no clock. Bytes
// may be split anywhere between feeds; a sequence that may still continue waits for the next
// feed or for timeout().
class InputDecoder {
 public:
  void feed(std::string_view bytes);

  // Nothing more arrived for a short while: a lone Escape becomes the Esc key, "ESC [" and
  // "ESC O" become Alt-[ and Alt-O, a cut UTF-8 character becomes U+FFFD and any other
  // incomplete sequence is dropped. A paste in progress keeps waiting for its end.
  void timeout();

  // Bytes are waiting for more input (call timeout() when none comes).
  bool pending() const { return !buf_.empty() && !in_paste_; }

  // A bracketed paste has started and its end has not arrived yet. Until it does, every
  // byte is paste text: a paste cut short by a slow link must never turn into keys.
  bool in_paste() const { return in_paste_; }

  // The oldest decoded event, removed from the queue.
  std::optional<Event> next_event();
  std::vector<Event> take_events();

 private:
  struct Step {
    std::size_t consumed = 0;  // 0: incomplete, wait for more bytes
    std::optional<Key> event;
    bool paste_start = false;
    bool overlong = false;  // a sequence too long to keep: drop it up to its final byte
  };

  void process(bool flush);
  std::size_t consume_paste(std::size_t pos);
  Step parse(std::string_view s, bool flush) const;
  Step parse_escape(std::string_view s, bool flush) const;
  Step parse_csi(std::string_view s, bool flush) const;
  Step parse_ss3(std::string_view s, bool flush) const;

  // What arrives may be a pasted or typed password: the buffers wipe what they drop.
  util::SecretBytes buf_;
  std::deque<Event> events_;
  bool in_paste_ = false;
  util::SecretBytes paste_;
  bool discarding_ = false;  // inside an overlong sequence: drop bytes up to its final byte
};

}  // namespace tarnwick::term
