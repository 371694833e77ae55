#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// The shared ssh connections this process has used. Each one's master outlives the run that
// opened it (ControlPersist); on quitting they are told to stop, so that no authenticated
// connection to a server stays behind the program.
namespace tarnwick::executor {

struct SharedConnection {
  std::string host;
  std::string login_user;
  auto operator<=>(const SharedConnection&) const = default;
};

// Remembers a connection a run is about to share. Safe from any thread.
void note_shared_connection(std::string_view host, std::string_view login_user);

// The connections noted so far.
std::vector<SharedConnection> shared_connections();

// Asks the master of every noted connection to stop: it takes no new session and ends when
// the sessions still using it (another instance's, say) have ended. A few at a time, each
// within `deadline`; a master already gone is no error.
void stop_shared_connections(std::chrono::milliseconds deadline = std::chrono::seconds(3));

}  // namespace tarnwick::executor
