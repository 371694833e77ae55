/*
 * Table-driven tests for InputDecoder, which turns raw terminal bytes into Key and Paste events.
 * Each Case feeds its chunks in order to a new decoder and may then call timeout() to settle a
 * pending escape or partial character. The drained queue is then compared with the expected list.
 * The cases cover plain and control bytes, UTF-8 repair, CSI and SS3 keys with modifiers, unknown
 * sequences that must be swallowed whole, and bracketed paste, which only its end marker can
 * finish.
 */
#include "term/input_decoder.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::term {

// Readable failure messages.
void PrintTo(const Key& k, std::ostream* os) {
  *os << "Key{code=" << static_cast<int>(k.code) << " ch=U+" << std::hex
      << static_cast<unsigned>(k.ch) << std::dec << (k.mods.shift ? " shift" : "")
      << (k.mods.alt ? " alt" : "") << (k.mods.ctrl ? " ctrl" : "") << "}";
}
// Prints the size and at most the first 40 bytes, so a failure in the 600000-byte paste case stays
// readable.
void PrintTo(const Paste& p, std::ostream* os) {
  *os << "Paste{" << p.text.size()
      << " bytes: " << ::testing::PrintToString(std::string(p.text.view().substr(0, 40))) << "}";
}
void PrintTo(const Resize&, std::ostream* os) { *os << "Resize"; }

namespace {

// Short builders, so cases read as key(...), ch(...) and paste(...); each yields an Event that
// compares with ==.
Event key(KeyCode code, Modifiers mods = {}) { return Key::of(code, mods); }
Event ch(char32_t c, Modifiers mods = {}) { return Key::character(c, mods); }
Event paste(std::string text) { return Paste{std::move(text)}; }

// In the sequences below, the modifier parameter is one plus a bitmask of shift 1, alt 2 and ctrl
// 4. So 6 is 1 + (1|4), which gives ctrl shift.
constexpr Modifiers CTRL_SHIFT{.shift = true, .ctrl = true};
constexpr Modifiers SHIFT_ALT{.shift = true, .alt = true};
constexpr Modifiers CTRL_ALT{.alt = true, .ctrl = true};

struct Case {
  const char* name;
  std::vector<std::string> chunks;  // fed one after the other
  bool then_timeout;                // call timeout() after the last chunk
  std::vector<Event> want;
};

// Events are drained only after all chunks and the optional timeout, so a case checks the final
// outcome, not what was emitted between feeds.
std::vector<Event> decode(const Case& c) {
  InputDecoder d;
  for (const auto& chunk : c.chunks) d.feed(chunk);
  if (c.then_timeout) d.timeout();
  return d.take_events();
}

// EXPECT rather than ASSERT, so one failing case does not hide the rest; the case name labels each
// failure.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(decode(c), c.want) << c.name;
}

// A control byte maps to ctrl plus the character 0x40 above it, lowercased for letters, so 0x01 is
// ctrl a and 0x1c is ctrl backslash. NUL is ctrl space. CR and LF both give Enter, and DEL and BS
// both give Backspace.
TEST(InputDecoder, PlainBytes) {
  run({
      {"letters", {"aZ 1~"}, false, {ch('a'), ch('Z'), ch(' '), ch('1'), ch('~')}},
      {"enter cr", {"\r"}, false, {key(KeyCode::Enter)}},
      {"enter lf", {"\n"}, false, {key(KeyCode::Enter)}},
      {"tab", {"\t"}, false, {key(KeyCode::Tab)}},
      {"backspace del", {"\x7f"}, false, {key(KeyCode::Backspace)}},
      {"backspace bs", {"\x08"}, false, {key(KeyCode::Backspace)}},
      {"ctrl letters", {"\x01\x18\x1a"}, false, {ch('a', CTRL), ch('x', CTRL), ch('z', CTRL)}},
      {"ctrl c is a key", {"\x03"}, false, {ch('c', CTRL)}},
      {"ctrl space", {std::string(1, '\0')}, false, {ch(' ', CTRL)}},
      {"ctrl punctuation", {"\x1c\x1f"}, false, {ch('\\', CTRL), ch('_', CTRL)}},
  });
}

