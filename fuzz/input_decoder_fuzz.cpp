// Feeds arbitrary bytes to the input decoder, whole and cut into pieces, and checks that both
// give the same events and that no event carries a control character or invalid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "term/input_decoder.hpp"
#include "util/utf8.hpp"

namespace {

using tarnwick::term::Event;
using tarnwick::term::InputDecoder;
using tarnwick::term::Key;
using tarnwick::term::KeyCode;
using tarnwick::term::Paste;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_event(const Event& e) {
  if (const auto* key = std::get_if<Key>(&e)) {
    if (key->code != KeyCode::Char) return;
    const char32_t c = key->ch;
    check(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F));
    check(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF));
  } else if (const auto* paste = std::get_if<Paste>(&e)) {
    check(tarnwick::util::is_valid_utf8(paste->text.view()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where to cut the rest into feeds.
  const unsigned step = 1 + data[0] % 7;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  InputDecoder whole;
  whole.feed(input);
  InputDecoder pieces;
  for (std::size_t pos = 0; pos < input.size(); pos += step) pieces.feed(input.substr(pos, step));

  std::vector<Event> a = whole.take_events();
  std::vector<Event> b = pieces.take_events();
  check(a == b);
  check(whole.pending() == pieces.pending() && whole.in_paste() == pieces.in_paste());

  whole.timeout();
  pieces.timeout();
  std::vector<Event> tail_a = whole.take_events();
  check(tail_a == pieces.take_events());
  check(!whole.pending());
  for (const Event& e : a) check_event(e);
  for (const Event& e : tail_a) check_event(e);

  // Timeouts at arbitrary points must not break anything either.
  InputDecoder timed;
  for (std::size_t pos = 0; pos < input.size(); pos += step) {
    timed.feed(input.substr(pos, step));
    if ((pos / step) % 3 == 0) timed.timeout();
    while (auto e = timed.next_event()) check_event(*e);
  }
  return 0;
}
