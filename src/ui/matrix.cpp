/*
 * Draws the main view: the server matrix on the left and, when the area is wide enough, a right
 * column with the status box above the keys panel. Each entry of state.rows becomes a server line
 * or an account line. A server line is first gathered into ServerPieces, then laid out in fixed
 * columns; if that is wider than the box, narrow_server_line keeps the pieces that matter most.
 * Account lines show one key cell per keyring key, starting from a key that keeps the active key's
 * column in view. Matrix rows scroll so that the cursor row stays visible.
 */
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
// A cell such as "[x]" is three columns wide; key_cell_offsets adds one more for the space after
// it.
constexpr int KEY_CELL_COLUMNS = 3;

void append(Line& line, std::string text, Style style = {}) {
  line.push_back(Span{std::move(text), style});
}

// Each mark is two columns wide, blank when the server is known to hold the active key, so host
// names stay aligned. "?" is shown when lacks_key gives no answer.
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

// Checked in order: with no update count the dot is neutral; zero is good; any security update is
// danger; other pending updates are attention. A negative count falls through to neutral.
Style update_dot_style(const store::Server& server) {
  const std::int64_t security = server.security_updates.value_or(0);
  if (!server.updates) return palette::SECONDARY;
  if (*server.updates == 0) return palette::GOOD;
  if (security >= 1) return palette::DANGER;
  if (*server.updates >= 1) return palette::ATTENTION;
  return palette::SECONDARY;
}

Line ping_piece(const model::AppState& state, const store::Server& server) {
  const auto found = state.ping_results.find(server.id);
  // An empty line means no ping is recorded; both layouts skip empty pieces.
  if (found == state.ping_results.end()) return {};
  const model::PingResult& ping = found->second;
  if (!ping.reachable) return Line{Span{"unreach", palette::DANGER}};
  // Under 50 ms is good, 50 to 199 is attention, and 200 and up is danger: 120 gives "120ms" in
  // attention colour.
  const Style style = ping.millis < 50    ? palette::GOOD
                      : ping.millis < 200 ? palette::ATTENTION
                                          : palette::DANGER;
  return Line{Span{fmt::format("{}ms", ping.millis), style}};
}

std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // A trailing carriage return is dropped only when a newline followed it: "boom\r\nmore" gives
  // "boom", but "boom\r" stays as it is.
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

std::optional<Span> server_status(const model::AppState& state, const Masking& masking,
                                  const store::Tab& tab, const store::Server& server) {
  // The order sets precedence: a running job first, then an unrecorded result, then a scan error.
  // An active server with none of these shows no status, and an inactive one shows why it is
  // locked.
  if (state.busy_servers.contains(server.id)) {
    static constexpr const char* SPINNER[] = {".", "..", "..."};
    // The tick divided by SPINNER_TICKS, modulo 3, cycles through one to three dots.
    return Span{fmt::format("{} working", SPINNER[(state.tick / model::SPINNER_TICKS) % 3]),
                palette::ATTENTION};
  }
  if (state.unrecorded_servers.contains(server.id)) {
    return Span{"✗ not recorded — rescan", palette::DANGER};
  }
  if (server.scan_error) {
    return Span{
        "✗ " + util::truncate_chars(shown_text(first_line(*server.scan_error), masking), 30),
        palette::DANGER};
  }
  if (server.active) return std::nullopt;
  // A sudo tab asks for a password only when neither the server nor the tab has one stored.
  if (tab.sudo && !server.has_sudo_password && !tab.has_sudo_password) {
    return Span{"no sudo password (p)", palette::SEPARATOR};
  }
  return Span{"locked", palette::SEPARATOR};
}

// Pending updates (with the security count), reboot and collector markers, each without the
// spaces that set it apart.
std::vector<Line> health_markers(const store::Server& server) {
  std::vector<Line> markers;
  const std::int64_t security = server.security_updates.value_or(0);
  // The security count is shown only beside a positive update count.
  if (server.updates && *server.updates >= 1) {
    Line updates{Span{fmt::format("↑{}", *server.updates),
                      security < 1 ? palette::ATTENTION : palette::DANGER}};
    if (security >= 1) updates.push_back(Span{fmt::format(" ⚠{}", security), palette::DANGER_BOLD});
    markers.push_back(std::move(updates));
  }
  if (server.reboot.value_or(false)) markers.push_back(Line{Span{"⟳reboot", palette::DANGER_BOLD}});
  // Only an explicit false flags the collector; an unknown state shows nothing.
  if (server.collector_ok.has_value() && !*server.collector_ok) {
    markers.push_back(Line{Span{"✗stats", palette::DANGER}});
  }
  return markers;
}

