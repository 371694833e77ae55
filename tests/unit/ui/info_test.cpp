/*
 * Tests the server-info popup and the account-key list popup drawn over the screen. Each test puts
 * a model::ServerInfo, KeyView or KeyAdoption into state().question, sometimes sets incognito or
 * an input mode, and renders a 100 x 40 screen through the ScreenTest fixture. It then reads text
 * and styles from the cells of the rectangle the popup is expected to occupy. text_between and
 * inside turn buffer cells into trimmed strings, so whole rows compare as lines.
 */
#include "ui/info.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.hpp"
#include "ui/masking.hpp"
#include "ui/palette.hpp"
#include "ui/screen_common.hpp"

namespace tarnwick::ui {
namespace {

using testing::fg;
using testing::find_in_row;
using testing::find_row;
using testing::row_text;
using testing::style_at;
using testing::style_of;

// The screen size every test renders at; info_box and keys_box are computed against it, so
// changing it moves every expected cell.
constexpr int WIDTH = 100;
constexpr int HEIGHT = 40;

// The text of row y between columns x0 and x1, trailing blanks removed.
std::string text_between(const Buffer& buf, int y, int x0, int x1) {
  // Concatenates one symbol per cell, so x1 - x0 cells give one piece each, whatever its byte
  // length.
  std::string text;
  for (int x = x0; x < x1; ++x) text += buf.cell(x, y)->symbol();
  // On an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole text
  // is erased and the result is empty rather than a row of spaces.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The rows of the inside of a box, as text.
std::vector<std::string> inside(const Buffer& buf, const Rect& box) {
  // Skips the border on all four sides: rows y + 1 up to bottom() - 2 and columns x + 1 up to
  // right() - 2. A box under three rows high gives an empty vector.
  std::vector<std::string> rows;
  for (int y = box.y + 1; y < box.bottom() - 1; ++y) {
    rows.push_back(text_between(buf, y, box.x + 1, box.right() - 1));
  }
  return rows;
}

// Each test starts from one tab holding one server that matches the identity in never_scanned,
// loaded into the fixture's state.
class InfoPopups : public testing::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // The server exists in the store before load() so the loaded state has a tab and row for the
    // popup to sit over.
    const auto t = tab("prod");
    server(t, "web1", "10.0.0.1");
    load();
  }

  // Only the identity and placeholder system fields are filled. Updates, security updates, scan
  // error, collector and history are left at their defaults, and each such field must show its
  // "not checked" fallback.
  static model::ServerInfo never_scanned() {
    model::ServerInfo info;
    info.server_id = 1;
    info.ssh_hostname = "web1.example.com";
    info.ip = "10.0.0.1";
    info.os = "unknown";
    info.kernel = "?";
    info.arch = "?";
    return info;
  }

  // The rectangles the tests read from. They pass only if the popups are drawn at exactly these
  // rectangles on the full screen.
  Rect info_box() const { return centered_rect(60, 66, Rect{0, 0, WIDTH, HEIGHT}); }
  Rect keys_box() const { return centered_rect(72, 70, Rect{0, 0, WIDTH, HEIGHT}); }
};

TEST_F(InfoPopups, ANeverScannedServerShowsEveryFallback) {
  // Assigning the ServerInfo to question is what opens the info popup; no mode change is needed.
  state().question = never_scanned();
  const Buffer buf = render(WIDTH, HEIGHT);
  const Rect box = info_box();
  EXPECT_EQ(text_between(buf, box.y, box.x, box.right()),
            "┌ Server · web1.example.com — e comment · u updates · Esc ─┐");
  EXPECT_EQ(style_at(buf, box.x, box.y), fg(Named::Cyan));
  // The first 12 inner rows are the fixed layout: five facts, updates, date, stats, history, a
  // blank separator, then the comment label and its text.
  const std::vector<std::string> rows = inside(buf, box);
  const std::vector<std::string> expected{
      "Host     web1.example.com",
      "IP       10.0.0.1",
      "OS       unknown",
      "Kernel   ?",
      "Arch     ?",
      "Updates  not checked (u)",
      "Updated  —",
      "Stats    not checked (full scan)",
      "History  no samples yet",
      "",
      "Comment (e to edit):",
      "(none)",
  };
  // Checked first because slicing with begin() + 12 on a shorter vector would be undefined; the
  // ASSERT stops the test instead.
  ASSERT_GE(rows.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 12), expected);
  // Fallback values and their labels are dimmed together, while a real value such as the host
  // keeps the default style.
  const int updates = find_row(buf, "not checked (u)");
  EXPECT_EQ(style_of(buf, updates, "Updates"), fg(Named::DarkGray));
  EXPECT_EQ(style_of(buf, updates, "not checked (u)"), fg(Named::DarkGray));
  EXPECT_EQ(style_of(buf, find_row(buf, "(none)"), "(none)"), fg(Named::DarkGray));
  EXPECT_EQ(style_of(buf, find_row(buf, "Host     web1"), "web1"), Style{});
}

