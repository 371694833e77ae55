#include <algorithm>
#include <array>
#include <string_view>

#include "ui/palette.hpp"
#include "ui/panels.hpp"
#include "ui/screen_common.hpp"
#include "ui/widgets.hpp"
#include "util/columns.hpp"

namespace tarnwick::ui {
namespace {

enum class Kind { Note, Heading, Key, Empty };

struct HelpLine {
  Kind kind;
  std::string_view key;
  std::string_view text;
};

constexpr HelpLine note(std::string_view text) { return {Kind::Note, {}, text}; }
constexpr HelpLine heading(std::string_view text) { return {Kind::Heading, {}, text}; }
constexpr HelpLine key(std::string_view k, std::string_view text) { return {Kind::Key, k, text}; }
constexpr HelpLine EMPTY{Kind::Empty, {}, {}};

constexpr std::array<HelpLine, 45> HELP{
    note("Rows: servers → discovered users. Columns: your keyring keys, each"),
    note("in its own colour. Space toggles the active key on a user's row."),
    EMPTY,
    heading("Navigate"),
    key("↑ ↓", "move · PgUp/PgDn/Home/End jump"),
    key("← →", "user row: change active key · server row: collapse/expand"),
    key("t", "collapse / expand all servers"),
    key("*", "mark servers missing the active key (remembered)"),
    key("/", "filter servers as you type — matches host, IP, comment or any"),
    key("", "account on it; a hit shows that server with all its users."),
    key("", "Enter keeps the filter, Esc clears it."),
    note("   A filter also narrows what the fleet-wide actions touch."),
    EMPTY,
    heading("Scan & health"),
    key("c / C", "light scan (users + OS facts) — selected / all"),
    key("f / F", "full scan (also apt updates, slow) — selected / all"),
    key("g / G", "ping — selected / all"),
    key("b / B", "reboot — this server (y/n) / every active one (type the tab name)"),
    key("y", "security heatmap over the collected history"),
    key("h", "home directories across the tab (sizes, orphans)"),
    key("i", "info: server → facts + comment (e, u); user → its keys"),
    EMPTY,
    heading("Manage"),
    key("space", "toggle the active key on the user under the cursor"),
    key("A", "fill that key down — same account, every server (asks first)"),
    key("o / O", "group for this user (name=add, -name=remove) — this server / all"),
    key("p / u", "server sudo password / login user (blank = tab default)"),
    key("e / E", "create an account with the active key — this server / all"),
    key("x / X", "delete an account + its home — this server / all (guarded)"),
    key("a / d", "import servers (paste) / delete server"),
    EMPTY,
    heading("Tabs"),
    key("⇥ ⇧⇥", "switch · 1-9 jump · n new · F2 rename · D delete"),
    EMPTY,
    heading("Keys panel (k)"),
    key("a / i", "add pasted keys / import ~/.ssh"),
    key("r / d", "rename / delete the selected key"),
    key("m", "mark the key as THIS tab's login key (its cell locks)"),
    EMPTY,
    heading("Other"),
    key("s", "settings (sudo, tab user + password, master password)"),
    key("I", "incognito: mask hostnames, IPs and users (screenshots)"),
    key("? / q", "this help / quit"),
    EMPTY,
    note("Dot: gray unknown · green up-to-date · red pending. (any key closes)"),
};

Line to_line(const HelpLine& line) {
  switch (line.kind) {
    case Kind::Note:
      return Line{Span{std::string(line.text), palette::SECONDARY}};
    case Kind::Heading:
      return Line{Span{std::string(line.text), palette::BOLD}};
    case Kind::Key:
      return Line{Span{pad_chars(std::string(line.key), 10), palette::ACCENT},
                  Span{std::string(line.text), palette::PLAIN}};
    case Kind::Empty:
      break;
  }
  return {};
}

Rect help_box(const Rect& screen) { return centered_rect(74, 88, screen); }

Rect content_of(const Rect& box) {
  const Rect inner = box.inner();
  return Rect{inner.x + 2, inner.y + 1, std::max(0, inner.width - 4),
              std::max(0, inner.height - 1)};
}

std::vector<Line> wrapped_help(int width) {
  std::vector<Line> lines;
  lines.reserve(HELP.size());
  for (const HelpLine& line : HELP) lines.push_back(to_line(line));
  return wrap_lines(lines, width);
}

// A note in a border of the box, right-aligned before its corner.
void border_note(Buffer& buf, const Rect& box, int y, std::string_view note) {
  const int width = static_cast<int>(util::text_columns(note));
  const int x = box.right() - 2 - width;
  if (x <= box.x + 8) return;  // clear of the corner and the title
  draw_line(buf, Rect{x, y, width, 1}, Line{Span{std::string(note), palette::ACCENT}});
}

}  // namespace

HelpLayout help_layout(const Rect& screen) {
  const Rect content = content_of(help_box(screen));
  if (content.is_empty()) return {};
  return HelpLayout{wrapped_help(content.width).size(), static_cast<std::size_t>(content.height)};
}

void draw_help(Buffer& buf, const model::AppState& state) {
  const Rect box = help_box(buf.area());
  buf.clear(box);
  draw_box(buf, box, palette::ACCENT, " Help ", palette::PLAIN);
  const Rect content = content_of(box);
  if (content.is_empty()) return;
  const std::vector<Line> rows = wrapped_help(content.width);
  const auto page = static_cast<std::size_t>(content.height);
  const std::size_t max_scroll = rows.size() > page ? rows.size() - page : 0;
  const std::size_t first = std::min(state.help_scroll, max_scroll);
  for (std::size_t i = 0; i < page && first + i < rows.size(); ++i) {
    draw_line(buf, content.row(static_cast<int>(i)), rows[first + i]);
  }
  if (first > 0) border_note(buf, box, box.y, " ↑ more ");
  if (first < max_scroll) border_note(buf, box, box.bottom() - 1, " ↓ more ");
}

}  // namespace tarnwick::ui
