#include "ui/matrix.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ui/masking.hpp"
#include "ui/palette.hpp"
#include "ui/panels.hpp"
#include "ui/screen_common.hpp"
#include "ui/widgets.hpp"
#include "util/columns.hpp"
#include "util/utf8.hpp"

namespace tarnwick::ui {
namespace {

constexpr int RIGHT_COLUMN_WIDTH = 38;
constexpr int MATRIX_MIN_WIDTH = 30;
constexpr int STATUS_BOX_HEIGHT = 7;
constexpr int KEYS_PANEL_MIN_HEIGHT = 3;
constexpr std::size_t MIN_HOST_WIDTH = 12;
constexpr std::size_t MAX_HOST_WIDTH = 40;
// An account row's indent and padded name, before its key cells.
constexpr int ACCOUNT_LEAD_COLUMNS = 2 + 18;
constexpr int KEY_CELL_COLUMNS = 3;

void append(Line& line, std::string text, Style style = {}) {
  line.push_back(Span{std::move(text), style});
}

void append_mark_missing(Line& line, const model::AppState& state, const store::Server& server) {
  if (!state.mark_missing) return;
  const std::optional<bool> lacks = lacks_key(server, state.active_keyring_key());
  if (!lacks) {
    append(line, "? ", palette::SECONDARY);
  } else if (*lacks) {
    append(line, "* ", palette::DANGER_BOLD);
  } else {
    append(line, "  ");
  }
}

Style update_dot_style(const store::Server& server) {
  const std::int64_t security = server.security_updates.value_or(0);
  if (!server.updates) return palette::SECONDARY;
  if (*server.updates == 0) return palette::GOOD;
  if (security >= 1) return palette::DANGER;
  if (*server.updates >= 1) return palette::ATTENTION;
  return palette::SECONDARY;
}

std::string facts_text(const Masking& masking, const store::Server& server) {
  const std::string os = shown_text(server.os_version.value_or(""), masking);
  const std::string updated = shown_text(server.last_update.value_or(""), masking);
  if (!os.empty() && !updated.empty()) {
    return util::truncate_chars(os, 22) + " · " + util::truncate_chars(updated, 22) + " ";
  }
  if (!os.empty()) return util::truncate_chars(os, 24) + " ";
  if (!updated.empty()) return util::truncate_chars(updated, 24) + " ";
  return {};
}

void append_ping(Line& line, const model::AppState& state, const store::Server& server) {
  const auto found = state.ping_results.find(server.id);
  if (found == state.ping_results.end()) return;
  const model::PingResult& ping = found->second;
  if (!ping.reachable) {
    append(line, "unreach ", palette::DANGER);
    return;
  }
  const Style style = ping.millis < 50    ? palette::GOOD
                      : ping.millis < 200 ? palette::ATTENTION
                                          : palette::DANGER;
  append(line, fmt::format("{}ms ", ping.millis), style);
}

std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

void append_server_status(Line& line, const model::AppState& state, const Masking& masking,
                          const store::Tab& tab, const store::Server& server) {
  if (state.busy_servers.contains(server.id)) {
    static constexpr const char* SPINNER[] = {".", "..", "..."};
    append(line, fmt::format("{} working", SPINNER[(state.tick / model::SPINNER_TICKS) % 3]),
           palette::ATTENTION);
  } else if (state.unrecorded_servers.contains(server.id)) {
    append(line, "✗ not recorded — rescan", palette::DANGER);
  } else if (server.scan_error) {
    append(line,
           "✗ " + util::truncate_chars(shown_text(first_line(*server.scan_error), masking), 30),
           palette::DANGER);
  } else if (server.active) {
    return;
  } else if (tab.sudo && !server.has_sudo_password && !tab.has_sudo_password) {
    append(line, "no sudo password (p)", palette::SEPARATOR);
  } else {
    append(line, "locked", palette::SEPARATOR);
  }
}

void append_health(Line& line, const store::Server& server) {
  const std::int64_t security = server.security_updates.value_or(0);
  if (server.updates && *server.updates >= 1) {
    append(line, fmt::format("  ↑{}", *server.updates),
           security < 1 ? palette::ATTENTION : palette::DANGER);
    if (security >= 1) append(line, fmt::format(" ⚠{}", security), palette::DANGER_BOLD);
  }
  if (server.reboot.value_or(false)) append(line, "  ⟳reboot", palette::DANGER_BOLD);
  if (server.collector_ok.has_value() && !*server.collector_ok) {
    append(line, "  ✗stats", palette::DANGER);
  }
}

Line server_line(const model::AppState& state, const Masking& masking, const store::Tab& tab,
                 const store::Server& server, std::size_t host_width) {
  Line line;
  append(line, server.collapsed ? "▸ " : "▾ ", palette::SECONDARY);
  append_mark_missing(line, state, server);
  append(line, "● ", update_dot_style(server));
  append(
      line,
      pad_chars(util::truncate_chars(shown_host(server.ssh_hostname, state.incognito), host_width),
                host_width),
      palette::BOLD);
  append(line, "  ");
  append(line, pad_chars(util::truncate_chars(shown_ip(server.ip, state.incognito), 16), 16),
         palette::SECONDARY);
  if (server.has_own_user) {
    append(line,
           fmt::format("as {} ",
                       util::truncate_chars(shown_user(server.login_user, state.incognito), 14)),
           palette::OWN_USER);
  }
  if (std::string facts = facts_text(masking, server); !facts.empty()) {
    append(line, std::move(facts), palette::SECONDARY);
  }
  append_ping(line, state, server);
  append_server_status(line, state, masking, tab, server);
  append_health(line, server);
  return line;
}

// Where each key's cell starts, counted from the first cell: four columns a key, one more
// before a key that starts a new group.
std::vector<int> key_cell_offsets(const std::vector<store::KeyringKey>& keyring) {
  std::vector<int> offsets;
  offsets.reserve(keyring.size());
  int column = 0;
  std::string previous_group;
  for (std::size_t i = 0; i < keyring.size(); ++i) {
    std::string group = key_group(keyring[i].name);
    if (i > 0 && group != previous_group) ++column;
    previous_group = std::move(group);
    offsets.push_back(column);
    column += KEY_CELL_COLUMNS + 1;
  }
  return offsets;
}

// The first key whose column is shown: the first of all, unless the active key's cell would be
// cut at the right edge; then the key that makes the active one the last cell shown whole.
std::size_t first_key_shown(const model::AppState& state, int inner_width) {
  if (state.active_key >= state.keyring.size()) return 0;
  const std::vector<int> offsets = key_cell_offsets(state.keyring);
  const int room = inner_width - ACCOUNT_LEAD_COLUMNS;
  const int active_end = offsets[state.active_key] + KEY_CELL_COLUMNS;
  if (active_end <= room) return 0;
  for (std::size_t first = 0; first < state.active_key; ++first) {
    if (active_end - offsets[first] <= room) return first;
  }
  return state.active_key;
}

// `unknown`: the last scan could not read the account's key file; its cells show "[?]".
Line account_line(const model::AppState& state, const Masking& masking, const store::User& user,
                  std::size_t first_key, bool unknown) {
  Line line;
  append(line, "  ");
  const std::string name = shown_text(user.name, masking);
  // The name column is 18 wide; one space of it always parts the name from the first cell.
  if (user.unknown_keys == 0) {
    append(line, pad_chars(util::truncate_chars(name, 17), 18));
  } else {
    // The count stays whole: the name gives way to it.
    const std::string count = fmt::format("  !{}", user.unknown_keys);
    const std::size_t room = count.size() < 16 ? 17 - count.size() : 1;
    append(line, pad_chars(util::truncate_chars(name, std::min<std::size_t>(12, room)) + count, 18),
           palette::DANGER);
  }
  if (state.keyring.empty()) {
    append(line, "(no keys)", palette::SECONDARY);
    return line;
  }
  std::string previous_group;
  for (std::size_t i = first_key; i < state.keyring.size(); ++i) {
    const store::KeyringKey& key = state.keyring[i];
    std::string group = key_group(key.name);
    if (i > first_key && group != previous_group) append(line, " ");
    previous_group = std::move(group);
    const bool held = has_key(user, key);
    Style style = unknown ? palette::ATTENTION
                  : held  ? Style{.fg = key_colour(i), .bold = true}
                          : palette::SECONDARY;
    if (i == state.active_key) style.bg = palette::ACTIVE_COLUMN;
    append(line, unknown ? "[?]" : held ? "[x]" : "[ ]", style);
    append(line, " ");
  }
  return line;
}

// The line of a row, or nothing when its indexes do not resolve.
std::optional<Line> row_line(const model::AppState& state, const Masking& masking,
                             const store::Tab& tab, const model::Row& row, std::size_t host_width,
                             std::size_t first_key) {
  if (row.server >= tab.servers.size()) return std::nullopt;
  const store::Server& server = tab.servers[row.server];
  if (row.kind == model::RowKind::Server)
    return server_line(state, masking, tab, server, host_width);
  if (row.user >= server.users.size()) return std::nullopt;
  const store::User& user = server.users[row.user];
  const auto unreadable = state.unreadable_accounts.find(server.id);
  const bool unknown =
      unreadable != state.unreadable_accounts.end() && unreadable->second.contains(user.name);
  return account_line(state, masking, user, first_key, unknown);
}

void draw_matrix(Buffer& buf, const Rect& area, const model::AppState& state,
                 const Masking& masking) {
  const bool focused = main_area_focused(state) && !state.keys_focus;
  const Rect inner = draw_box(buf, area, palette::border(focused), " Servers ", palette::PLAIN);
  if (inner.is_empty()) return;
  const store::Tab* tab = state.tab();
  if (tab == nullptr || state.rows.empty()) {
    draw_line(buf, inner.row(0),
              Line{Span{"no servers — press a to import a hosts list", palette::SECONDARY}});
    return;
  }
  const auto visible = static_cast<std::size_t>(inner.height);
  const bool has_cursor = state.cursor < state.rows.size();
  const std::size_t first = has_cursor && state.cursor >= visible ? state.cursor - visible + 1 : 0;
  const auto host_width = static_cast<std::size_t>(host_column_width(state));
  const Color cursor_bg = state.keys_focus ? palette::CURSOR_ROW_DIMMED : palette::CURSOR_ROW;
  const std::size_t first_key = first_key_shown(state, inner.width);
  for (std::size_t i = 0; i < visible && first + i < state.rows.size(); ++i) {
    const std::size_t index = first + i;
    const std::optional<Line> line =
        row_line(state, masking, *tab, state.rows[index], host_width, first_key);
    if (!line) continue;
    const Rect row = inner.row(static_cast<int>(i));
    if (has_cursor && index == state.cursor) {
      draw_highlighted_line(buf, row, *line, cursor_bg);
    } else {
      draw_line(buf, row, *line);
    }
  }
}

Line labelled(std::string label, std::string value, Style value_style = {}) {
  return Line{Span{std::move(label), palette::SECONDARY}, Span{std::move(value), value_style}};
}

}  // namespace

int host_column_width(const model::AppState& state) {
  std::size_t widest = 0;
  const store::Tab* tab = state.tab();
  if (tab != nullptr && state.incognito && !tab->servers.empty()) {
    widest = util::text_columns(mask_host(""));  // every masked name has the same width
  } else if (tab != nullptr) {
    for (const store::Server& server : tab->servers) {
      widest = std::max(widest, util::text_columns(server.ssh_hostname));
    }
  }
  return static_cast<int>(std::clamp(widest, MIN_HOST_WIDTH, MAX_HOST_WIDTH));
}

void draw_status_box(Buffer& buf, const Rect& area, const model::AppState& state) {
  const Rect inner = draw_box(buf, area, palette::SECONDARY, " Status ", palette::PLAIN);
  if (inner.is_empty()) return;
  std::vector<Line> lines;
  const ServerCounts counts = model::current_counts(state);
  if (const store::Tab* tab = state.tab()) {
    lines.push_back(labelled("User ", shown_user(tab->ssh_user, state.incognito)));
    lines.push_back(tab->sudo ? labelled("Sudo ", "on", palette::ATTENTION)
                              : labelled("Sudo ", "off (root)", palette::GOOD));
    lines.push_back(
        labelled("Servers ", counts.matching == counts.total
                                 ? fmt::format("{}", counts.total)
                                 : fmt::format("{}/{}", counts.matching, counts.total)));
  }
  if (state.mark_missing) {
    Line line = labelled("Missing ", fmt::format("{}/{}", counts.lacking, counts.with_accounts),
                         counts.lacking > 0 ? palette::DANGER : palette::GOOD);
    line.push_back(Span{" active key", palette::SECONDARY});
    lines.push_back(std::move(line));
  }
  if (state.unlocked()) {
    lines.push_back(labelled("Vault ", "unlocked", palette::GOOD));
  } else if (state.master_password_set) {
    lines.push_back(labelled("Vault ", "LOCKED", palette::DANGER));
  } else {
    lines.push_back(labelled("Vault ", "no master set", palette::ATTENTION));
  }
  if (state.scan_progress) {
    lines.push_back(Line{
        Span{fmt::format("scanning {}/{}", state.scan_progress->done, state.scan_progress->total),
             palette::ATTENTION}});
  }
  draw_paragraph(buf, inner, lines);
}

void draw_main_view(Buffer& buf, const Rect& area, const model::AppState& state,
                    const Masking& masking) {
  if (area.is_empty()) return;
  const int right_width = area.width >= MATRIX_MIN_WIDTH + RIGHT_COLUMN_WIDTH
                              ? RIGHT_COLUMN_WIDTH
                              : std::max(0, area.width - MATRIX_MIN_WIDTH);
  const Rect matrix{area.x, area.y, area.width - right_width, area.height};
  draw_matrix(buf, matrix, state, masking);
  if (right_width == 0) return;
  const int status_height = area.height >= STATUS_BOX_HEIGHT + KEYS_PANEL_MIN_HEIGHT
                                ? STATUS_BOX_HEIGHT
                                : std::max(0, area.height - KEYS_PANEL_MIN_HEIGHT);
  const int right_x = matrix.right();
  draw_status_box(buf, Rect{right_x, area.y, right_width, status_height}, state);
  draw_keys_panel(buf,
                  Rect{right_x, area.y + status_height, right_width, area.height - status_height},
                  state, masking);
}

}  // namespace tarnwick::ui