TEST_F(InfoPopups, FactsUpdatesCollectorAndHistory) {
  struct Case {
    std::optional<std::int64_t> updates;
    std::optional<std::int64_t> security;
    std::string text;
    Style style;
  };
  // Without a security count, the row reads the same as with a count of 0: yellow with no security
  // note. Any security count above 0 turns it red and names the count.
  const std::vector<Case> cases{
      {0, 0, "up to date", fg(Named::Green)},
      {3, std::nullopt, "3 available", fg(Named::Yellow)},
      {3, 0, "3 available", fg(Named::Yellow)},
      {5, 2, "5 available (2 security)", fg(Named::Red)},
  };
  // Each case starts again from never_scanned, so only the two update fields differ between
  // renders.
  for (const Case& c : cases) {
    model::ServerInfo info = never_scanned();
    info.updates = c.updates;
    info.security_updates = c.security;
    state().question = info;
    const Buffer buf = render(WIDTH, HEIGHT);
    // Matching the label and value as one string checks the two-space gap after "Updates" as well
    // as the text.
    const int y = find_row(buf, "Updates  " + c.text);
    ASSERT_GE(y, 0) << c.text;
    EXPECT_EQ(style_of(buf, y, c.text), c.style) << c.text;
  }

  // One render with every optional fact set, to check the rows that appear only when their data
  // exists.
  model::ServerInfo info = never_scanned();
  info.os = "Debian GNU/Linux 12";
  info.reboot = true;
  info.updated = "2026-03-01";
  info.collector = true;
  // Of 30 sampled days, 4 carry security debt, so the history row must read 30 - 4 = 26 clean.
  info.days = 30;
  info.debt_days = 4;
  info.comment = "front door";
  state().question = info;
  Buffer buf = render(WIDTH, HEIGHT);
  const int reboot = find_row(buf, "Reboot   required");
  ASSERT_GE(reboot, 0);
  EXPECT_EQ(style_of(buf, reboot, "required"), palette::DANGER_BOLD);
  // The reboot row appears only when reboot is true and is inserted directly under the
  // architecture row.
  EXPECT_EQ(find_row(buf, "Arch     ?") + 1, reboot);  // after Arch, before Updates
  EXPECT_GE(find_row(buf, "OS       Debian GNU/Linux 12"), 0);
  EXPECT_GE(find_row(buf, "Updated  2026-03-01"), 0);
  EXPECT_EQ(style_of(buf, find_row(buf, "Stats    installed"), "installed"), fg(Named::Green));
  EXPECT_GE(find_row(buf, "History  30 days · 26 clean · 4 with security debt"), 0);
  EXPECT_EQ(style_of(buf, find_row(buf, "front door"), "front door"), Style{});

  // Turning the collector flag off must replace "installed" with a warning that points to the
  // setting that installs it.
  info.collector = false;
  state().question = info;
  buf = render(WIDTH, HEIGHT);
  EXPECT_EQ(style_of(buf, find_row(buf, "missing (Settings → c)"), "missing"),
            palette::DANGER_BOLD);
}

