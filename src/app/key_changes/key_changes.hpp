#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/app.hpp"

// Adding and removing the active keyring key on accounts: one account from its matrix cell
// (space), or the same account on every server of the tab (A, after a confirmation). The key
// worker runs the changes of one server one at a time; the cell changes when the server has
// confirmed.
namespace tarnwick::app {

// Why the key must not be sent to a server, or nothing when it may: an empty body, a body that
// is not base64, or a line break or NUL byte in its type, body or comment (after a foreign
// restore or a bad paste) would write something else than one key line.
std::optional<std::string> unsendable_key_reason(const store::KeyringKey& key);

// What came of queueing one key change.
enum class KeyQueued {
  Queued,
  // The run needs sudo and no password can be opened for the server.
  NoPassword,
  // The audit log could not tell of it, or the key worker did not take it; the status line says
  // why.
  Refused,
};

// Queues one key change on the key worker for a server (of any tab) and marks the server
// busy, after writing its intent to the audit log; nothing is queued unless the answer is
// Queued. `job`, when given, receives the queued job's number.
KeyQueued queue_key_job(App& app, const store::Server& server, const std::string& account,
                        const store::KeyringKey& key, bool add, std::uint64_t* job = nullptr);

// Space: adds the active key to the selected account, or removes it when the account has it.
void toggle_key(App& app);

// A: asks to add (or remove) the active key for the selected account's name on every server of
// the tab that has such an account, the filter notwithstanding. y queues the changes on the
// servers taken when it was asked.
void prepare_fill(App& app);
void confirm_fill(App& app);

}  // namespace tarnwick::app
