/*
 * Holds small helpers that every screen shares. They pad text to terminal columns, take a key's
 * group and decide how a host, address, user or free text is drawn. Masking builds the fleet's
 * name index lazily, on the first text that needs masking, and keeps it for the rest of the frame.
 * Two helpers tell whether the main area has focus and draw a row with a full-width background.
 */
#include "ui/screen_common.hpp"

#include <algorithm>

#include "ui/masking.hpp"
#include "util/columns.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tarnwick::ui {

// Counts terminal columns, not bytes, so a wide or multibyte glyph pads correctly.
std::string pad_chars(std::string text, std::size_t n) {
  const std::size_t count = util::text_columns(text);
  if (count < n) text.append(n - count, ' ');
  return text;
}

// Only the first "::" counts, and the part before it is trimmed: " web :: a::b" gives "web".
std::string key_group(std::string_view name) {
  const std::size_t sep = name.find("::");
  if (sep == std::string_view::npos) return {};
  return std::string(util::trim(name.substr(0, sep)));
}

std::string shown_host(std::string_view host, bool incognito) {
  return incognito ? mask_host(host) : util::printable(host);
}

std::string shown_ip(std::string_view ip, bool incognito) {
  return incognito ? mask_ip(ip) : util::printable(ip);
}

std::string shown_user(std::string_view user, bool incognito) {
  return incognito ? mask_user(user) : util::printable(user);
}

Masking::Masking(const model::AppState& state) : state_(state) {}

bool Masking::incognito() const { return state_.incognito; }

// The FleetNames index is built from the tabs and keyring on the first call and reused afterwards,
// which is why it is mutable. The index is not rebuilt if the state changes, and the referenced
// state must outlive the Masking.
std::string Masking::mask(std::string_view text) const {
  if (!names_) names_.emplace(state_.tabs, state_.keyring);
  return names_->mask(text);
}

std::string shown_text(std::string_view text, const Masking& masking) {
  // The text is cut before masking, so masking cost stays bounded. The result of masking also gets
  // its control characters replaced.
  const std::string_view shown = util::take_chars(text, MOST_SHOWN_CHARS);
  return masking.incognito() ? util::printable(masking.mask(shown)) : util::printable(shown);
}

bool has_key(const store::User& user, const store::KeyringKey& key) {
  return store::has_body(user, key.body);
}

bool main_area_focused(const model::AppState& state) {
  return !state.mode.has_value() && state.key_view() == nullptr && state.info() == nullptr &&
         !state.message_log_scroll && !state.audit_panel;
}

void draw_highlighted_line(Buffer& buf, const Rect& area, const Line& line, Color background,
                           bool bold) {
  // An empty area draws nothing. Otherwise only its first row is used, whatever its height.
  if (area.is_empty()) return;
  const Rect row{area.x, area.y, area.width, 1};
  // The row is filled first so the background runs on past the end of the text.
  buf.fill(row, Cell{U' ', Style{.bg = background, .bold = bold}});
  Line lit = line;
  for (Span& span : lit) {
    if (span.style.bg.is_default()) span.style.bg = background;
    if (bold) span.style.bold = true;
  }
  draw_line(buf, row, lit);
}

}  // namespace tarnwick::ui