// What a server row can show, before it is laid out.
struct ServerPieces {
  Line lead;  // expand mark, mark-missing column, update dot
  std::string host;
  std::string ip;
  std::string own_user;  // "as {user}", empty when the server has no login user of its own
  std::string os;
  std::string updated;
  Line ping;
  std::optional<Span> status;
  bool status_is_error = false;  // a scan error, which the info pane shows in full
  std::vector<Line> markers;
};

ServerPieces server_pieces(const model::AppState& state, const Masking& masking,
                           const store::Tab& tab, const store::Server& server) {
  ServerPieces pieces;
  append(pieces.lead, server.collapsed ? "▸ " : "▾ ", palette::SECONDARY);
  append_mark_missing(pieces.lead, state, server);
  append(pieces.lead, "● ", update_dot_style(server));
  pieces.host = shown_host(server.ssh_hostname, state.incognito);
  // Cut to 16 to match the address column, which full_server_line pads to 16.
  pieces.ip = util::truncate_chars(shown_ip(server.ip, state.incognito), 16);
  if (server.has_own_user) {
    pieces.own_user = fmt::format(
        "as {}", util::truncate_chars(shown_user(server.login_user, state.incognito), 14));
  }
  pieces.os = shown_text(server.os_version.value_or(""), masking);
  pieces.updated = shown_text(server.last_update.value_or(""), masking);
  pieces.ping = ping_piece(state, server);
  pieces.status = server_status(state, masking, tab, server);
  // Repeats server_status's precedence, so it is true only when the scan error is the status
  // actually shown. The two must change together.
  pieces.status_is_error = !state.busy_servers.contains(server.id) &&
                           !state.unrecorded_servers.contains(server.id) &&
                           server.scan_error.has_value();
  pieces.markers = health_markers(server);
  return pieces;
}

std::string facts_text(const ServerPieces& pieces) {
  // With both facts present, each gets 22 columns around the separator; a single fact gets 24.
  if (!pieces.os.empty() && !pieces.updated.empty()) {
    return util::truncate_chars(pieces.os, 22) + " · " + util::truncate_chars(pieces.updated, 22);
  }
  if (!pieces.os.empty()) return util::truncate_chars(pieces.os, 24);
  if (!pieces.updated.empty()) return util::truncate_chars(pieces.updated, 24);
  return {};
}

void append_all(Line& line, const Line& more) { line.insert(line.end(), more.begin(), more.end()); }

// Every piece in its column: address and facts before the status and markers.
Line full_server_line(const ServerPieces& pieces, std::size_t host_width) {
  // The host is cut and padded to host_width and the address padded to 16, so all rows of a tab
  // line up.
  Line line = pieces.lead;
  append(line, pad_chars(util::truncate_chars(pieces.host, host_width), host_width), palette::BOLD);
  append(line, "  ");
  append(line, pad_chars(pieces.ip, 16), palette::SECONDARY);
  if (!pieces.own_user.empty()) append(line, pieces.own_user + " ", palette::OWN_USER);
  if (std::string facts = facts_text(pieces); !facts.empty()) {
    append(line, std::move(facts) + " ", palette::SECONDARY);
  }
  if (!pieces.ping.empty()) {
    append_all(line, pieces.ping);
    append(line, " ");
  }
  if (pieces.status) line.push_back(*pieces.status);
  for (const Line& marker : pieces.markers) {
    append(line, "  ");
    append_all(line, marker);
  }
  return line;
}

// Columns of the line without its trailing blanks.
int drawn_width(const Line& line) {
  // Walks back over spans that are all spaces, then trims the trailing spaces of the last span
  // that has text. For example, a line ending in "ok " then "  " loses 3 columns. A spaces-only
  // gap at the end therefore does not make a full line count as too wide.
  int width = line_width(line);
  for (auto span = line.rbegin(); span != line.rend(); ++span) {
    const std::size_t kept = span->text.find_last_not_of(' ');
    width -= static_cast<int>(span->text.size() - (kept == std::string::npos ? 0 : kept + 1));
    if (kept != std::string::npos) break;
  }
  return width;
}

std::string fit_columns(const std::string& text, int columns) {
  if (columns <= 0) return {};
  if (static_cast<int>(util::text_columns(text)) <= columns) return text;
  // One column is kept for the ellipsis: a 20-column status fitted to 12 keeps 11 columns plus
  // "…".
  return util::take_columns(text, static_cast<std::size_t>(columns - 1)) + "…";
}

// Room a narrow row keeps for a status beside the host name: a whole "no sudo password (p)".
constexpr int STATUS_ROOM = 20;
// A scan error is shortened down to this many columns before a marker is left out.
constexpr int LEAST_ERROR_COLUMNS = 12;
constexpr int PIECE_GAP = 2;
// Room left after the host name in a narrow row, so that a status still fits beside it.
constexpr int NARROW_ROOM_AFTER_HOST = PIECE_GAP + STATUS_ROOM;

