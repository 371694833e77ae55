/*
 * Turns raw terminal input bytes into Key and Paste events. feed appends bytes to a buffer and
 * parses as far as complete input goes, keeping an unfinished tail. timeout parses the tail again
 * with flush set, which settles it, for example reading a lone ESC as the Escape key. parse sends
 * ESC-led input to parse_escape, parse_csi and parse_ss3, and each returns a Step with the bytes
 * consumed, an optional event, and flags that start bracketed-paste mode or discard the rest of an
 * overlong sequence. Pasted bytes gather in paste_ across feeds until the end marker. Events queue
 * in events_ for next_event or take_events.
 */
#include "term/input_decoder.hpp"

#include <algorithm>
#include <array>

#include "util/utf8.hpp"

namespace tarnwick::term {
namespace {

constexpr char ESC = '\x1b';
// The bytes that end a bracketed paste; ESC [ 200 ~ starts one.
constexpr std::string_view PASTE_END = "\x1b[201~";
// Longest parameter part accepted; anything longer is dropped as a whole.
constexpr std::size_t MAX_SEQUENCE = 64;
constexpr char32_t REPLACEMENT = 0xFFFD;

unsigned char byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// xterm encodes modifiers as 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
Modifiers modifiers_from(int param) {
  if (param < 2) return {};
  // For example, 6 gives bits 5, which is shift and ctrl. The meta bit 8 is dropped.
  const int bits = param - 1;
  return Modifiers{.shift = (bits & 1) != 0, .alt = (bits & 2) != 0, .ctrl = (bits & 4) != 0};
}

Modifiers merge(Modifiers a, Modifiers b) {
  return Modifiers{.shift = a.shift || b.shift, .alt = a.alt || b.alt, .ctrl = a.ctrl || b.ctrl};
}

// The numbers of a parameter string such as "1;5" ("" counts as one missing number, 0).
// Sub-parameters after ':' are ignored.
std::vector<int> split_params(std::string_view params) {
  // Starting with one 0 makes "" give {0}, ";5" give {0, 5}, and "3:2;5" give {3, 5}.
  std::vector<int> out{0};
  bool sub = false;
  for (char c : params) {
    if (c == ';') {
      out.push_back(0);
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else if (c >= '0' && c <= '9' && !sub) {
      // The clamp keeps a long run of digits from overflowing an int.
      out.back() = std::min(out.back() * 10 + (c - '0'), 100000);
    }
  }
  return out;
}

std::optional<KeyCode> letter_key(char final) {
  switch (final) {
    case 'A':
      return KeyCode::Up;
    case 'B':
      return KeyCode::Down;
    case 'C':
      return KeyCode::Right;
    case 'D':
      return KeyCode::Left;
    case 'H':
      return KeyCode::Home;
    case 'F':
      return KeyCode::End;
    case 'P':
      // P to S are F1 to F4, shared by CSI and SS3 finals.
      return KeyCode::F1;
    case 'Q':
      return KeyCode::F2;
    case 'R':
      return KeyCode::F3;
    case 'S':
      return KeyCode::F4;
    default:
      return std::nullopt;
  }
}

std::optional<KeyCode> tilde_key(int n) {
  switch (n) {
    case 1:
    case 7:
      return KeyCode::Home;
    case 2:
      return KeyCode::Insert;
    case 3:
      return KeyCode::Delete;
    case 4:
    case 8:
      return KeyCode::End;
    case 5:
      return KeyCode::PageUp;
    case 6:
      return KeyCode::PageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // The numbers skip 16 and 22, so 15 is F5, 17 is F6 and 23 is F11.
      return function_key(n - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return function_key(n - 11);
    case 23:
    case 24:
      return function_key(n - 12);
    default:
      return std::nullopt;
  }
}

// The key of a single byte below 0x80 that is not ESC.
Key ascii_key(unsigned char b) {
  switch (b) {
    case 0x0D:
    case 0x0A:
      return Key::of(KeyCode::Enter);
    case 0x09:
      return Key::of(KeyCode::Tab);
    case 0x08:
    case 0x7F:
      return Key::of(KeyCode::Backspace);
    case 0x00:
      return Key::character(U' ', CTRL);
    case 0x1C:
      return Key::character(U'\\', CTRL);
    case 0x1D:
      return Key::character(U']', CTRL);
    case 0x1E:
      return Key::character(U'^', CTRL);
    case 0x1F:
      return Key::character(U'_', CTRL);
    default:
      break;
  }
  // For example, 0x03 is Ctrl+c. 0x08, 0x09, 0x0A and 0x0D were caught above, so Ctrl+h, Ctrl+i,
  // Ctrl+j and Ctrl+m arrive as Backspace, Tab and Enter.
  if (b >= 0x01 && b <= 0x1A) return Key::character(U'a' + (b - 1), CTRL);
  return Key::character(b);
}

// Length of the UTF-8 sequence led by b and the allowed range of its second byte; 0 for a
// byte that cannot start one.
struct Lead {
  std::size_t len;
  unsigned char lo, hi;
};
Lead utf8_lead(unsigned char b) {
  // The second-byte ranges refuse overlong forms (E0 below A0), surrogates (ED above 9F) and
  // values past U+10FFFF (F4 above 8F). Continuation bytes, C0, C1 and F5 or above all give length
  // 0.
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

std::size_t common_prefix_tail(std::string_view s, std::string_view marker) {
  // Length of the longest suffix of s that is a proper prefix of marker.
  for (std::size_t n = std::min(s.size(), marker.size() - 1); n > 0; --n) {
    if (s.substr(s.size() - n) == marker.substr(0, n)) return n;
  }
  return 0;
}

}  // namespace

void InputDecoder::feed(std::string_view bytes) {
  buf_.append(bytes);
  process(false);
}

// Called when no further byte came in time, so that any waiting tail is decided now.
void InputDecoder::timeout() { process(true); }

std::optional<Event> InputDecoder::next_event() {
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::vector<Event> InputDecoder::take_events() {
  std::vector<Event> out(std::make_move_iterator(events_.begin()),
                         std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

void InputDecoder::process(bool flush) {
  // pos walks the buffer, and the consumed bytes are dropped only once, after the loop.
  std::size_t pos = 0;
  while (pos < buf_.size()) {
    if (in_paste_) {
      const std::size_t next = consume_paste(pos);
      if (in_paste_) {
        pos = next;
        // The paste has not ended yet: what is left is a possible start of the end marker, kept
        // for the next feed.
        break;
      }
      pos = next;
      continue;
    }
    if (discarding_) {
      const unsigned char b = byte(buf_.view(), pos);
      // After an overlong CSI, parameter and intermediate bytes are skipped, and then its final
      // byte. Any other byte ends discarding and is parsed normally.
      if (b >= 0x20 && b <= 0x3F) {
        ++pos;
        continue;
      }
      discarding_ = false;
      if (b >= 0x40 && b <= 0x7E) ++pos;
      continue;
    }
    const std::string_view rest = buf_.view().substr(pos);
    Step step = parse(rest, flush);
    // Consuming nothing means the input is incomplete, so the loop waits for more bytes or a
    // flush.
    if (step.consumed == 0) break;
    pos += step.consumed;
    if (step.event) events_.push_back(std::move(*step.event));
    if (step.paste_start) {
      in_paste_ = true;
      // The next pass of the loop enters paste mode on the bytes that follow in this same buffer.
      paste_.clear();
    }
    if (step.overlong) discarding_ = true;
  }
  buf_.drop_front(pos);
}

std::size_t InputDecoder::consume_paste(std::size_t pos) {
  const std::string_view rest = buf_.view().substr(pos);
  const std::size_t end = rest.find(PASTE_END);
  if (end != std::string_view::npos) {
    paste_.append(rest.substr(0, end));
    events_.push_back(Paste{util::lossy_utf8_secret(paste_.view())});
    paste_.clear();
    in_paste_ = false;
    return pos + end + PASTE_END.size();
  }
  // Keep a possible start of the end marker for the next feed.
  const std::size_t keep = common_prefix_tail(rest, PASTE_END);
  // For example, a rest of "abc\x1b[2" appends "abc" and leaves "\x1b[2" in the buffer.
  paste_.append(rest.substr(0, rest.size() - keep));
  return pos + rest.size() - keep;
}

InputDecoder::Step InputDecoder::parse(std::string_view s, bool flush) const {
  // process calls this only with at least one byte left.
  const unsigned char b = byte(s, 0);
  if (b == ESC) return parse_escape(s, flush);
  if (b < 0x80) return Step{1, ascii_key(b)};

  const Lead lead = utf8_lead(b);
  if (lead.len == 0) return Step{1, Key::character(REPLACEMENT)};
  // The mask keeps the lead byte's payload bits: 5, 4 or 3 of them for lengths 2, 3 and 4.
  char32_t c = b & (lead.len == 2 ? 0x1F : lead.len == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < lead.len; ++i) {
    if (i >= s.size()) {
      // When flushing, the bytes present are consumed as one replacement character.
      if (flush) return Step{i, Key::character(REPLACEMENT)};
      return Step{};
    }
    const unsigned char lo = i == 1 ? lead.lo : 0x80;
    const unsigned char hi = i == 1 ? lead.hi : 0xBF;
    // Only the bytes before the bad one are consumed, so that byte is parsed again as a fresh
    // start. For example, C3 41 gives U+FFFD and then 'a'.
    if (byte(s, i) < lo || byte(s, i) > hi) return Step{i, Key::character(REPLACEMENT)};
    c = (c << 6) | (byte(s, i) & 0x3F);
  }
  // C1 controls are never keys.
  if (c <= 0x9F) return Step{lead.len, std::nullopt};
  return Step{lead.len, Key::character(c)};
}

InputDecoder::Step InputDecoder::parse_escape(std::string_view s, bool flush) const {
  // A lone ESC may be the start of a sequence still arriving, so only a flush reads it as Escape.
  if (s.size() == 1) return flush ? Step{1, Key::of(KeyCode::Esc)} : Step{};
  const char next = s[1];
  if (next == '[') return parse_csi(s, flush);
  if (next == 'O') return parse_ss3(s, flush);
  // ESC ESC: the first is a plain Escape, the second may start a sequence.
  if (next == ESC) return Step{1, Key::of(KeyCode::Esc)};
  // Alt sends Escape before the key.
  Step inner = parse(s.substr(1), flush);
  if (inner.consumed == 0) return Step{};
  Step out{inner.consumed + 1, std::nullopt};
  if (inner.event) {
    inner.event->mods = merge(inner.event->mods, ALT);
    // When the inner bytes yield no event, the ESC and those bytes are consumed without one.
    out.event = inner.event;
  }
  return out;
}

InputDecoder::Step InputDecoder::parse_csi(std::string_view s, bool flush) const {
  // Linux console function keys: ESC [ [ A .. ESC [ [ E.
  if (s.size() >= 3 && s[2] == '[') {
    // At a flush, an unfinished ESC [ [ is dropped.
    if (s.size() == 3) return flush ? Step{3, std::nullopt} : Step{};
    if (s[3] >= 'A' && s[3] <= 'E') return Step{4, Key::of(function_key(s[3] - 'A' + 1))};
    return Step{3, std::nullopt};
  }
  std::size_t i = 2;
  for (; i < s.size(); ++i) {
    const unsigned char b = byte(s, i);
    if (b >= 0x40 && b <= 0x7E) break;
    // Anything but parameter and intermediate bytes cuts the sequence short; the byte is
    // then read on its own.
    if (b < 0x20 || b > 0x3F) return Step{i, std::nullopt};
    // After MAX_SEQUENCE parameter bytes, the bytes read so far are consumed and discarding_ drops
    // the rest up to the final byte.
    if (i - 2 >= MAX_SEQUENCE) return Step{i, std::nullopt, false, true};
  }
  if (i == s.size()) {
    if (!flush) return Step{};
    // At a flush, ESC [ alone reads as Alt+[.
    if (i == 2) return Step{2, Key::character(U'[', ALT)};
    return Step{i, std::nullopt};
  }
  const std::string_view body = s.substr(2, i - 2);
  const char final = s[i];
  const Step dropped{i + 1, std::nullopt};

  const bool private_marker =
      !body.empty() && (body[0] == '<' || body[0] == '=' || body[0] == '>' || body[0] == '?');
  const bool intermediates = std::any_of(body.begin(), body.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x2F;
  });
  // Sequences with a private marker or intermediate bytes, such as ESC [ ? … , are consumed
  // without an event.
  if (private_marker || intermediates) return dropped;

  const std::vector<int> params = split_params(body);
  // For example, ESC [ 1 ; 5 A is Ctrl+Up and ESC [ 3 ; 2 ~ is Shift+Delete.
  const Modifiers mods = params.size() > 1 ? modifiers_from(params[1]) : Modifiers{};
  if (final == '~') {
    if (params[0] == 200) return Step{i + 1, std::nullopt, true};
    if (const auto code = tilde_key(params[0])) return Step{i + 1, Key::of(*code, mods)};
    return dropped;
  }
  // BackTab carries no modifiers, whatever the parameters.
  if (final == 'Z') return Step{i + 1, Key::of(KeyCode::BackTab)};
  if (const auto code = letter_key(final)) return Step{i + 1, Key::of(*code, mods)};
  return dropped;
}

InputDecoder::Step InputDecoder::parse_ss3(std::string_view s, bool flush) const {
  std::size_t i = 2;
  while (i < s.size() && i < 6 && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == s.size()) {
    if (!flush) return Step{};
    // At a flush, ESC O alone reads as Alt+O.
    if (i == 2) return Step{2, Key::character(U'O', ALT)};
    return Step{i, std::nullopt};
  }
  const unsigned char final = byte(s, i);
  // The digits before a byte that is not a final byte are dropped, and that byte is parsed on its
  // own.
  if (final < 0x40 || final > 0x7E) return Step{i, std::nullopt};
  int param = 0;
  for (std::size_t k = 2; k < i; ++k) param = param * 10 + (s[k] - '0');
  const Modifiers mods = modifiers_from(param);
  if (const auto code = letter_key(static_cast<char>(final))) {
    return Step{i + 1, Key::of(*code, mods)};
  }
  if (final == 'M') return Step{i + 1, Key::of(KeyCode::Enter, mods)};
  // Keypad keys in application mode.
  static constexpr std::string_view KEYPAD_FINALS = "jklmnopqrstuvwxyX";
  static constexpr std::string_view KEYPAD_CHARS = "*+,-./0123456789=";
  // For example, ESC O j is '*', ESC O p is '0' and ESC O X is '='.
  if (const auto k = KEYPAD_FINALS.find(static_cast<char>(final)); k != std::string_view::npos) {
    return Step{i + 1, Key::character(static_cast<char32_t>(KEYPAD_CHARS[k]), mods)};
  }
  // Any other final byte is consumed without an event.
  return Step{i + 1, std::nullopt};
}

}  // namespace tarnwick::term
