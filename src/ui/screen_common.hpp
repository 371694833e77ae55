#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/counts.hpp"
#include "model/state.hpp"
#include "ui/buffer.hpp"
#include "ui/masking.hpp"
#include "ui/widgets.hpp"

// Small rules the screens share.
namespace tarnwick::ui {

// The text followed by spaces up to n terminal columns; a wider text is left as it is.
std::string pad_chars(std::string text, std::size_t n);

// The part of a key name before its first "::", trimmed; empty without "::".
std::string key_group(std::string_view name);

// How a host name, address or login user is shown: masked in incognito mode, otherwise with
// its control characters replaced.
std::string shown_host(std::string_view host, bool incognito);
std::string shown_ip(std::string_view ip, bool incognito);
std::string shown_user(std::string_view user, bool incognito);

// How a frame shows any other text from the store, a server or the operator: in incognito
// mode every host name, address, login user and key name of the state in it is masked
// (FleetNames).
// The fleet's names are indexed at the first text that needs them and kept for the frame's
// other texts: a frame masks many texts of a large fleet. One per frame, passed to the screens.
class Masking {
 public:
  explicit Masking(const model::AppState& state);
  Masking(const Masking&) = delete;
  Masking& operator=(const Masking&) = delete;

  bool incognito() const;
  // The text with the fleet's names masked.
  std::string mask(std::string_view text) const;

 private:
  const model::AppState& state_;
  mutable std::optional<FleetNames> names_;
};

// Characters of one text from outside that a screen may draw: more than any box holds, and few
// enough that masking and laying them out cost little. A comment or error of megabytes would
// otherwise take seconds a frame.
inline constexpr std::size_t MOST_SHOWN_CHARS = 64 * 1024;

// The text as drawn: its first MOST_SHOWN_CHARS characters, masked in incognito mode, control
// and format characters replaced.
std::string shown_text(std::string_view text, const Masking& masking);

// Whether the account holds the key (its body is among the account's key bodies).
bool has_key(const store::User& user, const store::KeyringKey& key);

using model::lacks_key;
using model::ServerCounts;

// The box of the main area takes the keys: no prompt, help or popup is open.
bool main_area_focused(const model::AppState& state);

// Draws the line on the first row of area with the background across the whole row; spans
// with a background of their own keep it. With bold, every character of the row is bold.
void draw_highlighted_line(Buffer& buf, const Rect& area, const Line& line, Color background,
                           bool bold = false);

}  // namespace tarnwick::ui