// A row too wide for its box keeps what matters first: the name, the status, the markers, the
// ping time, and only then address, login user, OS and date, each left out whole when it does
// not fit.
Line narrow_server_line(const ServerPieces& pieces, std::size_t host_width, int width) {
  Line line = pieces.lead;
  const int lead = line_width(line);
  // The host gets the width left after the lead and the 22 columns reserved beside it, held
  // between 12 and the tab's host width. Width 60, lead 6 and host width 20 give 20; width 30
  // gives 2, which is raised to 12.
  const auto host_columns = static_cast<std::size_t>(
      std::clamp(width - lead - NARROW_ROOM_AFTER_HOST, static_cast<int>(MIN_HOST_WIDTH),
                 static_cast<int>(std::max(host_width, MIN_HOST_WIDTH))));
  // The host column gives up its padding before the status is shortened or a marker left out.
  int wanted = 0;
  int least_status = 0;  // columns the status keeps when markers need the room
  if (pieces.status) {
    const int status_columns = static_cast<int>(util::text_columns(pieces.status->text));
    least_status =
        pieces.status_is_error ? std::min(status_columns, LEAST_ERROR_COLUMNS) : status_columns;
    wanted += PIECE_GAP + status_columns;
  }
  // wanted sums the status, markers and ping, each with its gap.
  for (const Line& marker : pieces.markers) wanted += PIECE_GAP + line_width(marker);
  if (!pieces.ping.empty()) wanted += PIECE_GAP + line_width(pieces.ping);
  const std::string host = util::truncate_chars(pieces.host, host_columns);
  // Padding is kept only while it leaves wanted columns free, and the host text itself is never
  // cut here. Width 60, lead 6 and wanted 30 leave 24, so a 20-column host keeps all its padding.
  const std::size_t padded = std::max(
      util::text_columns(host),
      std::min(host_columns, static_cast<std::size_t>(std::max(0, width - lead - wanted))));
  append(line, pad_chars(host, padded), palette::BOLD);
  int room = width - line_width(line);
  // Adds the piece after its gap when it fits whole.
  auto add = [&](const Line& piece) {
    const int needed = line_width(piece) + PIECE_GAP;
    // An empty piece would add only its gap, so it is skipped. A piece that does not fit whole is
    // left out, but later, smaller pieces may still be added.
    if (needed == PIECE_GAP || needed > room) return;
    append(line, std::string(PIECE_GAP, ' '));
    append_all(line, piece);
    room -= needed;
  };
  if (pieces.status) {
    int markers = 0;
    for (const Line& marker : pieces.markers) markers += line_width(marker) + PIECE_GAP;
    // The status gets what the markers leave, at least least_status, and never more than the room
    // after its gap. Example: room 20, markers needing 10 and a 30-column error give max(8, 12) =
    // 12, so the error is cut to 12 and the markers may not fit. A non-error status shrinks only
    // when the room itself is smaller. A kept value of 0 or less gives empty text, which add
    // skips.
    const int kept = std::min(room - PIECE_GAP, std::max(room - PIECE_GAP - markers, least_status));
    add(Line{Span{fit_columns(pieces.status->text, kept), pieces.status->style}});
  }
  for (const Line& marker : pieces.markers) add(marker);
  add(pieces.ping);
  if (!pieces.ip.empty()) add(Line{Span{pieces.ip, palette::SECONDARY}});
  if (!pieces.own_user.empty()) add(Line{Span{pieces.own_user, palette::OWN_USER}});
  const std::string os = util::truncate_chars(pieces.os, 22);
  const std::string updated = util::truncate_chars(pieces.updated, 22);
  // OS and date share one piece only when both fit whole; otherwise each is tried alone.
  if (!os.empty() && !updated.empty() &&
      static_cast<int>(util::text_columns(os + " · " + updated)) + PIECE_GAP <= room) {
    add(Line{Span{os + " · " + updated, palette::SECONDARY}});
  } else {
    if (!os.empty()) add(Line{Span{os, palette::SECONDARY}});
    if (!updated.empty()) add(Line{Span{updated, palette::SECONDARY}});
  }
  return line;
}

