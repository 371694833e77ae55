// Export and restore from the settings panel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/backup/backup.hpp"
#include "store/queries.hpp"
#include "store/store_lock.hpp"
#include "support/temp_dir.hpp"
#include "transfer/transfer.hpp"
#include "ui/dialogs.hpp"
#include "unit/app/prompt_fixture.hpp"
#include "vault/vault.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using term::KeyCode;
using testing::ch;
using testing::code;

// Returns the permission bits of path, for example 0600 for a file only its owner may read and
// write. A failed stat fails the test and returns 0 from the zeroed struct.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Sets up tab "ops" with server here1 and keyring key "mine". app().wake counts the wakes under a
// mutex so that tests can wait for a background import read to finish.
class Backup : public testing::PromptFixture {
 protected:
  void SetUp() override {
    PromptFixture::SetUp();
    ops_ = tab("ops");
    server(ops_, "here1");
    keyring_key("mine", "MINE");
    load();
    // wake can be called from the reading thread, so the counter is guarded by the mutex and the
    // waiters are notified.
    app().wake = [this] {
      const std::lock_guard lock(woken_mutex_);
      ++wakes_;
      woken_.notify_all();
    };
  }

  // Waits until the read running since `wakes` wakes were seen has woken the loop, as its
  // result does; false after a generous deadline.
  bool wait_for_wake(std::size_t wakes) {
    std::unique_lock lock(woken_mutex_);
    // The predicate catches a wake that came before the wait began as well as spurious wakeups,
    // and it gives up after 60 seconds.
    return woken_.wait_for(lock, std::chrono::seconds(60), [&] { return wakes_ > wakes; });
  }
  std::size_t wakes() {
    const std::lock_guard lock(woken_mutex_);
    return wakes_;
  }

  // An export file of another store: tabs "alpha" (2 servers) and "beta" (1 server), two keys,
  // missing-key marks on, and the master password "filepw" unless told otherwise.
  fs::path other_export(bool with_master = true, const std::string& name = "other.toml") {
    // Each export gets its own store file named after the export, so calls with different names
    // never share a store.
    auto opened = store::Store::open_file(files_.path() / (name + ".db"));
    EXPECT_TRUE(opened) << opened.error().chain();
    store::Store& other = *opened;
    const auto alpha = must(store::create_tab(other, "alpha"));
    const auto beta = must(store::create_tab(other, "beta"));
    must(store::insert_server(other, alpha, "a1", "10.1.0.1"));
    must(store::insert_server(other, alpha, "a2", "10.1.0.2"));
    must(store::insert_server(other, beta, "b1", "10.2.0.1"));
    must(store::insert_key(other, "k1", "ssh-ed25519", "K1", ""));
    must(store::insert_key(other, "k2", "ssh-ed25519", "K2", ""));
    // Turns the missing-key marks on; a restore carries them into state().mark_missing.
    EXPECT_TRUE(store::meta_upsert(other, "mark_missing", store::Blob{'1'}));
    if (with_master) {
      EXPECT_TRUE(vault::set_master_password(other, "filepw"));
    }
    const fs::path path = files_.path() / name;
    auto exported = transfer::export_everything(other, path);
    EXPECT_TRUE(exported) << exported.error().chain();
    return path;
  }

  // Opens the restore prompt from Settings with i, then pastes and submits path. If a background
  // read starts, it waits for that read's wake and follows it so the result, a question or a
  // status, reaches the state. A blank or refused path starts no read and returns at once.
  void open_restore(const std::string& path) {
    state().view = View::Settings;
    press(ch(U'i'));
    ASSERT_EQ(state().mode, Mode::RestorePath);
    const std::size_t before = wakes();
    paste(path);
    enter();
    if (!app().import_read) return;
    ASSERT_TRUE(wait_for_wake(before)) << "the read never ended";
    // follow_import applies the finished read's result and clears import_read.
    follow_import(app());
    EXPECT_FALSE(app().import_read);
  }

