/*
 * Draws the two info popups, an account's key view and a server's info card, each in a centred box
 * that is cleared first. draw_info_popups draws the key view before the server info, so the server
 * box paints over it when both are open. The key view's border shows as focused only when no mode
 * and no server info is open. Hosts, addresses and free text pass through shown_host, shown_ip or
 * shown_text with the masking and the incognito flag before they are drawn.
 */
#include "ui/info.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ui/palette.hpp"
#include "ui/screen_common.hpp"
#include "ui/widgets.hpp"
#include "util/columns.hpp"
#include "util/utf8.hpp"

namespace tarnwick::ui {
namespace {

constexpr std::size_t LABEL_WIDTH = 9;
constexpr std::size_t DESCRIPTION_CHARS = 52;
constexpr std::size_t BODY_CHARS = 16;
constexpr std::size_t TITLE_HOST_CHARS = 24;

// Options may name addresses and commands: incognito leaves them out.
std::string key_description(const model::KeyViewEntry& entry, bool incognito) {
  // In incognito, only the key type and up to 16 characters of the body show, never the comment or
  // options.
  if (incognito) return entry.key_type + " " + util::truncate_chars(entry.body, BODY_CHARS);
  std::string text =
      entry.key_type + " " +
      (entry.comment.empty() ? util::truncate_chars(entry.body, BODY_CHARS) : entry.comment);
  if (!entry.options.empty()) text += " · " + entry.options;
  return text;
}

std::string shown_description(const model::KeyViewEntry& entry, const model::AppState& state,
                              const Masking& masking) {
  // Masking is applied before truncation to 52 characters, so the limit counts the masked text.
  return util::truncate_chars(shown_text(key_description(entry, state.incognito), masking),
                              DESCRIPTION_CHARS);
}

// `description_columns`: the widest description of the list, so that the fingerprints, which
// name a key whatever its comment says, stand in one column after them.
Line key_line(const model::KeyViewEntry& entry, bool selected, const model::AppState& state,
              const Masking& masking, std::size_t description_columns) {
  Line line;
  line.push_back(Span{selected ? "▶ " : "  ", palette::PLAIN});
  // Both labels are eight characters wide, so the descriptions start in one column.
  line.push_back(entry.known ? Span{"known   ", palette::GOOD} : Span{"UNKNOWN ", palette::DANGER});
  std::string description = shown_description(entry, state, masking);
  if (entry.fingerprint.empty()) {
    line.push_back(Span{std::move(description), palette::PLAIN});
    return line;
  }
  line.push_back(Span{pad_chars(std::move(description), description_columns), palette::PLAIN});
  line.push_back(Span{"  " + entry.fingerprint, palette::SECONDARY});
  return line;
}

void draw_key_view(Buffer& buf, const model::AppState& state, const Masking& masking) {
  // Called only when key_view() is set, as draw_info_popups checks.
  const model::KeyView& view = *state.key_view();
  const Rect box = centered_rect(72, 70, buf.area());
  buf.clear(box);
  const bool focused = !state.mode && !state.info();
  const std::string title =
      fmt::format(" Keys on {} — a adopt unknown · Esc close ", shown_text(view.account, masking));
  const Rect inner = draw_box(buf, box, palette::border(focused), title, palette::PLAIN);
  if (inner.is_empty()) return;
  if (view.entries.empty()) {
    draw_line(buf, inner.row(0), Line{Span{"no keys", palette::SECONDARY}});
    return;
  }
  const auto visible = static_cast<std::size_t>(inner.height);
  // A cursor past the entries selects nothing, and the list starts at the top.
  const bool has_cursor = view.cursor < view.entries.size();
  // Example: 5 visible rows with cursor 7 starts at entry 3, which puts the cursor on the last
  // row.
  const std::size_t first = has_cursor && view.cursor >= visible ? view.cursor - visible + 1 : 0;
  // Measured over the visible rows only, so the fingerprint column can move as the list scrolls.
  std::size_t description_columns = 0;
  for (std::size_t i = 0; i < visible && first + i < view.entries.size(); ++i) {
    description_columns =
        std::max(description_columns,
                 util::text_columns(shown_description(view.entries[first + i], state, masking)));
  }
  for (std::size_t i = 0; i < visible && first + i < view.entries.size(); ++i) {
    const std::size_t index = first + i;
    const bool selected = has_cursor && index == view.cursor;
    const Line line = key_line(view.entries[index], selected, state, masking, description_columns);
    const Rect row = inner.row(static_cast<int>(i));
    if (selected) {
      draw_highlighted_line(buf, row, line, palette::ACTIVE_KEY_LINE, true);
    } else {
      draw_line(buf, row, line);
    }
  }
}

Line labelled(std::string_view label, std::string value, Style style = palette::PLAIN) {
  return Line{Span{pad_chars(std::string(label), LABEL_WIDTH), palette::SECONDARY},
              Span{std::move(value), style}};
}

Line updates_line(const model::ServerInfo& info) {
  // Without an update count the server was never checked. A missing security count is taken as 0.
  if (!info.updates) return labelled("Updates", "not checked (u)", palette::SECONDARY);
  const std::int64_t updates = *info.updates;
  const std::int64_t security = info.security_updates.value_or(0);
  if (updates == 0) return labelled("Updates", "up to date", palette::GOOD);
  // Example: 4 updates with none for security shows "4 available" in the attention colour. Any
  // security update shows in danger.
  if (security < 1)
    return labelled("Updates", fmt::format("{} available", updates), palette::ATTENTION);
  return labelled("Updates", fmt::format("{} available ({} security)", updates, security),
                  palette::DANGER);
}

Line stats_line(const model::ServerInfo& info) {
  // The collector flag has three cases: unknown, installed or missing.
  if (!info.collector) return labelled("Stats", "not checked (full scan)", palette::SECONDARY);
  if (*info.collector) return labelled("Stats", "installed", palette::GOOD);
  return labelled("Stats", "missing (Settings → c)", palette::DANGER_BOLD);
}

Line history_line(const model::ServerInfo& info) {
  if (info.days == 0) return labelled("History", "no samples yet", palette::SECONDARY);
  // Clean days are the sampled days minus those with security debt.
  return labelled("History", fmt::format("{} days · {} clean · {} with security debt", info.days,
                                         info.days - info.debt_days, info.debt_days));
}

// The error's lines as stored, a carriage return at the end of each removed.
std::vector<std::string> error_lines(std::string_view text, const Masking& masking) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end == std::string_view::npos) {
      // Text after the last newline is kept only when it is not empty or is the only line. So
      // "a\n" gives ["a"], "" gives [""], and "a\r\nb" gives ["a", "b"].
      if (!line.empty() || lines.empty()) lines.push_back(shown_text(line, masking));
      return lines;
    }
    lines.push_back(shown_text(line, masking));
    start = end + 1;
  }
}