Line server_line(const model::AppState& state, const Masking& masking, const store::Tab& tab,
                 const store::Server& server, std::size_t host_width, int width) {
  const ServerPieces pieces = server_pieces(state, masking, tab, server);
  // The column layout is used whenever it fits; the narrow layout applies only to rows wider than
  // the box.
  Line line = full_server_line(pieces, host_width);
  if (drawn_width(line) <= width) return line;
  return narrow_server_line(pieces, host_width, width);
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
    // A group change adds one column: groups a, a, b give offsets 0, 4, 9.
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
  // An out-of-range active key shows from the first key.
  if (state.active_key >= state.keyring.size()) return 0;
  const std::vector<int> offsets = key_cell_offsets(state.keyring);
  const int room = inner_width - ACCOUNT_LEAD_COLUMNS;
  const int active_end = offsets[state.active_key] + KEY_CELL_COLUMNS;
  if (active_end <= room) return 0;
  // Picks the earliest key from which the active cell is shown whole. Example: with offsets 0, 4,
  // 9, 13, room 10 and active key 3 ending at 16, 16 - 4 = 12 is too wide but 16 - 9 = 7 fits, so
  // key 2 comes first. When no earlier key works, the active key comes first.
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
    // Example: three unknown keys give "  !3", 4 columns wide, so the name is cut to min(12, 13) =
    // 12 and the whole is padded to 18.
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
    // Group gaps are counted from first_key, matching the offset differences that first_key_shown
    // used.
    if (i > first_key && group != previous_group) append(line, " ");
    previous_group = std::move(group);
    const bool held = has_key(user, key);
    // An unreadable key file overrides held or not held. The active key's column gets its
    // background on every account row.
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
                             std::size_t first_key, int width) {
  // After the rows change, stale indexes give no line, and draw_matrix leaves that row undrawn.
  if (row.server >= tab.servers.size()) return std::nullopt;
  const store::Server& server = tab.servers[row.server];
  if (row.kind == model::RowKind::Server)
    return server_line(state, masking, tab, server, host_width, width);
  if (row.user >= server.users.size()) return std::nullopt;
  const store::User& user = server.users[row.user];
  const auto unreadable = state.unreadable_accounts.find(server.id);
  // The account counts as unknown when the last scan recorded its name as unreadable on this
  // server.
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
  // The view is derived from the cursor alone each frame: 10 visible rows with the cursor at row
  // 14 start at row 5, putting the cursor on the bottom row.
  const std::size_t first = has_cursor && state.cursor >= visible ? state.cursor - visible + 1 : 0;
  const auto host_width = static_cast<std::size_t>(host_column_width(state));
  const Color cursor_bg = state.keys_focus ? palette::CURSOR_ROW_DIMMED : palette::CURSOR_ROW;
  // Computed once per frame, so every account row shows the same key columns.
  const std::size_t first_key = first_key_shown(state, inner.width);
  for (std::size_t i = 0; i < visible && first + i < state.rows.size(); ++i) {
    const std::size_t index = first + i;
    const std::optional<Line> line =
        row_line(state, masking, *tab, state.rows[index], host_width, first_key, inner.width);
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
    // Masked names all share one width from two-digit padding, so measuring a single mask is
    // enough.
    widest = util::text_columns(mask_host(""));  // every masked name has the same width
  } else if (tab != nullptr) {
    for (const store::Server& server : tab->servers) {
      widest = std::max(widest, util::text_columns(server.ssh_hostname));
    }
  }
  // Held between 12 and 40; a tab with no servers gets 12.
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
    // Shows matching/total only when some servers do not match.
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
  // The unlocked state is checked first, so LOCKED shows only for a master password that is set
  // and not yet unlocked.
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
  // The active key's fingerprint, last: as much as one row holds (the keys panel shows it
  // whole).
  const store::KeyringKey* key = state.active_keyring_key();
  constexpr int KEY_LABEL_COLUMNS = 4;
  // "Key " is 4 columns wide; the fingerprint takes the rest of one row.
  if (key != nullptr && !key->fingerprint.empty() && inner.width > KEY_LABEL_COLUMNS) {
    lines.push_back(labelled(
        "Key ", util::truncate_chars(key->fingerprint,
                                     static_cast<std::size_t>(inner.width - KEY_LABEL_COLUMNS))));
  }
  draw_paragraph(buf, inner, lines);
}

void draw_main_view(Buffer& buf, const Rect& area, const model::AppState& state,
                    const Masking& masking) {
  if (area.is_empty()) return;
  // The right column takes 38 columns only when at least 30 remain for the matrix. Otherwise it
  // gets what the matrix leaves: width 50 gives 20, and width 25 gives 0, so only the matrix is
  // drawn.
  const int right_width = area.width >= MATRIX_MIN_WIDTH + RIGHT_COLUMN_WIDTH
                              ? RIGHT_COLUMN_WIDTH
                              : std::max(0, area.width - MATRIX_MIN_WIDTH);
  const Rect matrix{area.x, area.y, area.width - right_width, area.height};
  draw_matrix(buf, matrix, state, masking);
  if (right_width == 0) return;
  // Heights work the same way: the status box gets 7 rows when 3 remain for the keys panel, else
  // the height minus 3. A height of 8 gives status 5 and keys 3.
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
