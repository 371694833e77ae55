// A new user's way from an empty screen to a protected fleet and back from a backup, in a
// real terminal (tmux) from a clean home directory.
#include <gtest/gtest.h>
#include <time.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/tmux.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TITLE = "user and ssh key manager";
constexpr std::string_view MASTER = "alpha-Master-1";
constexpr std::string_view SUDO = "sudo-Secret-7";

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::array<char, 16> text{};
  return std::string(text.data(), std::strftime(text.data(), text.size(), "%Y-%m-%d", &local));
}

bool contains(const std::string& screen, std::string_view text) {
  return screen.find(text) != std::string::npos;
}

class Prompts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home() / ".ssh");
    testing::write_file(home() / ".ssh" / "id_ed25519.pub",
                        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFromFile me@workstation\n");
    testing::write_file(home() / ".ssh" / "id_ed25519", "not a public key\n");
  }

  fs::path home() const { return home_.path(); }
  fs::path data_dir() const { return home() / "data" / "tarnwick"; }

  void start() {
    tmux_ = std::make_unique<TmuxSession>(home());
    SessionOptions options;
    options.command = {TARNWICK_BINARY};
    options.env = {
        {"HOME", home().string()}, {"XDG_DATA_HOME", (home() / "data").string()}, {"ENV", ""}};
    // Wide enough for the restore message with a long temporary path.
    options.width = 220;
    auto started = tmux_->start(options);
    ASSERT_TRUE(started) << started.error().chain();
    ASSERT_TRUE(tmux_->wait_for_text(TITLE)) << tmux_->last_screen();
  }

  void keys(const std::vector<std::string>& names) {
    auto sent = tmux_->send_keys(names);
    ASSERT_TRUE(sent) << sent.error().chain();
  }
  void type(std::string_view text) {
    auto sent = tmux_->type(text);
    ASSERT_TRUE(sent) << sent.error().chain();
  }
  void paste(std::string_view text) {
    auto sent = tmux_->paste(text);
    ASSERT_TRUE(sent) << sent.error().chain();
  }
  // Waits for the text; when it does not come, fails the test with the screen and ends it
  // (each step builds on the ones before).
  void see(std::string_view text) {
    if (tmux_->wait_for_text(text)) return;
    ADD_FAILURE() << "waiting for: " << text << "\n" << tmux_->last_screen();
    throw std::runtime_error("the screen did not show what the step waits for");
  }
  void gone(std::string_view text) {
    if (tmux_->wait_for_text_gone(text)) return;
    ADD_FAILURE() << "waiting for this to go: " << text << "\n" << tmux_->last_screen();
    throw std::runtime_error("the screen still shows what the step removes");
  }
  // The current screen does not hold the text.
  void never(std::string_view text) {
    auto screen = tmux_->capture();
    ASSERT_TRUE(screen);
    EXPECT_FALSE(contains(*screen, text)) << *screen;
  }
  void quit() {
    keys({"q"});
    const int status = tmux_->wait_for_exit();
    const std::string screen = tmux_->last_screen();
    tmux_.reset();
    ASSERT_EQ(status, 0) << screen;
  }

  // Every byte the program wrote: its data directory and the home directory's files.
  std::size_t plaintext_in_files(std::string_view secret) {
    std::size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home())) {
      if (!entry.is_regular_file()) continue;
      if (testing::read_file(entry.path()).find(secret) != std::string::npos) ++found;
    }
    return found;
  }

  testing::TempDir home_;
  std::unique_ptr<TmuxSession> tmux_;
};

