#pragma once

// A small fleet for the commands for scripts, and what `report` and `where alice` print for
// it as JSON. Header only: the targets that use it link the store themselves.
#include <gtest/gtest.h>

#include <string>

#include "store/queries.hpp"
#include "store/store.hpp"

namespace tarnwick::testing {

// Keys made with ssh-keygen; the fingerprints are those `ssh-keygen -l` printed for them.
inline constexpr const char* ALICE_BODY =
    "AAAAC3NzaC1lZDI1NTE5AAAAIOEsPQzxT0GDD3suZ3jiI6u4kYZ2jJGrIXTkrouNTYdT";
inline constexpr const char* ALICE_FINGERPRINT =
    "SHA256:DSvK4miJiXmruBEu/ozlMmafcWGbys7FgTxpI9AFVck";
inline constexpr const char* BOB_BODY =
    "AAAAC3NzaC1lZDI1NTE5AAAAIE7pzIGykKMnlcdix5JRnCKr2DNbj7ZTrLTyjOw2Tqbl";
inline constexpr const char* BOB_FINGERPRINT = "SHA256:8Ky5JbpsBLeVmMkjk9/HysVjEQX38QRL3x4OBuHgzLQ";

// Tab "web": web1 (root with alice and bob, who is not in the keyring; deploy without keys)
// and web2 (a failed scan, no accounts). Tab "db": db1 (postgres with alice). A deleted tab
// and a deleted key that must not show.
inline void seed_script_fleet(store::Store& store) {
  const std::string alice = std::string("ssh-ed25519 ") + ALICE_BODY + " alice@laptop";
  const std::string bob = std::string("ssh-ed25519 ") + BOB_BODY + " ops \"lead\", paris";
  auto web = store::create_tab(store, "web");
  ASSERT_TRUE(web);
  auto web1 = store::insert_server(store, *web, "web1", "10.0.0.1");
  ASSERT_TRUE(web1);
  auto root = store::insert_user(store, *web1, "root");
  ASSERT_TRUE(root);
  ASSERT_TRUE(store::insert_authorized_key(store, *root, ALICE_BODY, alice));
  ASSERT_TRUE(store::insert_authorized_key(store, *root, BOB_BODY, bob));
  ASSERT_TRUE(store::insert_user(store, *web1, "deploy"));
  auto web2 = store::insert_server(store, *web, "web2", "10.0.0.2");
  ASSERT_TRUE(web2);
  ASSERT_TRUE(store::set_server_scan_error(store, *web2, std::string("ssh: connect timed out")));
  auto db = store::create_tab(store, "db");
  ASSERT_TRUE(db);
  auto db1 = store::insert_server(store, *db, "db1", "10.0.1.1");
  ASSERT_TRUE(db1);
  auto postgres = store::insert_user(store, *db1, "postgres");
  ASSERT_TRUE(postgres);
  ASSERT_TRUE(store::insert_authorized_key(store, *postgres, ALICE_BODY, alice));
  auto gone = store::create_tab(store, "gone");
  ASSERT_TRUE(gone);
  auto old = store::insert_server(store, *gone, "old", "10.9.9.9");
  ASSERT_TRUE(old);
  ASSERT_TRUE(store::delete_tab(store, *gone));
  ASSERT_TRUE(store::insert_key(store, "alice", "ssh-ed25519", ALICE_BODY, "alice@laptop"));
  auto removed = store::insert_key(store, "bob", "ssh-ed25519", BOB_BODY, "bob");
  ASSERT_TRUE(removed);
  ASSERT_TRUE(store::delete_key(store, *removed));
}

inline std::string script_fleet_report_json() {
  return std::string(R"({"tabs":[{"name":"web","servers":[)") +
         R"({"host":"web1","address":"10.0.0.1","state":"ok","scan_error":null,"accounts":[)" +
         R"({"name":"deploy","keys":[]},)" +
         R"({"name":"root","keys":[{"name":"alice","algorithm":"ssh-ed25519","fingerprint":")" +
         ALICE_FINGERPRINT + R"(","comment":"alice@laptop"},)" +
         R"({"name":null,"algorithm":"ssh-ed25519","fingerprint":")" + BOB_FINGERPRINT +
         R"(","comment":"ops \"lead\", paris"}]}]},)" +
         R"({"host":"web2","address":"10.0.0.2","state":"error",)" +
         R"("scan_error":"ssh: connect timed out","accounts":[]}]},)" +
         R"({"name":"db","servers":[{"host":"db1","address":"10.0.1.1","state":"ok",)" +
         R"("scan_error":null,"accounts":[{"name":"postgres","keys":[{"name":"alice",)" +
         R"("algorithm":"ssh-ed25519","fingerprint":")" + ALICE_FINGERPRINT +
         R"(","comment":"alice@laptop"}]}]}]}]})" + "\n";
}

inline std::string script_fleet_where_alice_json() {
  return std::string(R"({"keys":[{"name":"alice","algorithm":"ssh-ed25519","fingerprint":")") +
         ALICE_FINGERPRINT + R"(","comment":"alice@laptop","holders":[)" +
         R"({"tab":"web","server":"web1","address":"10.0.0.1","state":"ok","account":"root"},)" +
         R"({"tab":"db","server":"db1","address":"10.0.1.1","state":"ok","account":"postgres"})" +
         "]}]}\n";
}

}  // namespace tarnwick::testing