TEST_F(InfoPopups, ScanErrorLinesAreShownInFullWithoutCarriageReturns) {
  model::ServerInfo info = never_scanned();
  // CR LF line ends, a lone trailing CR and an escape byte in one text, to check how each line is
  // cleaned before drawing.
  info.scan_error =
      "ssh: connect to host 10.0.0.1 port 22: Connection refused\r\nsecond line\r\n"
      "third \x1b[31mline\r";
  state().question = info;
  const Buffer buf = render(WIDTH, HEIGHT);
  const int label = find_row(buf, "Last scan error:");
  ASSERT_GE(label, 0);
  // Two rows after History: the blank separator row comes first, then the label.
  EXPECT_EQ(find_row(buf, "History  no samples yet") + 2, label);  // after an empty line
  EXPECT_EQ(style_of(buf, label, "Last scan error:"), fg(Named::DarkGray));
  const Rect box = info_box();
  EXPECT_EQ(text_between(buf, label + 1, box.x + 1, box.right() - 1),
            "ssh: connect to host 10.0.0.1 port 22: Connection refused");
  EXPECT_EQ(text_between(buf, label + 2, box.x + 1, box.right() - 1), "second line");
  // The escape byte is drawn as U+FFFD while the characters after it stay literal, so no terminal
  // sequence reaches the screen.
  EXPECT_EQ(text_between(buf, label + 3, box.x + 1, box.right() - 1), "third \uFFFD[31mline");
  // Every error line, not just the first, starts in red at the first inner column.
  for (int y = label + 1; y <= label + 3; ++y) {
    EXPECT_EQ(style_at(buf, box.x + 1, y), fg(Named::Red)) << y;
  }
  // A blank row separates the error block from the comment label that follows it.
  EXPECT_EQ(text_between(buf, label + 4, box.x + 1, box.right() - 1), "");
  EXPECT_EQ(text_between(buf, label + 5, box.x + 1, box.right() - 1), "Comment (e to edit):");
}