  // An export of many servers, "many.toml": reading it takes many blocks.
  fs::path many_servers_export(std::size_t servers) {
    // Builds the dump in memory and renders it without using a store. The servers differ only by
    // hostname, host0, host1 and so on, and all share one ip.
    transfer::Dump dump;
    dump.exported_at = "2024-05-03 12:34:56";
    transfer::TabDump tab;
    tab.name = "many";
    tab.ssh_user = "root";
    for (std::size_t i = 0; i < servers; ++i) {
      transfer::ServerDump server;
      server.ssh_hostname = "host" + std::to_string(i);
      server.ip = "10.0.0.1";
      tab.servers.push_back(std::move(server));
    }
    dump.tabs.push_back(std::move(tab));
    const fs::path path = files_.path() / "many.toml";
    tarnwick::testing::write_file(path, transfer::render_dump(dump));
    return path;
  }

  // Starts the read of a file and leaves it running.
  void start_import(const fs::path& path) {
    // Unlike open_restore, it neither waits nor follows, so tests can cancel the read or overlap
    // it.
    state().view = View::Settings;
    press(ch(U'i'));
    ASSERT_EQ(state().mode, Mode::RestorePath);
    paste(path.string());
    enter();
    ASSERT_TRUE(app().import_read);
  }

  std::vector<std::string> tab_names() {
    std::vector<std::string> names;
    for (const store::Tab& t : state().tabs) names.push_back(t.name);
    return names;
  }

  tarnwick::testing::TempDir files_;
  std::int64_t ops_ = 0;

 private:
  std::mutex woken_mutex_;
  std::condition_variable woken_;
  std::size_t wakes_ = 0;
};

TEST_F(Backup, ExportToTheDefaultPathInHome) {
  // s then e opens the export prompt prefilled with a path under ~, and Enter writes it there with
  // mode 0600. Home then holds only that file, so no temporary file is left behind.
  press({ch(U's'), ch(U'e')});
  ASSERT_EQ(state().mode, Mode::ExportPath);
  const std::string typed = state().input.text();
  ASSERT_TRUE(typed.starts_with("~/tarnwick-")) << typed;
  enter();
  // substr(2) drops the leading "~/" so the rest joins onto the fixture's home.
  const fs::path written = home() / typed.substr(2);
  EXPECT_EQ(state().status, "Exported everything to " + written.string() + ".");
  ASSERT_TRUE(fs::exists(written));
  EXPECT_EQ(mode_of(written), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home()), fs::directory_iterator()), 1)
      << "no temporary file left beside it";
  auto dump = transfer::read_export_file(written);
  ASSERT_TRUE(dump) << dump.error().chain();
  EXPECT_EQ(dump->tabs.at(0).name, "ops");
  EXPECT_EQ(state().view, View::Settings);
}

TEST_F(Backup, ExportFailureAndEmptyPath) {
  // End followed by 40 backspaces clears the prefilled path, assuming it is no longer than 40
  // characters, before a path whose folders do not exist is typed.
  press({ch(U's'), ch(U'e'), code(KeyCode::End)});
  for (int i = 0; i < 40; ++i) press(code(KeyCode::Backspace));
  submit(U"~/no/such/dir/x.toml");
  EXPECT_EQ(state().status, "Export failed: writing " + (home() / "no/such/dir/x.toml").string() +
                                ": No such file or directory");

  state().status.clear();
  // The view stays Settings after an export, so e alone reopens the prompt. Submitting only spaces
  // closes it with no status and writes nothing.
  press(ch(U'e'));
  for (int i = 0; i < 40; ++i) press(code(KeyCode::Delete));
  submit(U"   ");
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "");
}

