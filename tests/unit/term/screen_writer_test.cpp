/*
 * Checks the bytes that ScreenWriter emits for each frame. It draws the first frame in full, then
 * sends only the cells that changed since the previous frame, with as few cursor moves and
 * attribute changes as it can, and redraws everything after a resize, an invalidate() or a failed
 * flush. Colours are encoded by ColorMode, and keep_apart() spreads close shades to separate
 * 256-colour indexes. The Screen class replays the emitted bytes like a terminal, so the random
 * test can confirm that applying each render in turn always reproduces the frame.
 */
#include "term/screen_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "util/columns.hpp"
#include "util/utf8.hpp"

namespace tarnwick::term {
namespace {

using ui::Buffer;
using ui::Color;
using ui::Named;
using ui::Style;

// Expected at the start of every full redraw: attributes are reset, then the whole screen is
// cleared.
const std::string CLEAR = "\x1b[0m\x1b[2J";
// Cursor visibility toggles (?25l and ?25h), which the writer sends only when the frame's cursor
// state changes.
const std::string HIDE = "\x1b[?25l";
const std::string SHOW = "\x1b[?25h";

// Builds a frame with `content` written from the top-left corner in the default style.
Buffer text(int width, int height, const std::string& content) {
  Buffer b(width, height);
  b.set_string(0, 0, content, Style{});
  return b;
}

TEST(ScreenWriter, FirstFrameIsDrawnInFullAndAnUnchangedFrameSendsNothing) {
  ScreenWriter w(ColorMode::TrueColor);
  const Buffer frame = text(4, 2, "ab");
  // A first render sends a clear, a move to the 1-based home position, the text and a hide,
  // because the frame has no cursor set.
  EXPECT_EQ(w.render(frame), CLEAR + "\x1b[1;1Hab" + HIDE);
  EXPECT_EQ(w.render(frame), "");
  EXPECT_EQ(w.render(frame), "");
}

TEST(ScreenWriter, OnlyChangedCellsAreSent) {
  ScreenWriter w(ColorMode::TrueColor);
  Buffer frame(10, 3);
  (void)w.render(frame);

  frame.set_char(4, 1, U'x', Style{});
  // Cell (4, 1) is zero-based, so the cursor move names row 2, column 5.
  EXPECT_EQ(w.render(frame), "\x1b[2;5Hx");

  // Neighbouring cells form one run; a gap means a new cursor move.
  frame.set_string(2, 2, "ab", Style{});
  frame.set_char(7, 2, U'→', Style{});
  // "ab" at columns 2 and 3 is sent after one move. The arrow at column 7 follows a gap, so it
  // gets its own move to 3;8.
  EXPECT_EQ(w.render(frame), "\x1b[3;3Hab\x1b[3;8H→");

  frame.set_char(9, 0, U'z', Style{.fg = Named::Cyan});
  // The colour change is sent after the cursor move and before the character.
  EXPECT_EQ(w.render(frame), "\x1b[1;10H\x1b[36mz");
}

TEST(ScreenWriter, AttributesChangeOnlyWhatDiffers) {
  ScreenWriter w(ColorMode::TrueColor);
  Buffer frame(6, 1);
  (void)w.render(frame);
  const Style bold_cyan{.fg = Named::Cyan, .bold = true};
  frame.set_string(0, 0, "ab", bold_cyan);
  frame.set_char(2, 0, U'c', Style{.fg = Named::Cyan});
  frame.set_char(3, 0, U'd', Style{.fg = Named::Cyan, .reversed = true});
  frame.set_char(4, 0, U'e', Style{});
  // Only attribute differences are sent. Bold cyan opens with 1;36. Dropping just bold sends 22
  // (normal intensity) and keeps the cyan. Adding reverse sends 7. Returning to the default style
  // turns off only what is still set: 27 for reverse and 39 for the default foreground.
  EXPECT_EQ(w.render(frame), "\x1b[1;1H\x1b[1;36mab\x1b[22mc\x1b[7md\x1b[27;39me");
}

TEST(ScreenWriter, NamedColoursUseTheSixteenSgrCodes) {
  struct Case {
    Named color;
    const char* fg;
    const char* bg;
  } cases[] = {
      {Named::Black, "30", "40"},     {Named::Red, "31", "41"},
      {Named::Gray, "37", "47"},      {Named::DarkGray, "90", "100"},
      {Named::LightRed, "91", "101"}, {Named::LightCyan, "96", "106"},
      {Named::White, "97", "107"},
  };
  // A new writer per case means each frame diffs against a blank screen, so only the one cell is
  // sent.
  for (const auto& c : cases) {
    ScreenWriter w(ColorMode::Indexed256);
    Buffer frame(1, 1);
    (void)w.render(frame);
    frame.set_char(0, 0, U'x', Style{.fg = c.color, .bg = c.color});
    // Colours 0 to 7 use 30/40 plus their index, and the bright ones use 90/100. For example,
    // LightRed gives 91 and 101.
    EXPECT_EQ(w.render(frame), std::string("\x1b[1;1H\x1b[") + c.fg + ";" + c.bg + "mx") << c.fg;
  }
}

TEST(ScreenWriter, RgbDependsOnTheColourMode) {
  const Style s{.fg = Color::rgb(30, 30, 60), .bg = Color::rgb(40, 40, 72)};
  // TrueColor sends the exact 38;2 and 48;2 triples, while Indexed256 sends 38;5 and 48;5 with an
  // xterm palette index.
  for (auto [mode, want] : {std::pair{ColorMode::TrueColor, "38;2;30;30;60;48;2;40;40;72"},
                            std::pair{ColorMode::Indexed256, "38;5;235;48;5;236"}}) {
    ScreenWriter w(mode);
    Buffer frame(1, 1);
    (void)w.render(frame);
    frame.set_char(0, 0, U'x', s);
    EXPECT_EQ(w.render(frame), std::string("\x1b[1;1H\x1b[") + want + "mx");
  }
}

TEST(ScreenWriter, ShadesThatMustStayApartGetDistinctIndexesOn256Colours) {
  // The cursor row, its dimmed form and the active column: nearest they would be 235, 234 and
  // 236, one grey step apart. Two steps keep each visible beside the other and on black.
  const std::vector<ui::Rgb> shades{{30, 30, 60}, {22, 22, 30}, {40, 40, 72}};
  // The result keeps the order of the input. When nearest matches would land one step apart, they
  // are pushed to two steps apart, here 236, 234 and 238.
  EXPECT_EQ(distinct_xterm256(shades), (std::vector<std::uint8_t>{236, 234, 238}));
  EXPECT_EQ(distinct_xterm256(std::vector<ui::Rgb>{{255, 0, 0}}), (std::vector<std::uint8_t>{196}))
      << "a colour far from black keeps its nearest index";

  ScreenWriter w(ColorMode::Indexed256);
  // keep_apart() is called before the first render, so the first frame already uses the spread
  // indexes. A colour outside the list, like the grey here, still gets its plain nearest index of
  // 244.
  w.keep_apart(shades);
  Buffer frame(3, 1);
  frame.set_char(0, 0, U'a', Style{.bg = Color::rgb(30, 30, 60)});
  frame.set_char(1, 0, U'b', Style{.bg = Color::rgb(40, 40, 72)});
  frame.set_char(2, 0, U'c', Style{.bg = Color::rgb(128, 128, 128)});
  EXPECT_EQ(w.render(frame),
            CLEAR + "\x1b[1;1H\x1b[48;5;236ma\x1b[48;5;238mb\x1b[48;5;244mc" + HIDE);

  ScreenWriter true_colour(ColorMode::TrueColor);
  true_colour.keep_apart(shades);
  // In TrueColor mode keep_apart() leaves the exact RGB in the output.
  EXPECT_NE(true_colour.render(frame).find("48;2;30;30;60"), std::string::npos);
}

TEST(ScreenWriter, ColourModeFromColorterm) {
  // Only "truecolor" and "24bit" select TrueColor; anything else, including empty, falls back to
  // Indexed256.
  EXPECT_EQ(color_mode_from_colorterm("truecolor"), ColorMode::TrueColor);
  EXPECT_EQ(color_mode_from_colorterm("24bit"), ColorMode::TrueColor);
  EXPECT_EQ(color_mode_from_colorterm(""), ColorMode::Indexed256);
  EXPECT_EQ(color_mode_from_colorterm("yes"), ColorMode::Indexed256);
}

TEST(ScreenWriter, NearestXterm256) {
  struct Case {
    ui::Rgb rgb;
    int want;
  } cases[] = {
      {{0, 0, 0}, 16},        {{255, 255, 255}, 231}, {{255, 0, 0}, 196},     {{0, 0, 255}, 21},
      {{128, 128, 128}, 244}, {{8, 8, 8}, 232},       {{238, 238, 238}, 255}, {{95, 135, 175}, 67},
      {{30, 30, 60}, 235},    {{22, 22, 30}, 234},
  };
  // The cases cover the colour cube's corners, the grey ramp (8,8,8 gives 232) and the grey step
  // that ends up nearest for the dark shades.
  for (const auto& c : cases) {
    EXPECT_EQ(nearest_xterm256(c.rgb), c.want)
        << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b);
  }
}

TEST(ScreenWriter, NewSizeOrInvalidateRedrawsEverything) {
  ScreenWriter w(ColorMode::TrueColor);
  (void)w.render(text(3, 1, "abc"));
  // A width change forces a clear and a full redraw. No hide is sent, because the cursor was
  // already hidden.
  EXPECT_EQ(w.render(text(4, 1, "abc")), CLEAR + "\x1b[1;1Habc");
  EXPECT_EQ(w.render(text(4, 1, "abc")), "");
  w.invalidate();
  // invalidate() forgets the cursor state too, so the hide is sent again.
  EXPECT_EQ(w.render(text(4, 1, "abc")), CLEAR + "\x1b[1;1Habc" + HIDE);
  // Down to nothing and back.
  EXPECT_EQ(w.render(Buffer(0, 0)), CLEAR);
  EXPECT_EQ(w.render(text(2, 1, "z")), CLEAR + "\x1b[1;1Hz");
}

TEST(ScreenWriter, CursorIsShownMovedAndHiddenOnlyOnChange) {
  ScreenWriter w(ColorMode::TrueColor);
  Buffer frame = text(5, 2, "ab");
  (void)w.render(frame);
  frame.set_cursor(2, 0);
  // Showing the cursor sends its position (1-based) and then the show sequence.
  EXPECT_EQ(w.render(frame), "\x1b[1;3H" + SHOW);
  EXPECT_EQ(w.render(frame), "");
  frame.set_cursor(3, 1);
  EXPECT_EQ(w.render(frame), "\x1b[2;4H");
  // Drawing moves the terminal's cursor, so it is put back.
  frame.set_char(0, 0, U'q', Style{});
  // The move back to 2;4 after "q" restores the frame's cursor position.
  EXPECT_EQ(w.render(frame), "\x1b[1;1Hq\x1b[2;4H");
  frame.hide_cursor();
  // Hiding sends no move, only the hide sequence.
  EXPECT_EQ(w.render(frame), HIDE);
  EXPECT_EQ(w.render(frame), "");
}

TEST(ScreenWriter, AWideGlyphIsSentOnceAndTheNextCellPlacedAfterIt) {
  ScreenWriter w(ColorMode::TrueColor);
  (void)w.render(text(4, 1, "abcd"));
  // 中 fills columns 0 and 1, so "b" lands at column 2 and "d" no longer fits. After the wide glyph
  // the writer places the cursor explicitly before the next run.
  EXPECT_EQ(w.render(text(4, 1, "中bcd")), "\x1b[1;1H中\x1b[1;3Hbc");
  EXPECT_EQ(w.render(text(4, 1, "中bcd")), "");
  // Returning to narrow text rewrites all four columns, including the one the wide glyph's right
  // half covered.
  EXPECT_EQ(w.render(text(4, 1, "abcd")), "\x1b[1;1Habcd");
  // A glyph and its marks go out together; the cell after a cluster is sent again, placed.
  EXPECT_EQ(w.render(text(4, 1, "e\u0301bcd")), "\x1b[1;1He\u0301\x1b[1;2Hb");
  // Removing the cluster also resends the unchanged "b" after it.
  EXPECT_EQ(w.render(text(4, 1, "abcd")), "\x1b[1;1Hab");
}

TEST(ScreenWriter, FlushWritesTheFrameAndRedrawsAfterAFailedWrite) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ScreenWriter w(ColorMode::TrueColor);
  // flush() writes the render to the given descriptor. Here that is a pipe's write end, so the
  // bytes can be read back.
  ASSERT_TRUE(w.flush(fds[1], text(2, 1, "hi")));
  char got[64] = {};
  const ssize_t n = read(fds[0], got, sizeof got);
  EXPECT_EQ(std::string(got, static_cast<std::size_t>(n)), CLEAR + "\x1b[1;1Hhi" + HIDE);
  close(fds[0]);
  close(fds[1]);

