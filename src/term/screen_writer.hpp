#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/buffer.hpp"
#include "util/error.hpp"

namespace tarnwick::term {

// How RGB colours are sent: as 24-bit colour, or as the nearest of the xterm 256 colours.
enum class ColorMode : std::uint8_t { TrueColor, Indexed256 };

// TrueColor when the COLORTERM value is "truecolor" or "24bit".
ColorMode color_mode_from_colorterm(std::string_view colorterm);
// From the COLORTERM environment variable.
ColorMode color_mode_from_env();

// The xterm-256 colour (16 to 255: the 6x6x6 cube or the grey ramp) nearest to rgb. The first
// sixteen are left out because terminal themes redefine them.
std::uint8_t nearest_xterm256(ui::Rgb rgb);

// xterm-256 colours for RGB colours that must stay told apart (shades of one background, say,
// that a dark grey would merge): from the darkest to the lightest, each takes the nearest
// index at least two steps of the grey ramp away from black and from the indexes taken
// before. In the order given.
std::vector<std::uint8_t> distinct_xterm256(std::span<const ui::Rgb> colours);

// Sends the difference between the previous frame and the next: cursor moves and SGR runs
// for the changed cells only. An unchanged frame produces no bytes; a new size or
// invalidate() redraws everything.
class ScreenWriter {
 public:
  explicit ScreenWriter(ColorMode mode) : mode_(mode) {}

  // On a 256-colour terminal these colours are sent as distinct_xterm256 maps them; every
  // other RGB colour as its nearest index.
  void keep_apart(std::span<const ui::Rgb> colours);

  // The bytes that turn the previous frame into next; next becomes the previous frame.
  std::string render(const ui::Buffer& next);
  // Renders next and writes the bytes to fd in one write. After a failed write the next
  // frame is drawn in full.
  [[nodiscard]] util::Status flush(int fd, const ui::Buffer& next);
  // Forget what the screen shows: the next frame is drawn in full.
  void invalidate();

 private:
  void sgr(std::string& out, const ui::Style& style);
  void color(std::string& out, const ui::Color& c, bool background) const;

  ColorMode mode_;
  std::vector<std::pair<ui::Rgb, std::uint8_t>> kept_apart_;
  ui::Buffer prev_;
  bool valid_ = false;
  std::optional<ui::Style> pen_;           // the terminal's current attributes, when known
  std::optional<bool> cursor_visible_;     // when known
  std::optional<ui::Position> cursor_at_;  // where the previous frame left the shown cursor
};

}  // namespace tarnwick::term