std::vector<Line> server_info_lines(const model::ServerInfo& info, const model::AppState& state,
                                    const Masking& masking) {
  std::vector<Line> lines;
  lines.push_back(labelled("Host", shown_host(info.ssh_hostname, state.incognito)));
  lines.push_back(labelled("IP", shown_ip(info.ip, state.incognito)));
  lines.push_back(labelled("OS", shown_text(info.os, masking)));
  lines.push_back(labelled("Kernel", shown_text(info.kernel, masking)));
  lines.push_back(labelled("Arch", shown_text(info.arch, masking)));
  // The reboot line appears only when a reboot is required.
  if (info.reboot) lines.push_back(labelled("Reboot", "required", palette::DANGER_BOLD));
  lines.push_back(updates_line(info));
  lines.push_back(labelled("Updated", info.updated ? shown_text(*info.updated, masking) : "—"));
  lines.push_back(stats_line(info));
  lines.push_back(history_line(info));
  if (info.scan_error) {
    lines.emplace_back();
    lines.push_back(Line{Span{"Last scan error:", palette::SECONDARY}});
    for (std::string& line : error_lines(*info.scan_error, masking)) {
      lines.push_back(Line{Span{std::move(line), palette::DANGER}});
    }
  }
  lines.emplace_back();
  lines.push_back(Line{Span{"Comment (e to edit):", palette::SECONDARY}});
  if (info.comment.empty()) {
    lines.push_back(Line{Span{"(none)", palette::SECONDARY}});
  } else {
    lines.push_back(Line{Span{shown_text(info.comment, masking), palette::PLAIN}});
  }
  return lines;
}

void draw_server_info(Buffer& buf, const model::AppState& state, const Masking& masking) {
  // Called only when info() is set, as draw_info_popups checks.
  const model::ServerInfo& info = *state.info();
  const Rect box = centered_rect(60, 66, buf.area());
  buf.clear(box);
  const std::string title = fmt::format(
      " Server · {} — e comment · u updates · Esc ",
      util::truncate_chars(shown_host(info.ssh_hostname, state.incognito), TITLE_HOST_CHARS));
  const Rect inner = draw_box(buf, box, palette::border(!state.mode), title, palette::PLAIN);
  if (inner.is_empty()) return;
  draw_paragraph(buf, inner, server_info_lines(info, state, masking));
}

}  // namespace

void draw_info_popups(Buffer& buf, const model::AppState& state, const Masking& masking) {
  if (state.key_view()) draw_key_view(buf, state, masking);
  if (state.info()) draw_server_info(buf, state, masking);
}

}  // namespace tarnwick::ui