// Each invalid byte becomes its own U+FFFD and decoding resumes at the next byte, so a three-byte
// surrogate or overlong form yields three replacements. A truncated sequence followed by another
// byte yields one. A cut sequence waits for more input and is replaced once on timeout; a valid C1
// control decodes but is dropped.
TEST(InputDecoder, Utf8) {
  run({
      {"whole", {"żó→😀"}, false, {ch(U'ż'), ch(U'ó'), ch(U'→'), ch(U'😀')}},
      {"split over feeds", {"\xF0\x9F", "\x98", "\x80x"}, false, {ch(U'😀'), ch('x')}},
      {"stray continuation",
       {"\x80"
        "a"},
       false,
       {ch(0xFFFD), ch('a')}},
      {"invalid lead", {"\xFF\xC0"}, false, {ch(0xFFFD), ch(0xFFFD)}},
      {"broken sequence",
       {"\xE2\x82"
        "a"},
       false,
       {ch(0xFFFD), ch('a')}},
      {"surrogate", {"\xED\xA0\x80"}, false, {ch(0xFFFD), ch(0xFFFD), ch(0xFFFD)}},
      {"overlong", {"\xE0\x80\x80"}, false, {ch(0xFFFD), ch(0xFFFD), ch(0xFFFD)}},
      {"cut then timeout", {"\xE2\x82"}, true, {ch(0xFFFD)}},
      {"cut waits", {"\xE2\x82"}, false, {}},
      {"c1 control dropped",
       {"\xC2\x9B"
        "b"},
       false,
       {ch('b')}},
  });
}

// CSI and SS3 forms map to the same keys, and a sequence split over four feeds still decodes once
// it is complete.
TEST(InputDecoder, CursorAndEditingKeys) {
  run({
      {"csi arrows",
       {"\x1b[A\x1b[B\x1b[C\x1b[D"},
       false,
       {key(KeyCode::Up), key(KeyCode::Down), key(KeyCode::Right), key(KeyCode::Left)}},
      {"ss3 arrows", {"\x1bOA\x1bOD"}, false, {key(KeyCode::Up), key(KeyCode::Left)}},
      {"home end letters",
       {"\x1b[H\x1b[F\x1bOH\x1bOF"},
       false,
       {key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Home), key(KeyCode::End)}},
      {"home end tilde",
       {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~"},
       false,
       {key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Home), key(KeyCode::End)}},
      {"insert delete pages",
       {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"},
       false,
       {key(KeyCode::Insert), key(KeyCode::Delete), key(KeyCode::PageUp), key(KeyCode::PageDown)}},
      {"backtab", {"\x1b[Z"}, false, {key(KeyCode::BackTab)}},
      {"keypad enter", {"\x1bOM"}, false, {key(KeyCode::Enter)}},
      {"split sequence", {"\x1b", "[", "1;5", "A"}, false, {key(KeyCode::Up, CTRL)}},
  });
}