// Texts of megabytes (a comment, a scan error) are cut before they are laid out; what the box
// shows is their beginning, as it would be without the cut.
TEST_F(InfoPopups, TenMegabyteTextsShowTheirBeginning) {
  // 10 << 20 bytes, which is ten mebibytes.
  constexpr std::size_t TEN_MB = 10u << 20;
  const Rect box = info_box();
  // The inner width. With a width of 58, for example, per_row is (58 + 1) / 8 = 7 words, taking 7
  // * 8 - 1 = 55 columns.
  const int width = box.width - 2;
  // Words of seven digits and a space: a row holds as many as fit with one space between.
  const std::size_t per_row = static_cast<std::size_t>(width + 1) / 8;
  const auto word = [](std::size_t n) { return fmt::format("{:07}", n); };
  {
    model::ServerInfo info = never_scanned();
    // The loop stops once the size reaches TEN_MB, and its last append adds 8 bytes, so the final
    // size stays under TEN_MB + 8 and fits the reservation.
    info.comment.reserve(TEN_MB + 8);
    for (std::size_t n = 0; info.comment.size() < TEN_MB; ++n) info.comment += word(n) + " ";
    state().question = info;
    const Buffer buf = render(WIDTH, HEIGHT);
    const int label = find_row(buf, "Comment (e to edit):");
    ASSERT_GE(label, 0);
    // Guarantees the loop below checks at least one comment row inside the box.
    ASSERT_LT(label + 1, box.bottom() - 1);
    for (int y = label + 1; y < box.bottom() - 1; ++y) {
      // Row k under the label must start at word k * per_row and hold per_row consecutive words.
      // This proves the cut keeps the beginning and wraps at word boundaries.
      const std::size_t first = static_cast<std::size_t>(y - label - 1) * per_row;
      std::string expected = word(first);
      for (std::size_t i = 1; i < per_row; ++i) expected += " " + word(first + i);
      EXPECT_EQ(text_between(buf, y, box.x + 1, box.right() - 1), expected) << "row " << y;
    }
  }
  {
    model::ServerInfo info = never_scanned();
    info.scan_error.emplace();
    // Each appended line is 17 bytes ("failure ", seven digits, CR LF), so the text ends below
    // TEN_MB + 17 and fits TEN_MB + 16.
    info.scan_error->reserve(TEN_MB + 16);
    for (std::size_t n = 0; info.scan_error->size() < TEN_MB; ++n) {
      *info.scan_error += "failure " + word(n) + "\r\n";
    }
    state().question = info;
    const Buffer buf = render(WIDTH, HEIGHT);
    const int label = find_row(buf, "Last scan error:");
    ASSERT_GE(label, 0);
    // One error line per row, numbered from 0, down to the bottom border; the CR LF pairs must not
    // leave blank rows between them.
    for (int y = label + 1; y < box.bottom() - 1; ++y) {
      EXPECT_EQ(text_between(buf, y, box.x + 1, box.right() - 1),
                "failure " + word(static_cast<std::size_t>(y - label - 1)))
          << "row " << y;
    }
    // The error fills the box, so the comment label falls below the visible area and appears
    // nowhere on the screen.
    EXPECT_EQ(find_row(buf, "Comment (e to edit):"), -1) << "below the box";
  }
}

// Incognito must mask the host and address in the title, the fact rows and inside the free-text
// comment.
TEST_F(InfoPopups, IncognitoMasksTheHostAndAddressWhereverTheyStand) {
  model::ServerInfo info = never_scanned();
  // The comment holds the server's short name, its address and an unrelated host name; only the
  // first two belong to the fleet.
  info.comment = "web1 at 10.0.0.1, not gw.example.org";
  state().question = info;
  state().incognito = true;
  const Buffer buf = render(WIDTH, HEIGHT);
  const std::string masked = mask_host("web1.example.com");
  EXPECT_GE(find_row(buf, "┌ Server · " + masked + " — e comment"), 0);
  EXPECT_GE(find_row(buf, "Host     " + masked), 0);
  EXPECT_GE(find_row(buf, "IP       " + mask_ip("10.0.0.1")), 0);
  // The comment is shown, the fleet's own names in it masked; other names stay.
  EXPECT_GE(
      find_row(buf, mask_host("web1") + " at " + mask_ip("10.0.0.1") + ", not gw.example.org"), 0);
  // Neither raw value may survive in any row of the rendered screen.
  EXPECT_EQ(find_row(buf, "10.0.0.1"), -1);
  EXPECT_EQ(find_row(buf, "web1.example.com"), -1);
}

TEST_F(InfoPopups, ALongHostIsShortenedInTheTitleOnly) {
  model::ServerInfo info = never_scanned();
  info.ssh_hostname = "a-very-long-host-name-of-the-fleet.example.com";
  state().question = info;
  const Buffer buf = render(WIDTH, HEIGHT);
  // The title shortens the host with an ellipsis so the key hints still fit, while the Host row
  // keeps the full name.
  EXPECT_GE(find_row(buf, "┌ Server · a-very-long-host-name-o… — e comment"), 0);
  EXPECT_GE(find_row(buf, "Host     a-very-long-host-name-of-the-fleet.example.com"), 0);
}

TEST_F(InfoPopups, APromptOverThePopupDimsItsBorder) {
  state().question = never_scanned();
  // ServerComment mode opens the comment prompt, which draws over the popup; the popup's border
  // changes from cyan to dark gray.
  state().mode = model::Mode::ServerComment;
  const Buffer buf = render(WIDTH, HEIGHT);
  const Rect box = info_box();
  EXPECT_EQ(style_at(buf, box.x, box.y), fg(Named::DarkGray));
  EXPECT_GE(find_row(buf, " Comment for this server "), 0);  // the prompt on top
}