  // Writing to -1 fails. The error message names the terminal write.
  const auto failed = w.flush(-1, text(2, 1, "ho"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("write to terminal"), std::string::npos);
  // After a failed write the writer assumes the screen is unknown, so the next render is a full
  // redraw with a hide.
  EXPECT_EQ(w.render(text(2, 1, "ho")), CLEAR + "\x1b[1;1Hho" + HIDE);
}

// A minimal terminal that understands what the writer sends, to check that applying the
// output of random frames one after the other always leaves the screen equal to the frame.
class Screen {
 public:
  // Starts blank with the cursor at 0,0 and the default pen.
  Screen(int w, int h) : buf_(w, h) {}
  const Buffer& buffer() const { return buf_; }

  // Like a terminal: a zero-width character joins the cell before the cursor, a wide one
  // takes two columns.
  void apply(std::string_view bytes) {
    // Works on code points, so multi-byte UTF-8 and escape bytes are compared one character at a
    // time.
    const std::u32string in = util::decode_utf8(bytes);
    for (std::size_t i = 0; i < in.size();) {
      if (in[i] != U'\x1b') {
        const int width = util::code_point_width(in[i]);
        // A mark at column 0 has no cell before it. It falls through to set_char and advances by
        // zero.
        if (width == 0 && x_ > 0) {
          ui::Cell joined = *buf_.cell(x_ - 1, y_);
          joined.marks.push_back(in[i]);
          buf_.set_cell(x_ - 1, y_, joined);
        } else {
          // The width is 1 or 2, so a wide glyph moves the cursor past both of its columns.
          buf_.set_char(x_, y_, in[i], pen_);
          x_ += width;
        }
        ++i;
        continue;
      }
      // Only CSI sequences are understood. Any other escape fails the test.
      ASSERT_EQ(in[i + 1], U'[');
      std::size_t j = i + 2;
      std::string params;
      while (!(in[j] >= U'@' && in[j] <= U'~')) params += static_cast<char>(in[j++]);
      const char final = static_cast<char>(in[j]);
      i = j + 1;
      if (final == 'H') {
        const auto semi = params.find(';');
        // The H parameters are row;column, 1-based, and are stored zero-based.
        y_ = std::stoi(params.substr(0, semi)) - 1;
        x_ = std::stoi(params.substr(semi + 1)) - 1;
      } else if (final == 'J') {
        ASSERT_EQ(params, "2");
        // Clearing fills the screen with spaces in the current pen's background and no other
        // attribute.
        buf_.fill(buf_.area(), ui::Cell{U' ', Style{.bg = pen_.bg}});
      } else if (final == 'm') {
        sgr(params);
      } else {
        // The only other sequences accepted are cursor show and hide (?25h and ?25l).
        ASSERT_TRUE((final == 'h' || final == 'l') && params == "?25") << params << final;
      }
    }
  }