// A missing file, a non-TOML file and a blank path each leave the prompt closed, no restore
// question pending and the single tab ops in place.
TEST_F(Backup, RestoreFileErrors) {
  open_restore((files_.path() / "missing.toml").string());
  EXPECT_TRUE(state().status.starts_with("Import failed: reading " +
                                         (files_.path() / "missing.toml").string() + ": "))
      << state().status;
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().restore_question());

  tarnwick::testing::write_file(files_.path() / "junk.toml", "this is = = not toml");
  open_restore((files_.path() / "junk.toml").string());
  EXPECT_TRUE(state().status.starts_with("Import failed: not a tarnwick export")) << state().status;

  state().status.clear();
  open_restore("  ");
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "");
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"ops"}));
}

// The confirmation needs REPLACE in capitals; "replace" cancels and keeps the old tab and its one
// key.
TEST_F(Backup, LowercaseConfirmationCancels) {
  const fs::path file = other_export();
  open_restore(file.string());
  ASSERT_EQ(state().mode, Mode::ConfirmReplace);
  ASSERT_TRUE(state().restore_question());
  EXPECT_EQ(state().input.text(), "");
  // Counts here are 1 tab and 1 server; the file's alpha and beta hold 3 servers between them.
  EXPECT_EQ(ui::confirm_text(state(), Mode::ConfirmReplace),
            "Replace everything here (1 tab(s), 1 server(s), master password included) with " +
                file.string() + " (2 tab(s), 3 server(s), exported " +
                state().restore_question()->exported_at + ")?");
  submit(U"replace");
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "Restore cancelled.");
  EXPECT_FALSE(state().restore_question());
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"ops"}));
  EXPECT_EQ(must(store::load_keyring(db())).size(), 1u);
}

// Like the command-line restore, the interface's is refused while another interface holds the
// store: that one would go on with server ids that no longer mean the same servers.
TEST_F(Backup, RestoreIsRefusedWhileAnotherInterfaceHoldsTheStore) {
  // Two shared locks on the same folder stand for this interface and a second one.
  auto mine = store::StoreLock::shared(files_.path());
  ASSERT_TRUE(mine) << mine.error().chain();
  app().store_lock = std::move(*mine);
  auto other = store::StoreLock::shared(files_.path());
  ASSERT_TRUE(other) << other.error().chain();
  const fs::path file = other_export();
  open_restore(file.string());
  ASSERT_EQ(state().mode, Mode::ConfirmReplace);
  // The refusal happens at the confirmation, after the file was read, and leaves the tabs as they
  // were.
  submit(U"REPLACE");
  EXPECT_EQ(state().status,
            "Restore refused: another tarnwick is running on this store; quit it first");
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"ops"}));
  // Once the other one has quit, the same restore goes on.
  other = util::fail("quit");
  open_restore(file.string());
  submit(U"REPLACE");
  EXPECT_TRUE(state().status.starts_with("Restored ")) << state().status;
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(Backup, EscAtTheConfirmationDropsThePendingRestore) {
  open_restore(other_export().string());
  ASSERT_EQ(state().mode, Mode::ConfirmReplace);
  type(U"REPLACE");
  esc();
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().restore_question());
  EXPECT_FALSE(state().quit);
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"ops"}));
}

TEST_F(Backup, ReplaceRestoresAndLocks) {
  // Unlocked, with stale secret input and a cursor set: after REPLACE the app locks and clears the
  // secret input, asks for the file's password, and shows Main at tab 0 and key 0 with the two
  // servers of alpha as rows.
  unlock();
  state().secret_input.append("stale");
  state().current_tab = 0;
  state().cursor = 0;
  // The path is typed from the home directory.
  fs::copy_file(other_export(), home() / "backup.toml");
  open_restore("~/backup.toml");
  ASSERT_EQ(state().mode, Mode::ConfirmReplace);
  // Spaces around REPLACE are ignored.
  submit(U" REPLACE ");
  const std::string summary =
      "2 tab(s), 3 server(s), 2 key(s) from " + (home() / "backup.toml").string();
  EXPECT_EQ(state().status, "Restored " + summary + ". Enter that file's master password.");
  EXPECT_EQ(state().mode, Mode::Unlock);
  EXPECT_FALSE(state().unlocked());
  EXPECT_TRUE(state().secret_input.empty());
  EXPECT_FALSE(state().restore_question());
  EXPECT_EQ(state().view, View::Main);
  EXPECT_TRUE(state().mark_missing);
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(state().current_tab, 0u);
  EXPECT_EQ(state().active_key, 0u);
  EXPECT_EQ(state().keyring.size(), 2u);
  EXPECT_EQ(state().rows.size(), 2u);

  // The old password is gone with the old store; the file's one unlocks.
  submit(U"filepw");
  // Unlocking with "filepw" works because the restore brought the file's verifier along with it.
  EXPECT_EQ(state().status, "Unlocked.");
  EXPECT_FALSE(state().mode);
}

