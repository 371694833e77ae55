#pragma once

#include <array>
#include <cstddef>

#include "ui/buffer.hpp"

// The colour roles every screen draws with.
namespace tarnwick::ui::palette {

inline constexpr Style PLAIN{};
inline constexpr Style BOLD{.bold = true};
inline constexpr Style PRODUCT_BADGE{.fg = Named::Black, .bg = Named::Cyan, .bold = true};
inline constexpr Style ACTIVE_TAB = PRODUCT_BADGE;
inline constexpr Style FILTER_BADGE{.fg = Named::Black, .bg = Named::Yellow, .bold = true};
inline constexpr Style ACCENT{.fg = Named::Cyan};
inline constexpr Style SECONDARY{.fg = Named::DarkGray};
inline constexpr Style SEPARATOR{.fg = Named::Gray};
inline constexpr Style ATTENTION{.fg = Named::Yellow};
inline constexpr Style DANGER{.fg = Named::Red};
inline constexpr Style DANGER_BOLD{.fg = Named::Red, .bold = true};
inline constexpr Style GOOD{.fg = Named::Green};
inline constexpr Style OWN_USER{.fg = Named::Magenta};

inline constexpr Color CURSOR_ROW = Color::rgb(30, 30, 60);
inline constexpr Color CURSOR_ROW_DIMMED = Color::rgb(22, 22, 30);
inline constexpr Color ACTIVE_COLUMN = Color::rgb(40, 40, 72);
inline constexpr Color ACTIVE_KEY_LINE = Named::Blue;

// Backgrounds drawn beside and over each other, which a 256-colour terminal must keep apart.
inline constexpr std::array<Rgb, 3> SHADED_BACKGROUNDS{
    CURSOR_ROW.rgb_value(), CURSOR_ROW_DIMMED.rgb_value(), ACTIVE_COLUMN.rgb_value()};

// Border of a box: Cyan when its content receives the keys.
constexpr Style border(bool focused) { return focused ? ACCENT : SECONDARY; }

}  // namespace tarnwick::ui::palette

namespace tarnwick::ui {

// Keyring key i is drawn in colour i mod 10, in the matrix and in the keys panel alike.
inline constexpr std::array<Named, 10> KEY_PALETTE{
    Named::Green,      Named::Cyan,      Named::Magenta,      Named::Yellow,      Named::Blue,
    Named::LightGreen, Named::LightCyan, Named::LightMagenta, Named::LightYellow, Named::LightBlue,
};

constexpr Color key_colour(std::size_t index) { return KEY_PALETTE[index % KEY_PALETTE.size()]; }

}  // namespace tarnwick::ui