// A two-key list: a known key with a comment and an unknown key without one. The bool marks the
// known key, and cursor picks the selected row.
model::KeyView key_list(std::size_t cursor = 0) {
  model::KeyView view;
  view.account = "deploy";
  view.entries = {
      {"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIknown", "me@laptop", true},
      {"ssh-rsa", "AAAAB3NzaC1yc2EAAAADAQABAAABunknown", "", false},
  };
  view.cursor = cursor;
  return view;
}

// Covers the key popup's title, the marker on the selected row, the known/UNKNOWN verdicts, and
// what is shown after the key type.
TEST_F(InfoPopups, AccountKeysAreMarkedKnownOrUnknown) {
  state().question = key_list();
  const Buffer buf = render(WIDTH, HEIGHT);
  const Rect box = keys_box();
  EXPECT_EQ(text_between(buf, box.y, box.x, box.x + 48),
            "┌ Keys on deploy — a adopt unknown · Esc close ─");
  EXPECT_EQ(style_at(buf, box.x, box.y), fg(Named::Cyan));
  const std::vector<std::string> rows = inside(buf, box);
  EXPECT_EQ(rows[0], "▶ known   ssh-ed25519 me@laptop");
  // With no comment, the body is shown, shortened with an ellipsis.
  EXPECT_EQ(rows[1], "  UNKNOWN ssh-rsa AAAAB3NzaC1yc2E…");
  // The selected entry: Blue background across the row, bold.
  EXPECT_EQ(style_of(buf, box.y + 1, "known"),
            (Style{.fg = Named::Green, .bg = Named::Blue, .bold = true}));
  // box.right() - 2 is the last inner column; the selection background and bold must reach it,
  // past the end of the text.
  EXPECT_EQ(style_at(buf, box.right() - 2, box.y + 1), (Style{.bg = Named::Blue, .bold = true}));
  EXPECT_EQ(style_of(buf, box.y + 2, "UNKNOWN"), fg(Named::Red));
  EXPECT_EQ(style_of(buf, box.y + 2, "ssh-rsa"), Style{});
}

TEST_F(InfoPopups, AccountKeysInIncognitoShowTypeAndBodyEvenWithAComment) {
  state().question = key_list(1);
  state().incognito = true;
  const std::vector<std::string> rows = inside(render(WIDTH, HEIGHT), keys_box());
  // In incognito the comment is never shown: the known key falls back to its shortened body, like
  // a key that has no comment.
  EXPECT_EQ(rows[0], "  known   ssh-ed25519 AAAAC3NzaC1lZDI…");
  EXPECT_EQ(rows[1], "▶ UNKNOWN ssh-rsa AAAAB3NzaC1yc2E…");
}

// Options are shown whole after the key, quoted commas and spaces included; incognito leaves
// them out, since they may name addresses.
TEST_F(InfoPopups, AccountKeysWithOptions) {
  model::KeyView view;
  view.account = "deploy";
  // The fifth field holds the key's options, including a quoted comma and spaces that must not
  // split the text.
  view.entries = {
      {"ssh-ed25519", "AAAAC3Nz", "ci", false, "command=\"echo hi, there\",no-pty"},
      {"ssh-rsa", "AAAAB3NzaC1yc2EAAAADAQABAAAB", "", true, "from=\"10.0.0.1\""},
  };
  state().question = view;
  std::vector<std::string> rows = inside(render(WIDTH, HEIGHT), keys_box());
  EXPECT_EQ(rows[0], "▶ UNKNOWN ssh-ed25519 ci · command=\"echo hi, there\",no-pty");
  // Options follow whatever stands after the type, comment or shortened body, separated by " · ".
  EXPECT_EQ(rows[1], "  known   ssh-rsa AAAAB3NzaC1yc2E… · from=\"10.0.0.1\"");
  state().incognito = true;
  rows = inside(render(WIDTH, HEIGHT), keys_box());
  // A body as short as this one is shown whole, with no ellipsis.
  EXPECT_EQ(rows[0], "▶ UNKNOWN ssh-ed25519 AAAAC3Nz");
  EXPECT_EQ(rows[1], "  known   ssh-rsa AAAAB3NzaC1yc2E…");
}

