/*
 * Draws the modal prompt box for the open mode and decides its size. draw_prompt asks prompt_rect
 * for the box, clears it, frames it with prompt_title, then draws one body by prompt kind: stars
 * for a password, a sideways-scrolling text input under optional explanatory text, or a yes-or-no
 * question. prompt_rect and the body drawers must agree on layout: both take the text from
 * confirm_text through shown_confirm_text and wrap it at the box width less two, so a box grown to
 * fit its text shows all of it. Masking decides which names are hidden in incognito mode.
 */
#include "ui/dialogs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "model/prompts.hpp"
#include "textarea/text_input.hpp"
#include "ui/palette.hpp"
#include "ui/screen_common.hpp"
#include "ui/widgets.hpp"
#include "util/columns.hpp"
#include "util/utf8.hpp"

namespace tarnwick::ui {
namespace {

using model::Mode;

// For an operation on every server, names the count, e.g. "all 3 server(s)"; otherwise it names
// the single server.
std::string target_text(const model::PendingAccountOp& op) {
  return op.all ? fmt::format("all {} server(s)", op.count) : std::string("this server");
}

// Input prompts whose box grows taller, and wider for its title, to fit the explanatory text above
// the input.
bool grows_with_text(Mode mode) {
  return mode == Mode::DeleteAccount || mode == Mode::RebootAll || mode == Mode::ConfirmReplace ||
         mode == Mode::ClearUnopenable || mode == Mode::RevokeKey;
}

// Rounds up: ceil_div(130, 60) is 3. b must not be zero; every caller passes at least 1.
std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// The one server an open confirmation acts on, as captured when it opened.
const model::TargetServer* single_target(const model::AppState& state) {
  // A target with zero servers or several servers gives nullptr, so the one-server questions then
  // have no text.
  if (!state.confirm_target() || state.confirm_target()->servers.size() != 1) return nullptr;
  return &state.confirm_target()->servers.front();
}

// The host name and address, each masked in incognito mode, as "host (address)".
std::string named(const model::TargetServer& server, bool incognito) {
  return fmt::format("{} ({})", shown_host(server.ssh_hostname, incognito),
                     shown_ip(server.ip, incognito));
}

// The explanatory text as drawn: control characters of names from outside replaced, and in
// incognito mode every name of the fleet masked.
std::optional<std::string> shown_confirm_text(const model::AppState& state, Mode mode,
                                              const Masking& masking) {
  std::optional<std::string> text = confirm_text(state, mode);
  // Masking is applied only here; confirm_text itself leaves names as stored.
  if (text) *text = shown_text(*text, masking);
  return text;
}

void draw_masked(Buffer& buf, const Rect& inner, const model::AppState& state) {
  if (inner.is_empty()) return;
  // Stars count the typed characters, not bytes. Example: an inner width of 10 and 25 typed
  // characters show 9 stars, which puts the cursor in column 9, the last one inside the box.
  const std::size_t stars = state.secret_input.size_chars();
  // The cursor after the stars stays inside the box: a long password shows its last stars.
  const int shown = static_cast<int>(
      std::min<std::size_t>(stars, static_cast<std::size_t>(std::max(inner.width - 1, 0))));
  for (int i = 0; i < shown; ++i) buf.set_char(inner.x + i, inner.y, U'*', palette::PLAIN);
  buf.set_cursor(inner.x + shown, inner.y);
}

void draw_text_body(Buffer& buf, const Rect& box, const Rect& inner, const model::AppState& state,
                    Mode mode, const Masking& masking) {
  // Without explanatory text the input starts at the top of the box.
  int input_top = inner.y;
  if (const std::optional<std::string> text = shown_confirm_text(state, mode, masking)) {
    const auto w = static_cast<std::size_t>(std::max(box.width - 2, 1));
    // The rows the text needs when wrapped at the box width, capped one below the inner height so
    // a row stays free. Example: 130 columns at width 60 need 3 rows; with 5 inner rows the text
    // takes 3, a blank row follows, and the input gets the last row.
    const int band =
        inner.height == 0
            ? 0
            : static_cast<int>(std::min<std::size_t>(ceil_div(util::text_columns(*text), w),
                                                     static_cast<std::size_t>(inner.height - 1)));
    draw_paragraph(buf, Rect{inner.x, inner.y, inner.width, band},
                   {Line{Span{*text, palette::PLAIN}}});
    // The +1 leaves an empty row between text and input, which prompt_rect counts when it grows
    // the box.
    input_top = inner.y + band + 1;
  }
  const Rect input{inner.x, input_top, inner.width, std::max(0, inner.bottom() - input_top)};
  const auto& lines = state.input.lines();
  // A line of megabytes (a stored comment) is measured only as far as a row can show it: a
  // cell takes one code point, or a few with their marks.
  const auto shown_chars = [](int columns) { return static_cast<std::size_t>(columns) * 4; };
  // A pre-filled or typed value may name the fleet (a key or login user being renamed).
  // A pasted tab or other control character is drawn as a space, not as a stranger's glyph.
  const auto shown_line = [&](std::u32string_view line) {
    std::u32string plain(line);
    for (char32_t& c : plain) {
      // Control characters and DEL become spaces before masking, so each line is measured and
      // drawn from the same text.
      if (c < 0x20 || c == 0x7F) c = U' ';
    }
    const std::string text = util::encode_utf8(plain);
    return masking.incognito() ? shown_text(text, masking) : text;
  };
  const auto columns_of = [&](std::u32string_view text) {
    return util::text_columns(shown_line(text));
  };
  // Every line scrolls sideways with the cursor's, which stays inside the box.
  const std::u32string_view cursor_line =
      state.input.row() < lines.size() ? std::u32string_view(lines[state.input.row()])
                                       : std::u32string_view();
  // A column past the end of the line is clamped, and a row out of range gives an empty cursor
  // line.
  const std::size_t col = std::min(state.input.col(), cursor_line.size());
  const auto width = static_cast<std::size_t>(std::max(input.width, 1));
  // first is the first code point shown on every row; textarea::first_shown picks it from the
  // column alone.
  std::size_t first = textarea::first_shown(col, width);
  // Wide characters take two columns: the row shows fewer of them.
  while (first < col && columns_of(cursor_line.substr(first, col - first)) >= width) ++first;
  // Lines are shown from the top with no vertical scrolling, only as many as the input has rows; a
  // line no longer than first stays blank.
  for (std::size_t i = 0; i < lines.size() && i < static_cast<std::size_t>(input.height); ++i) {
    const std::u32string_view line(lines[i]);
    if (first >= line.size()) continue;
    // Only shown_chars(width) code points are converted, and set_string clips the result to the
    // input width.
    buf.set_string(input.x, input.y + static_cast<int>(i),
                   shown_line(line.substr(first, shown_chars(input.width))),
                   palette::PLAIN, input.width);
  }
  // With no inner area there is nowhere to place the cursor.
  if (inner.is_empty()) return;
  const auto clamp_to_screen = [](std::size_t v, int limit) {
    return static_cast<int>(std::min<std::size_t>(v, static_cast<std::size_t>(limit)));
  };
  // The cursor stands after the columns of what precedes it on its line.
  const std::size_t column = columns_of(cursor_line.substr(first, col - first));
  // The cursor column is the measured width of what precedes it, which the loop above kept below
  // the row width; clamp_to_screen caps both coordinates at the buffer's size.
  buf.set_cursor(inner.x + clamp_to_screen(column, buf.width()),
                 input.y + clamp_to_screen(state.input.row(), buf.height()));
}

// What a yes-or-no box says: its text, an empty line and the answer line.
std::vector<Line> confirm_body(const model::AppState& state, Mode mode, const Masking& masking) {
  std::vector<Line> lines;
  if (const std::optional<std::string> text = shown_confirm_text(state, mode, masking)) {
    lines.push_back(Line{Span{*text, palette::PLAIN}});
    // The empty line separates the question from the answer line; prompt_rect wraps this same body
    // to size the box.
    lines.emplace_back();
  }
  lines.push_back(Line{Span{"Press y to confirm, any other key to cancel.", palette::SECONDARY}});
  return lines;
}

void draw_confirm_body(Buffer& buf, const Rect& inner, const model::AppState& state, Mode mode,
                       const Masking& masking) {
  draw_paragraph(buf, inner, confirm_body(state, mode, masking));
}

// The box at least as wide as its title and borders, as far as the area allows, still centred.
Rect widened_for_title(Rect box, const Rect& area, const std::string& title) {
  // Four more than the title: two border cells plus the spaces draw_prompt puts around the title.
  // Example: a 30-column title needs 34, and an area narrower than that gives its full width.
  const int needed = static_cast<int>(util::text_columns(title)) + 4;
  if (box.width >= needed) return box;
  box.width = std::min(needed, area.width);
  // Re-centred in the area after widening, matching how centered_rect placed it.
  box.x = area.x + (area.width - box.width) / 2;
  return box;
}

// The box with `needed` rows, as far as the area allows, growing up by half of what it gains.
Rect grown(Rect box, const Rect& area, std::size_t needed) {
  const auto h = static_cast<std::size_t>(std::max(box.height, 0));
  if (h >= needed) return box;
  // Growth is limited to the rows the area has beyond the box. Example: a box of 5 rows needing 9,
  // with room to spare, gains 4 rows and moves up 2.
  const int extra = static_cast<int>(
      std::min(needed - h, static_cast<std::size_t>(std::max(area.height - box.height, 0))));
  // Moving up stops at the area's top; the box then grows only downward.
  box.y = std::max(area.y, box.y - extra / 2);
  box.height += extra;
  return box;
}

// A long list is cut: the rest are counted.
std::string unopenable_text(const std::vector<std::string>& names) {
  // Example: eight names give "a, b, c, d, e, f and 2 more"; three give "a, b and c".
  constexpr std::size_t NAMED = 6;
  const std::size_t shown = std::min(names.size(), NAMED);
  std::string list;
  for (std::size_t i = 0; i < shown; ++i) {
    // " and " joins the last two names only when the whole list is shown; otherwise the count
    // closes the list.
    if (i > 0) list += (i + 1 == shown && shown == names.size()) ? " and " : ", ";
    list += names[i];
  }
  if (shown < names.size()) list += fmt::format(" and {} more", names.size() - shown);
  // One name takes the singular wording; any other count, including none, takes the plural.
  if (names.size() == 1) {
    return fmt::format(
        "The sudo password of {} cannot be opened with this master password. Clear it? It then "
        "counts as not set, and p sets it again.",
        list);
  }
  return fmt::format(
      "The sudo passwords of {} cannot be opened with this master password. Clear them? They "
      "then count as not set, and p sets them again.",
      list);
}

}  // namespace

std::string prompt_title(const model::AppState& state, Mode mode, const Masking& masking) {
  // The account prompts name their target while an account question is open.
  if (const model::PendingAccountOp* op = state.account_target()) {
    if (mode == Mode::GroupChange) {
      return fmt::format("Group for {} on {} — name=add, -name=remove",
                         shown_text(op->account, masking), target_text(*op));
    }
    if (mode == Mode::NewAccount) {
      return fmt::format("New account on {} — created with the active key", target_text(*op));
    }
    if (mode == Mode::DeleteAccount)
      return fmt::format("Delete {}", shown_text(op->account, masking));
  }
  if (const model::ConfirmTarget* target = state.confirm_target();
      target != nullptr && mode == Mode::DeleteTab) {
    // n counts the servers captured when the question opened; "server" gets an s unless n is 1.
    const std::size_t n = target->servers.size();
    return fmt::format("Delete tab '{}' and its {} server{}? (y/n)", target->tab_name, n,
                       n == 1 ? "" : "s");
  }
  if (mode == Mode::ConfirmQuit) {
    // Singular wording only for exactly one running change, plural otherwise, zero included.
    return state.key_changes_running == 1
               ? "1 key change still running — quit anyway? y/n"
               : fmt::format("{} key changes still running — quit anyway? y/n",
                             state.key_changes_running);
  }
  // Every other mode, and the account or tab modes without their target, use the fixed title from
  // the prompt spec.
  return std::string(model::prompt_spec(mode).title);
}

std::optional<std::string> confirm_text(const model::AppState& state, Mode mode) {
  // Each case returns nullopt when the state holding its subject is absent.
  switch (mode) {
    case Mode::DeleteAccount:
      if (!state.account_target()) return std::nullopt;
      return fmt::format(
          "Delete {} and its home directory on {}. Type the account name to confirm.",
          state.account_target()->account, target_text(*state.account_target()));
    case Mode::RebootOne: {
      const model::TargetServer* server = single_target(state);
      if (server == nullptr) return std::nullopt;
      std::string text = fmt::format("Reboot {} now?", named(*server, state.incognito));
      if (server->reboot_required) text += " It is flagged reboot-required.";
      return text;
    }
    case Mode::DeleteServer: {
      const model::TargetServer* server = single_target(state);
      if (server == nullptr) return std::nullopt;
      return fmt::format("Delete {}?", named(*server, state.incognito));
    }
    case Mode::RebootAll: {
      if (!state.confirm_target()) return std::nullopt;
      const std::vector<model::TargetServer>& servers = state.confirm_target()->servers;
      // Counts the captured servers that are flagged reboot-required.
      const auto flagged = std::count_if(servers.begin(), servers.end(),
                                         [](const auto& server) { return server.reboot_required; });
      return fmt::format(
          "Reboot {} active server(s) in \"{}\" — {} flagged{:22}reboot-required. Type the tab "
          "name to confirm.",
          servers.size(), state.confirm_target()->tab_name, flagged, "");
    }
    case Mode::FillDown:
      if (!state.fill_plan()) return std::nullopt;
      return state.fill_plan()->question;
    case Mode::DeployCollector:
      if (!state.confirm_target()) return std::nullopt;
      return fmt::format("Install/refresh the daily collector on {} active server(s) in this tab?",
                         state.confirm_target()->servers.size());
    case Mode::ClearSpool:
      if (!state.confirm_target()) return std::nullopt;
      return fmt::format(
          "Clear the server-side history spool on {} active server(s)? tarnwick keeps its own "
          "archive, so nothing is lost.",
          state.confirm_target()->servers.size());
    case Mode::ConfirmReplace: {
      if (!state.restore_question()) return std::nullopt;
      std::size_t servers = 0;
      // Servers are summed over all current tabs so they can be set against the file's counts.
      for (const store::Tab& tab : state.tabs) servers += tab.servers.size();
      const model::RestoreQuestion& file = *state.restore_question();
      return fmt::format(
          "Replace everything here ({} tab(s), {} server(s), master password included) with {} "
          "({} tab(s), {} server(s), exported {})?",
          state.tabs.size(), servers, file.path, file.tabs, file.servers, file.exported_at);
    }
    case Mode::ClearUnopenable:
      if (!state.unopenable_question()) return std::nullopt;
      return unopenable_text(state.unopenable_question()->names);
    case Mode::RevokeKey:
      if (!state.revoke_question()) return std::nullopt;
      return state.revoke_question()->question;
    // These modes have no explanatory text and fall through to nullopt.
    case Mode::Unlock:
    case Mode::NewMaster:
    case Mode::RepeatMaster:
    case Mode::ServerSudo:
    case Mode::TabSudo:
    case Mode::TabUser:
    case Mode::ServerUser:
    case Mode::NewTab:
    case Mode::RenameTab:
    case Mode::PasteHosts:
    case Mode::PasteKeys:
    case Mode::NameKey:
    case Mode::RenameKey:
    case Mode::GroupChange:
    case Mode::ServerComment:
    case Mode::NewAccount:
    case Mode::DeleteTab:
    case Mode::ExportPath:
    case Mode::RestorePath:
    case Mode::Help:
    case Mode::ConfirmQuit:
      break;
  }
  return std::nullopt;
}

Rect prompt_rect(const model::AppState& state, Mode mode, const Rect& area,
                 const Masking& masking) {
  // Paste prompts get a 70 by 60 per cent box for many lines; every other prompt starts at 60 by
  // 20 per cent.
  const bool large = mode == Mode::PasteHosts || mode == Mode::PasteKeys;
  Rect box = large ? centered_rect(70, 60, area) : centered_rect(60, 20, area);
  const bool yes_or_no = model::prompt_kind(mode) == model::PromptKind::Confirm;
  // Plain input prompts keep the centred box as it is.
  if (!yes_or_no && !grows_with_text(mode)) return box;
  // A question is answered from its title or its last line: neither may be cut.
  box = widened_for_title(box, area, prompt_title(state, mode, masking));
  if (yes_or_no) {
    const int width = std::max(box.width - 2, 1);
    // The rows of the wrapped body plus the two borders, wrapped at the box width less its two
    // border cells.
    return grown(box, area, wrap_lines(confirm_body(state, mode, masking), width).size() + 2);
  }
  const std::optional<std::string> text = shown_confirm_text(state, mode, masking);
  if (!text) return box;
  const auto w = static_cast<std::size_t>(std::max(box.width - 2, 1));
  // Text rows plus four: two borders, the blank row and the one input row that draw_text_body lays
  // out.
  return grown(box, area, ceil_div(util::text_columns(*text), w) + 4);
}

void draw_prompt(Buffer& buf, const model::AppState& state, const Masking& masking) {
  // Help is drawn by draw_help, so with help or no mode open nothing is drawn here.
  if (!state.mode || *state.mode == Mode::Help) return;
  const Mode mode = *state.mode;
  // Hidden first, so only the bodies that call set_cursor (password and text input) leave a
  // visible cursor.
  buf.hide_cursor();
  const Rect box = prompt_rect(state, mode, buf.area(), masking);
  // Clearing erases whatever lies under the box before its border and body are drawn.
  buf.clear(box);
  const Rect inner =
      draw_box(buf, box, palette::ACCENT, fmt::format(" {} ", prompt_title(state, mode, masking)),
               palette::PLAIN);
  switch (model::prompt_kind(mode)) {
    case model::PromptKind::Password:
      draw_masked(buf, inner, state);
      break;
    case model::PromptKind::Text:
    case model::PromptKind::Paste:
      draw_text_body(buf, box, inner, state, mode, masking);
      break;
    case model::PromptKind::Confirm:
      draw_confirm_body(buf, inner, state, mode, masking);
      break;
    case model::PromptKind::Help:
      break;
  }
}

}  // namespace tarnwick::ui
