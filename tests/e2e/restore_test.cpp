// A restore from the settings panel in a real terminal (tmux): a large file read while the
// screen stays live, and a file whose sealed passwords do not all open with its own password.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/program_session.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "transfer/dump.hpp"
#include "transfer/transfer.hpp"
#include "vault/vault.hpp"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view FILE_MASTER = "file-Master-2";
constexpr std::string_view UNOPENABLE =
    "sudo password cannot be opened with the master password — enter it again with p";

template <class T>
T must(util::Result<T> result) {
  if (!result) throw std::runtime_error(result.error().chain());
  return std::move(*result);
}

class Restore : public ProgramSession {
 protected:
  fs::path files() const { return home_.path() / "files"; }

  void type(std::string_view text) {
    auto sent = tmux_.type(text);
    ASSERT_TRUE(sent) << sent.error().chain();
  }
  void see(std::string_view text) {
    ASSERT_TRUE(tmux_.wait_for_text(text)) << "waiting for: " << text << "\n"
                                           << tmux_.last_screen();
  }
  void quit() {
    keys({"q"});
    EXPECT_EQ(tmux_.wait_for_exit(), 0) << tmux_.last_screen();
  }

  // An export made elsewhere, master password FILE_MASTER: tab "alpha" logs in as deploy with
  // sudo; a1's sealed password has its tag flipped, a2's opens.
  fs::path export_with_a_flipped_tag() {
    fs::create_directories(files());
    store::Store other = must(store::Store::open_file(files() / "elsewhere.db"));
    const std::int64_t alpha = must(store::create_tab(other, "alpha"));
    EXPECT_TRUE(store::set_tab_sudo(other, alpha, true));
    EXPECT_TRUE(store::set_tab_user(other, alpha, "deploy"));
    const std::int64_t a1 = must(store::insert_server(other, alpha, "a1.example", "10.1.0.1"));
    const std::int64_t a2 = must(store::insert_server(other, alpha, "a2.example", "10.1.0.2"));
    const vault::MasterKey key = must(vault::set_master_password(other, FILE_MASTER));
    store::Blob flipped = must(vault::seal_secret(key, "a1-sudo"));
    flipped.back() ^= 0x01;
    EXPECT_TRUE(store::set_server_sudo_password(other, a1, flipped));
    EXPECT_TRUE(
        store::set_server_sudo_password(other, a2, must(vault::seal_secret(key, "a2-sudo"))));
    const fs::path path = files() / "flipped.toml";
    EXPECT_TRUE(transfer::export_everything(other, path));
    return path;
  }

  // From the main view: s, i, the path, Enter, REPLACE, then the file's master password.
  void restore_and_unlock(const fs::path& file) {
    keys({"s", "i"});
    see("Restore from export file");
    type(file.string());
    keys({"Enter"});
    see("Type REPLACE to confirm");
    type("REPLACE");
    keys({"Enter"});
    see("Enter that file's master password.");
    type(FILE_MASTER);
    keys({"Enter"});
    see("Unlocked. 1 sudo password(s) cannot be opened with this master password.");
    see("Clear sudo passwords that cannot be opened? (y/n)");
    see("The sudo password of server a1.example cannot be opened with this master password.");
  }

  // The servers of the program's one tab as stored, with their sealed passwords.
  std::vector<store::ServerRow> stored_servers() {
    store::Store store = open_store();
    const std::vector<store::Tab> tabs = must(store::load_tabs(store));
    EXPECT_EQ(tabs.size(), 1u);
    if (tabs.empty()) return {};
    return must(store::export_servers(store, tabs[0].id));
  }
  std::vector<std::string> hosts_with_sealed_passwords() {
    std::vector<std::string> hosts;
    for (const store::ServerRow& row : stored_servers()) {
      if (row.sudo_password) hosts.push_back(row.ssh_hostname);
    }
    return hosts;
  }
};

TEST_F(Restore, APasswordThatDoesNotOpenIsNamedAndClearedOnYes) {
  const fs::path file = export_with_a_flipped_tag();
  start_program({}, 160, 40);
  see(NO_MASTER);
  ASSERT_NO_FATAL_FAILURE(restore_and_unlock(file));
  keys({"y"});
  see("Cleared 1 sudo password(s) that could not be opened — set them again with p.");
  quit();
  EXPECT_EQ(hosts_with_sealed_passwords(), std::vector<std::string>{"a2.example"});
}

// Kept, the password makes a scan of its server fail at once, in the row and the status line.
TEST_F(Restore, APasswordKeptMakesTheScanFailVisibly) {
  const fs::path file = export_with_a_flipped_tag();
  start_program({}, 160, 40);
  see(NO_MASTER);
  ASSERT_NO_FATAL_FAILURE(restore_and_unlock(file));
  keys({"n"});
  ASSERT_TRUE(tmux_.wait_for_text_gone("Clear sudo passwords")) << tmux_.last_screen();
  // a1.example is the first row.
  keys({"c"});
  see("Cannot scan a1.example: " + std::string(UNOPENABLE) + ".");
  see("✗ sudo password cannot be");
  quit();
  EXPECT_EQ(hosts_with_sealed_passwords(),
            (std::vector<std::string>{"a1.example", "a2.example"}));
  for (const store::ServerRow& row : stored_servers()) {
    if (row.ssh_hostname == "a1.example") {
      EXPECT_EQ(row.scan_error, std::string(UNOPENABLE));
    }
  }
}

// A file of 100,000 servers is read while the screen shows how far; Esc stops it and the store
// stays as it was.
TEST_F(Restore, EscCancelsTheReadOfALargeFile) {
  transfer::Dump dump;
  dump.exported_at = "2024-05-03 12:34:56";
  transfer::TabDump tab;
  tab.name = "large";
  tab.ssh_user = "root";
  for (int i = 0; i < 100000; ++i) {
    transfer::ServerDump server;
    server.ssh_hostname = "host" + std::to_string(i) + ".example";
    server.ip = "10.0.0.1";
    server.os_name = "Debian GNU/Linux";
    server.users = {{.name = "root", .keys = {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI op@ws"}}};
    tab.servers.push_back(std::move(server));
  }
  dump.tabs.push_back(std::move(tab));
  fs::create_directories(files());
  const fs::path path = files() / "large.toml";
  testing::write_file(path, transfer::render_dump(dump));

  start_program({}, 160, 40);
  see(NO_MASTER);
  keys({"s", "i"});
  see("Restore from export file");
  type(path.string());
  keys({"Enter"});
  see("Reading " + path.string() + "… ");
  see("(Esc cancels)");
  keys({"Escape"});
  see("Import cancelled.");
  // A new read may start, and nothing replaced the store.
  keys({"i"});
  see("Restore from export file");
  keys({"Escape"});
  ASSERT_TRUE(tmux_.wait_for_text_gone("Restore from export file")) << tmux_.last_screen();
  keys({"Escape"});
  ASSERT_TRUE(tmux_.wait_for_text_gone("┌ Settings")) << tmux_.last_screen();
  quit();
  store::Store store = open_store();
  const std::vector<store::Tab> tabs = must(store::load_tabs(store));
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].name, "default");
}

}  // namespace
}  // namespace tarnwick::e2e