 private:
  void sgr(const std::string& params) {
    std::vector<int> p;
    std::size_t start = 0;
    // Splits the parameters on ';'. The last piece ends when find() returns npos.
    while (start <= params.size()) {
      const auto end = params.find(';', start);
      p.push_back(std::stoi(params.substr(start, end - start)));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    for (std::size_t k = 0; k < p.size(); ++k) {
      const int v = p[k];
      if (v == 0)
        pen_ = Style{};
      else if (v == 1)
        pen_.bold = true;
      else if (v == 22)
        pen_.bold = false;
      else if (v == 7)
        pen_.reversed = true;
      else if (v == 27)
        pen_.reversed = false;
      else if (v >= 30 && v <= 37)
        pen_.fg = static_cast<Named>(v - 30);
      else if (v >= 90 && v <= 97)
        pen_.fg = static_cast<Named>(v - 90 + 8);
      else if (v >= 40 && v <= 47)
        pen_.bg = static_cast<Named>(v - 40);
      else if (v >= 100 && v <= 107)
        pen_.bg = static_cast<Named>(v - 100 + 8);
      else if (v == 39)
        pen_.fg = Color{};
      else if (v == 49)
        pen_.bg = Color{};
      else if (v == 38 || v == 48) {
        // Only the 2;r;g;b form is parsed, which is why the random test uses TrueColor.
        ASSERT_EQ(p[k + 1], 2);
        const Color c =
            Color::rgb(static_cast<std::uint8_t>(p[k + 2]), static_cast<std::uint8_t>(p[k + 3]),
                       static_cast<std::uint8_t>(p[k + 4]));
        (v == 38 ? pen_.fg : pen_.bg) = c;
        // Skips the 2 and the three channels so the loop continues after the colour.
        k += 4;
      } else {
        FAIL() << "unexpected SGR " << v;
      }
    }
  }

  Buffer buf_;
  // The current attributes, applied to every character drawn afterwards.
  Style pen_;
  // Zero-based cursor column, as set by H and advanced by drawing.
  int x_ = 0;
  int y_ = 0;
};

TEST(ScreenWriter, RandomFramesAlwaysLeaveTheScreenEqualToTheFrame) {
  // A fixed seed keeps failures reproducible and reported by round number.
  std::mt19937 rng(7);
  auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const std::vector<Color> colors{Color{}, Named::Red, Named::DarkGray, Named::White,
                                  Color::rgb(30, 30, 60)};
  // These include wide glyphs (中 and the emoji), a combining cluster and box drawing, so writes
  // can overlap halves of wide cells.
  const std::vector<std::string> chars{" ", "a", "b", "─", "┌", "中", "e\u0301", "😀"};
  const int w = 7, h = 4;
  ScreenWriter writer(ColorMode::TrueColor);
  Screen screen(w, h);
  Buffer frame(w, h);
  for (int round = 0; round < 300; ++round) {
    // Between zero and five writes per round, so some rounds leave the frame unchanged and must
    // send nothing harmful.
    for (int n = pick(6); n > 0; --n) {
      const Style s{.fg = colors[static_cast<std::size_t>(pick(5))],
                    .bg = colors[static_cast<std::size_t>(pick(5))],
                    .bold = pick(2) == 1,
                    .reversed = pick(3) == 1};
      frame.set_string(pick(w), pick(h), chars[static_cast<std::size_t>(pick(8))], s);
    }
    // Also true at round 0, so full redraws are mixed in with incremental ones.
    if (round % 50 == 0) writer.invalidate();
    screen.apply(writer.render(frame));
    // Copied so the comparison is against a snapshot of the replayed screen.
    Buffer shown = screen.buffer();
    ASSERT_EQ(shown, frame) << "round " << round;
  }
}

}  // namespace
}  // namespace tarnwick::term