// An account without entries shows a single dimmed placeholder row instead of an empty box.
TEST_F(InfoPopups, AnAccountWithoutKeys) {
  model::KeyView view;
  view.account = "nobody";
  state().question = view;
  const Buffer buf = render(WIDTH, HEIGHT);
  const Rect box = keys_box();
  EXPECT_EQ(inside(buf, box)[0], "no keys");
  EXPECT_EQ(style_at(buf, box.x + 1, box.y + 1), fg(Named::DarkGray));
}

TEST_F(InfoPopups, TheSelectedKeyStaysVisible) {
  model::KeyView view;
  view.account = "many";
  for (int i = 0; i < 60; ++i) {
    view.entries.push_back(
        {"ssh-ed25519", "AAAA" + std::to_string(i), "key" + std::to_string(i), i % 2 == 0});
  }
  // The cursor sits far below the first screenful, so the list has to scroll.
  view.cursor = 50;
  state().question = view;
  const Buffer buf = render(WIDTH, HEIGHT);
  const Rect box = keys_box();
  const std::vector<std::string> rows = inside(buf, box);
  EXPECT_EQ(rows.back(), "▶ known   ssh-ed25519 key50");
  // The selected entry sits on the last inner row, so the first visible entry is 50 - rows.size()
  // + 1; with 26 inner rows that is entry 25, odd, so UNKNOWN. This assumes every inner row shows
  // a key.
  const std::size_t first = 50 - rows.size() + 1;
  EXPECT_EQ(rows.front(), std::string("  ") + (first % 2 == 0 ? "known  " : "UNKNOWN") +
                              " ssh-ed25519 key" + std::to_string(first));
}

// The key list stays drawn under the question that names one of its keys.
TEST_F(InfoPopups, TheKeyListUnderItsAdoptionQuestion) {
  // The adoption question carries the list (cursor on the second key) and the key being adopted.
  state().question =
      model::KeyAdoption{key_list(1), {"ssh-rsa", "AAAAB3NzaC1yc2EAAAADAQABAAABunknown", ""}};
  // NameKey mode shows the naming prompt; the list under it is still drawn, with a dimmed border.
  state().mode = model::Mode::NameKey;
  const Buffer buf = render(WIDTH, HEIGHT);
  const Rect keys = keys_box();
  EXPECT_EQ(style_at(buf, keys.x, keys.y), fg(Named::DarkGray));
  EXPECT_EQ(inside(buf, keys)[0], "  known   ssh-ed25519 me@laptop");
  EXPECT_GE(find_row(buf, " Name this key "), 0);  // the prompt on top
}

// Calls draw_info_popups directly on tiny buffers, including 0 x 0, for both popup kinds. The test
// passes when drawing returns without crashing or failing an expectation.
TEST_F(InfoPopups, TinyScreensDoNotBreakTheDrawing) {
  for (model::OpenQuestion question :
       {model::OpenQuestion(key_list()), model::OpenQuestion(never_scanned())}) {
    state().question = std::move(question);
    // Sizes smaller than any border plus content, to exercise the clipping of every drawn piece.
    for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {3, 2}, {10, 4}}) {
      Buffer buf(w, h);
      draw_info_popups(buf, state(), Masking(state()));
    }
  }
}

}  // namespace
}  // namespace tarnwick::ui