// A file with no master password restores with none set, so the app is not unlocked and no Unlock
// prompt follows.
TEST_F(Backup, FileWithoutMasterPasswordStaysUnlockedNowhere) {
  unlock();
  const fs::path file = other_export(false);
  open_restore(file.string());
  submit(U"REPLACE");
  EXPECT_EQ(state().status, "Restored 2 tab(s), 3 server(s), 2 key(s) from " + file.string() + ".");
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().unlocked());
  EXPECT_FALSE(state().master_password_set);
}

TEST_F(Backup, EmptyStoreNeedsNoConfirmation) {
  // With no tabs, servers or keys left there is nothing to lose, so the read's result is restored
  // at once without ConfirmReplace.
  ASSERT_TRUE(db().execute("DELETE FROM servers; DELETE FROM tabs; DELETE FROM keyring;"));
  load();
  const fs::path file = other_export(false);
  open_restore(file.string());
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "Restored 2 tab(s), 3 server(s), 2 key(s) from " + file.string() + ".");
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(Backup, FailedRestoreChangesNothing) {
  unlock();
  const fs::path file = other_export(false);
  std::string text = tarnwick::testing::read_file(file);
  const std::string marker = "mark_missing = true";
  ASSERT_NE(text.find(marker), std::string::npos) << text;
  // Adds a salt and a verifier that cannot be used after the mark_missing line. The read still
  // reaches the confirmation, but the restore fails and the old tab and the unlock stay as they
  // were.
  text.replace(text.find(marker), marker.size(), marker + "\nkdf_salt = \"zz\"\nverifier = \"00\"");
  tarnwick::testing::write_file(file, text);
  open_restore(file.string());
  ASSERT_EQ(state().mode, Mode::ConfirmReplace) << state().status;
  submit(U"REPLACE");
  EXPECT_TRUE(state().status.starts_with("Restore failed: ")) << state().status;
  EXPECT_TRUE(state().unlocked());
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"ops"}));
  EXPECT_EQ(must(store::load_tabs(db())).size(), 1u);
  EXPECT_FALSE(state().restore_question());
}

// Restores an export whose sealed sudo passwords open only in part under the file's own password.
class UnopenableAfterRestore : public Backup {
 protected:
  // An export whose master password is "filepw": a1's sudo password has its tag flipped, a2's
  // opens (both in alpha, which logs in as deploy with sudo), and tab beta's was sealed under
  // another password.
  fs::path export_with_unopenable_cells();
};

fs::path UnopenableAfterRestore::export_with_unopenable_cells() {
  const fs::path& dir = files_.path();
  auto opened = store::Store::open_file(dir / "cells.db");
  EXPECT_TRUE(opened) << opened.error().chain();
  store::Store& other = *opened;
  const auto alpha = must(store::create_tab(other, "alpha"));
  const auto beta = must(store::create_tab(other, "beta"));
  EXPECT_TRUE(store::set_tab_sudo(other, alpha, true));
  EXPECT_TRUE(store::set_tab_user(other, alpha, "deploy"));
  const auto a1 = must(store::insert_server(other, alpha, "a1", "10.1.0.1"));
  const auto a2 = must(store::insert_server(other, alpha, "a2", "10.1.0.2"));
  must(store::insert_server(other, beta, "b1", "10.2.0.1"));
  const vault::MasterKey key = must(vault::set_master_password(other, "filepw"));
  store::Blob flipped = must(vault::seal_secret(key, "a1-pw"));
  // Changing the last byte of the sealed blob makes it fail to open even under the right key.
  flipped.back() ^= 0x01;
  EXPECT_TRUE(store::set_server_sudo_password(other, a1, flipped));
  EXPECT_TRUE(store::set_server_sudo_password(other, a2, must(vault::seal_secret(key, "a2-pw"))));
  // A key derived from another password with a fresh salt seals beta's password, so it cannot open
  // under filepw.
  const vault::MasterKey stranger = must(vault::derive_vault_key("other", vault::random_salt()));
  EXPECT_TRUE(store::set_tab_sudo_password(other, beta, must(vault::seal_secret(stranger, "b"))));
  const fs::path path = dir / "cells.toml";
  EXPECT_TRUE(transfer::export_everything(other, path));
  return path;
}