TEST_F(Prompts, FromAnEmptyScreenToAProtectedFleetAndBackFromTheBackup) {
  const std::string export_name = "tarnwick-" + today() + ".toml";

  // First run: no master password yet.
  start();
  see("No master password set — Settings (s) → m to enable actions.");

  // The master password, with a mismatch first.
  keys({"s", "m"});
  see("New master password");
  type(MASTER);
  keys({"Enter"});
  see("Repeat master password");
  type("something-else");
  keys({"Enter"});
  see("Passwords don't match — enter the new password again.");
  see("New master password");
  type(MASTER);
  never(MASTER);
  keys({"Enter"});
  see("Repeat master password");
  type(MASTER);
  keys({"Enter"});
  see("Master password set. Actions enabled.");
  see("m   master password: set");
  keys({"Escape"});
  see("no servers");

  // A hosts list as one bracketed paste: comments, commas, a one-field line, a duplicate.
  keys({"a"});
  see("Paste hosts (ip<sp>hostname per line), Ctrl-X to add");
  paste(
      "# office servers\n"
      "10.0.0.1 web1.example\n"
      "10.0.0.2,db1.example\n"
      "  # spare\n"
      "10.0.0.3\n"
      "10.0.0.1 web1.example\n");
  see("10.0.0.2,db1.example");
  keys({"C-x"});
  see("Imported 4 servers.");
  see("db1.example");
  see("10.0.0.3");

  // Two public keys and a comment line, then the keys of ~/.ssh.
  keys({"k", "a"});
  see("Paste public keys (one per line), Ctrl-X to add");
  paste(
      "# the team\n"
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAlice alice@laptop\n"
      "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABBob bob@desk\n");
  keys({"C-x"});
  see("Added 2 keys.");
  see("alice@laptop");
  see("bob@desk");
  keys({"i"});
  see("Imported 1 keys from ~/.ssh.");
  see("id_ed25519.pub");

  // Rename bob's key into a group; mark and clear the login key.
  keys({"Down", "r"});
  see("Rename key");
  keys({"Home"});
  type("ops::");
  keys({"Enter"});
  see("── ops");
  keys({"m"});
  see("Marked as this tab's login key (locked cell).");
  see("★");
  keys({"m"});
  see("Cleared this tab's login key.");
  gone("★");
  keys({"k"});

  // Tabs: create, rename, create another and delete it.
  keys({"n"});
  see("New tab name");
  type("staging");
  keys({"Enter"});
  see("Created tab 'staging'.");
  keys({"F2"});
  see("Rename tab");
  keys({"End"});
  type("2");
  keys({"Enter"});
  see(" staging2 ");
  keys({"n"});
  see("New tab name");
  type("scratch");
  keys({"Enter"});
  see("Created tab 'scratch'.");
  keys({"D"});
  see("Delete tab 'scratch' and its 0 servers? (y/n)");
  keys({"y"});
  gone(" scratch ");
  see(" staging2 ");

  // A server's login user and sudo password, on the first tab.
  keys({"1"});
  see("db1.example");
  keys({"u"});
  see("Login user for this server (blank = tab default)");
  type("deploy");
  keys({"Enter"});
  see("Server login user saved.");
  keys({"p"});
  see("Sudo password for this server");
  type(SUDO);
  see(std::string(SUDO.size(), '*'));
  never(SUDO);
  keys({"Enter"});
  see("Server password saved — scanning…");
  never(SUDO);

  // Export to the default path.
  keys({"s", "e"});
  see("Export everything to file");
  see("~/" + export_name);
  keys({"Enter"});
  see("Exported everything to " + (home() / export_name).string() + ".");
  ASSERT_TRUE(fs::exists(home() / export_name));
  // A key sent right after Escape would arrive as Alt and that key: wait for the panel to go.
  keys({"Escape"});
  gone("┌ Settings");
  ASSERT_NO_FATAL_FAILURE(quit());

  // Neither password stands in clear in any file.
  EXPECT_EQ(plaintext_in_files(SUDO), 0u);
  EXPECT_EQ(plaintext_in_files(MASTER), 0u);

  // Second run: locked.
  start();
  see("Master password");
  see("Locked — enter master password (Esc quits).");
  type("not-it");
  keys({"Enter"});
  see("Wrong master password — try again (Esc quits).");
  type(MASTER);
  keys({"Enter"});
  see("Unlocked.");

  // Change things, then restore the export over them.
  keys({"n"});
  see("New tab name");
  type("temporary");
  keys({"Enter"});
  see("Created tab 'temporary'.");
  keys({"k", "d", "k"});
  gone("bob@desk");

  keys({"s", "i"});
  see("Restore from export file");
  type("~/" + export_name);
  keys({"Enter"});
  see("Type REPLACE to confirm");
  see("Replace everything here (3 tab(s), 4 server(s)");
  type("REPLACE");
  keys({"Enter"});
  see("Restored 2 tab(s), 4 server(s), 3 key(s) from " + (home() / export_name).string() +
      ". Enter that file's master password.");
  see("Master password");
  type(MASTER);
  keys({"Enter"});
  see("Unlocked.");
  gone(" temporary ");
  for (std::string_view text :
       {" default ", " staging2 ", "web1.example", "db1.example", "10.0.0.3", "alice@laptop",
        "── ops", "bob@desk", "id_ed25519.pub"}) {
    see(text);
  }
  quit();
}

TEST_F(Prompts, TheMessageLogKeepsEveryStatusOfTheSession) {
  start();
  see("No master password set — Settings (s) → m to enable actions.");
  keys({"s", "m"});
  see("New master password");
  type(MASTER);
  keys({"Enter"});
  see("Repeat master password");
  type(MASTER);
  keys({"Enter"});
  see("Master password set. Actions enabled.");
  keys({"Escape"});
  see("no servers");
  keys({"n"});
  see("New tab name");
  type("scratch");
  keys({"Enter"});
  see("Created tab 'scratch'.");

  keys({"L"});
  see("┌ Messages (3) ");
  auto screen = tmux_->capture();
  ASSERT_TRUE(screen);
  // Newest first, each after its local time; the status line below still shows the newest.
  const std::regex entry(R"((\d\d:\d\d:\d\d)  (Created tab 'scratch'\.|Master password set\. )"
                         R"(Actions enabled\.|No master password set — Settings \(s\) → m to )"
                         R"(enable actions\.))");
  std::vector<std::string> shown;
  for (auto it = std::sregex_iterator(screen->begin(), screen->end(), entry);
       it != std::sregex_iterator(); ++it) {
    shown.push_back((*it)[2]);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Created tab 'scratch'.", "Master password set. Actions enabled.",
                       "No master password set — Settings (s) → m to enable actions."}))
      << *screen;
  keys({"Escape"});
  gone("┌ Messages (3) ");
  see("Created tab 'scratch'.");
  quit();
}

}  // namespace
}  // namespace tarnwick::e2e