// F5 to F12 skip tilde numbers 16 and 22. An unknown number such as 99 is consumed without
// producing an event.
TEST(InputDecoder, FunctionKeys) {
  run({
      {"ss3 f1-f4",
       {"\x1bOP\x1bOQ\x1bOR\x1bOS"},
       false,
       {key(KeyCode::F1), key(KeyCode::F2), key(KeyCode::F3), key(KeyCode::F4)}},
      {"csi f1-f4",
       {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~"},
       false,
       {key(KeyCode::F1), key(KeyCode::F2), key(KeyCode::F3), key(KeyCode::F4)}},
      {"f5-f12",
       {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"},
       false,
       {key(KeyCode::F5), key(KeyCode::F6), key(KeyCode::F7), key(KeyCode::F8), key(KeyCode::F9),
        key(KeyCode::F10), key(KeyCode::F11), key(KeyCode::F12)}},
      {"linux console", {"\x1b[[B"}, false, {key(KeyCode::F2)}},
      {"unknown tilde number", {"\x1b[99~x"}, false, {ch('x')}},
  });
}

// Parameter 9 adds meta (8) to the mask, which the decoder discards, leaving a plain Up.
TEST(InputDecoder, ModifierParameters) {
  run({
      {"shift", {"\x1b[1;2A"}, false, {key(KeyCode::Up, SHIFT)}},
      {"alt", {"\x1b[1;3B"}, false, {key(KeyCode::Down, ALT)}},
      {"shift alt", {"\x1b[1;4C"}, false, {key(KeyCode::Right, SHIFT_ALT)}},
      {"ctrl", {"\x1b[1;5D"}, false, {key(KeyCode::Left, CTRL)}},
      {"ctrl shift", {"\x1b[1;6H"}, false, {key(KeyCode::Home, CTRL_SHIFT)}},
      {"ctrl alt", {"\x1b[1;7F"}, false, {key(KeyCode::End, CTRL_ALT)}},
      {"tilde with mods",
       {"\x1b[3;2~\x1b[5;5~"},
       false,
       {key(KeyCode::Delete, SHIFT), key(KeyCode::PageUp, CTRL)}},
      {"shift f1", {"\x1b[1;2P"}, false, {key(KeyCode::F1, SHIFT)}},
      {"ctrl f5", {"\x1b[15;5~"}, false, {key(KeyCode::F5, CTRL)}},
      {"ss3 with mods", {"\x1bO5A"}, false, {key(KeyCode::Up, CTRL)}},
      {"meta bit ignored", {"\x1b[1;9A"}, false, {key(KeyCode::Up)}},
  });
}

// A lone ESC waits for timeout() or the next byte. A following ordinary byte makes it alt, and a
// second ESC makes the first a bare Esc. On timeout, an unfinished ESC [ or ESC O becomes alt [ or
// alt O, but an unfinished CSI with parameters is dropped.
TEST(InputDecoder, EscapeAndAlt) {
  run({
      {"lone esc waits", {"\x1b"}, false, {}},
      {"lone esc on timeout", {"\x1b"}, true, {key(KeyCode::Esc)}},
      {"alt letter",
       {"\x1b"
        "a"},
       false,
       {ch('a', ALT)}},
      {"alt split", {"\x1b", "x"}, false, {ch('x', ALT)}},
      {"alt utf8", {"\x1b\xC3", "\xB3"}, false, {ch(U'ó', ALT)}},
      {"alt ctrl", {"\x1b\x01"}, false, {ch('a', CTRL_ALT)}},
      {"alt enter", {"\x1b\r"}, false, {key(KeyCode::Enter, ALT)}},
      {"alt backspace", {"\x1b\x7f"}, false, {key(KeyCode::Backspace, ALT)}},
      {"esc esc", {"\x1b\x1b"}, true, {key(KeyCode::Esc), key(KeyCode::Esc)}},
      {"esc then arrow", {"\x1b\x1b[A"}, false, {key(KeyCode::Esc), key(KeyCode::Up)}},
      {"alt [ on timeout", {"\x1b["}, true, {ch('[', ALT)}},
      {"alt O on timeout", {"\x1bO"}, true, {ch('O', ALT)}},
      {"cut csi dropped on timeout", {"\x1b[1;"}, true, {}},
      {"cut csi waits", {"\x1b[1;"}, false, {}},
  });
}

// Unknown or overlong sequences are consumed up to their final byte and produce nothing, so only
// the trailing q or z shows. A control byte or ESC inside a CSI aborts it and is decoded on its
// own. A number too big for any integer is dropped, not wrapped.
TEST(InputDecoder, UnknownSequencesLeaveNoGarbage) {
  run({
      {"private csi", {"\x1b[?1;2cq"}, false, {ch('q')}},
      {"mouse report", {"\x1b[<0;10;5Mq"}, false, {ch('q')}},
      {"focus", {"\x1b[I\x1b[Oq"}, false, {ch('q')}},
      {"intermediate", {"\x1b[1 qz"}, false, {ch('z')}},
      {"unknown ss3", {"\x1bOzq"}, false, {ch('q')}},
      {"csi cut by control byte", {"\x1b[1;\rq"}, false, {key(KeyCode::Enter), ch('q')}},
      {"csi cut by escape", {"\x1b[12\x1b[Bq"}, false, {key(KeyCode::Down), ch('q')}},
      {"stray paste end", {"\x1b[201~q"}, false, {ch('q')}},
      {"overlong csi",
       {"\x1b[" + std::string(500, '1') + ";" + std::string(300, '2') + "Aq"},
       false,
       {ch('q')}},
      {"overlong csi split",
       {"\x1b[" + std::string(100, '1'), std::string(100, '2'), "~q"},
       false,
       {ch('q')}},
      {"huge number", {"\x1b[99999999999999999999~q"}, false, {ch('q')}},
  });
}

// Between the markers every byte is text, ESC and control bytes included. A prefix of the end
// marker followed by anything else is returned to the text, and invalid UTF-8 becomes the three
// bytes of U+FFFD. timeout() does not end a paste. The big case carries 600000 bytes over two
// feeds.
TEST(InputDecoder, BracketedPaste) {
  const std::string big(300000, 'k');
  run({
      {"one feed", {"\x1b[200~hello\r\nworld\x1b[201~"}, false, {paste("hello\r\nworld")}},
      {"escapes inside are text",
       {"\x1b[200~a\x1b[Ab\x1b\x03\x1b[201~"},
       false,
       {paste("a\x1b[Ab\x1b\x03")}},
      {"split anywhere",
       {"\x1b[2", "00~ab", "c\x1b", "[20", "1", "~x"},
       false,
       {paste("abc"), ch('x')}},
      {"marker prefix that is text",
       {"\x1b[200~a\x1b[20", "0z\x1b[201~"},
       false,
       {paste("a\x1b[200z")}},
      {"keys around",
       {"q\x1b[200~p\x1b[201~\x1b[B"},
       false,
       {ch('q'), paste("p"), key(KeyCode::Down)}},
      {"empty", {"\x1b[200~\x1b[201~"}, false, {paste("")}},
      {"invalid utf8 repaired", {"\x1b[200~a\xFF\x1b[201~"}, false, {paste("a\xEF\xBF\xBD")}},
      {"timeout does not end it", {"\x1b[200~abc"}, true, {}},
      {"utf8 split in paste", {"\x1b[200~\xC5", "\xBC\x1b[201~"}, false, {paste("ż")}},
      {"big", {"\x1b[200~", big, big, "\x1b[201~"}, false, {paste(big + big)}},
  });
}

// Timeouts during a paste neither flush it nor emit keys: in_paste stays true and nothing is
// queued until the end marker arrives. The partial marker prefix stays in the text.
TEST(InputDecoder, AnUnendedPasteNeverTurnsIntoKeys) {
  InputDecoder d;
  d.feed("\x1b[200~abc\x1b[20");
  d.timeout();
  d.feed("d y\r\x1b[A");
  d.timeout();
  EXPECT_TRUE(d.in_paste());
  EXPECT_EQ(d.next_event(), std::nullopt);
  d.feed("\x1b[201~x");
  EXPECT_EQ(d.take_events(), (std::vector<Event>{paste("abc\x1b[20d y\r\x1b[A"), ch('x')}));
}

// pending() is true only while bytes wait for more input; next_event pops one queued event at a
// time. The timeout flushes the ESC as Esc. Inside a paste, pending() stays false even though text
// is buffered, and in_paste() reports that state instead.
TEST(InputDecoder, QueueAndPendingState) {
  InputDecoder d;
  EXPECT_FALSE(d.pending());
  d.feed("ab\x1b");
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(d.next_event(), std::optional<Event>(ch('a')));
  EXPECT_EQ(d.next_event(), std::optional<Event>(ch('b')));
  EXPECT_EQ(d.next_event(), std::nullopt);
  d.timeout();
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(d.next_event(), std::optional<Event>(key(KeyCode::Esc)));
  d.feed("\x1b[200~x");
  EXPECT_FALSE(d.pending());
  EXPECT_TRUE(d.in_paste());
}

}  // namespace
}  // namespace tarnwick::term