// Unlocking with filepw finds two cells that do not open, a1's and beta's, and asks to clear them.
// y clears both and leaves only a2's sealed server cell and no tab cell.
TEST_F(UnopenableAfterRestore, UnlockAsksToClearWhatDoesNotOpen) {
  open_restore(export_with_unopenable_cells().string());
  submit(U"REPLACE");
  ASSERT_EQ(state().mode, Mode::Unlock);
  submit(U"filepw");
  EXPECT_TRUE(state().unlocked());
  EXPECT_EQ(state().status,
            "Unlocked. 2 sudo password(s) cannot be opened with this master password.");
  ASSERT_EQ(state().mode, Mode::ClearUnopenable);
  ASSERT_TRUE(state().unopenable_question());
  EXPECT_EQ(ui::confirm_text(state(), Mode::ClearUnopenable),
            "The sudo passwords of server a1 and tab beta cannot be opened with this master "
            "password. Clear them? They then count as not set, and p sets them again.");
  // a1 is active before clearing because a sealed password is stored for it; once cleared it
  // counts as unset.
  const std::int64_t a1 = state().tabs.at(0).servers.at(0).id;
  ASSERT_EQ(state().tabs.at(0).servers.at(0).ssh_hostname, "a1");
  ASSERT_TRUE(state().tabs.at(0).servers.at(0).active);

  press(ch(U'y'));
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().unopenable_question());
  EXPECT_EQ(state().status, "Cleared 2 sudo password(s) that could not be opened — set them again "
                            "with p.");
  const auto servers = must(store::sealed_server_cells(db()));
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_NE(servers.front().id, a1);
  EXPECT_TRUE(must(store::sealed_tab_cells(db())).empty());
  EXPECT_TRUE(must(vault::unopenable_cells(db(), *state().master_key)).empty());
  // a1 now has no sudo password: it asks for one.
  EXPECT_FALSE(state().tabs.at(0).servers.at(0).active);
}

// n keeps all three sealed cells. The question is asked only after a restore, so a later unlock
// just says Unlocked.
TEST_F(UnopenableAfterRestore, AnyOtherKeyKeepsThem) {
  open_restore(export_with_unopenable_cells().string());
  submit(U"REPLACE");
  submit(U"filepw");
  ASSERT_EQ(state().mode, Mode::ClearUnopenable);
  press(ch(U'n'));
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().unopenable_question());
  EXPECT_EQ(must(store::sealed_server_cells(db())).size(), 2u);
  EXPECT_EQ(must(store::sealed_tab_cells(db())).size(), 1u);
  // Asked once, after the restore only.
  state().master_key.reset();
  state().mode = Mode::Unlock;
  submit(U"filepw");
  EXPECT_EQ(state().status, "Unlocked.");
  EXPECT_FALSE(state().mode);
}

// A file that carries sealed passwords but no master password: none of them opens with the
// first master password set afterwards.
TEST_F(UnopenableAfterRestore, AFirstMasterPasswordAfterARestoreIsTriedToo) {
  const fs::path file = export_with_unopenable_cells();
  std::string text = tarnwick::testing::read_file(file);
  // Erases each whole line that starts with the key, newline included, so the file carries sealed
  // cells but no master password.
  for (const std::string key : {"kdf_salt = ", "verifier = "}) {
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    text.erase(at, text.find('\n', at) + 1 - at);
  }
  tarnwick::testing::write_file(file, text);
  open_restore(file.string());
  submit(U"REPLACE");
  ASSERT_FALSE(state().mode) << state().status;
  ASSERT_FALSE(state().master_password_set);
  press({ch(U's'), ch(U'm')});
  ASSERT_EQ(state().mode, Mode::NewMaster);
  submit(U"fresh");
  submit(U"fresh");
  // None of the three cells opens under a password set after the restore, so all three are listed
  // in order.
  EXPECT_EQ(state().status,
            "Master password set. Actions enabled. 3 sudo password(s) cannot be opened with this "
            "master password.");
  ASSERT_EQ(state().mode, Mode::ClearUnopenable);
  EXPECT_EQ(state().unopenable_question()->names,
            (std::vector<std::string>{"server a1", "server a2", "tab beta"}));
}

TEST_F(Backup, TheFileIsReadOffTheLoopWithItsProgressShown) {
  // 3000 servers keep the read going long enough to see its progress status and to have a second i
  // refused.
  const fs::path file = many_servers_export(3000);
  const std::size_t before = wakes();
  start_import(file);
  EXPECT_FALSE(state().mode);
  EXPECT_TRUE(state().status.starts_with("Reading " + file.string() + "… ")) << state().status;
  EXPECT_TRUE(state().status.ends_with(" (Esc cancels)")) << state().status;
  // One read at a time.
  press(ch(U'i'));
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "An import is already running — wait for it, or Esc to cancel it.");
  ASSERT_TRUE(wait_for_wake(before));
  EXPECT_TRUE(follow_import(app()));
  EXPECT_FALSE(app().import_read);
  ASSERT_EQ(state().mode, Mode::ConfirmReplace);
  ASSERT_TRUE(state().restore_question());
  EXPECT_EQ(state().restore_question()->servers, 3000u);
  submit(U"REPLACE");
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"many"}));
}

// Esc while reading cancels the read at once. The read still wakes the loop when it stops, and
// following it restores nothing and opens no question.
TEST_F(Backup, EscCancelsTheReadAndLeavesTheStoreAlone) {
  const std::size_t before = wakes();
  start_import(many_servers_export(3000));
  esc();
  EXPECT_EQ(state().status, "Import cancelled.");
  EXPECT_FALSE(state().quit);
  EXPECT_FALSE(import_running(app()));
  ASSERT_TRUE(wait_for_wake(before));
  follow_import(app());
  EXPECT_FALSE(app().import_read);
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().restore_question());
  EXPECT_EQ(state().status, "Import cancelled.");
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"ops"}));
  // A cancelled read makes room for the next one.
  open_restore(other_export().string());
  EXPECT_EQ(state().mode, Mode::ConfirmReplace);
}

// A prompt opened while the file was read is not taken over by the file's question.
TEST_F(Backup, TheReadFileWaitsForAnOpenPrompt) {
  // e opens the export prompt in Settings while the read runs. The finished read waits while the
  // prompt is open and asks ConfirmReplace once Esc has closed it.
  const std::size_t before = wakes();
  start_import(other_export());
  press(ch(U'e'));
  ASSERT_EQ(state().mode, Mode::ExportPath);
  ASSERT_TRUE(wait_for_wake(before));
  follow_import(app());
  EXPECT_EQ(state().mode, Mode::ExportPath);
  EXPECT_TRUE(app().import_read);
  // Esc goes to the prompt, not to the read.
  esc();
  EXPECT_FALSE(state().mode);
  EXPECT_TRUE(follow_import(app()));
  EXPECT_EQ(state().mode, Mode::ConfirmReplace);
  EXPECT_TRUE(state().restore_question());
}

}  // namespace
}  // namespace tarnwick::app
