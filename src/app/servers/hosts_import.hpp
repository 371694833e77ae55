#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"

// Servers enter a tab from a pasted hosts list: one "address [host name]" per line, fields
// separated by spaces, tabs or commas.
namespace tarnwick::app {

struct HostLine {
  std::string ip;
  std::string ssh_hostname;
};

struct ParsedHosts {
  std::vector<HostLine> hosts;
  // Lines refused because the address or the host name starts with "-": ssh and ping would
  // read such a word as an option.
  std::size_t refused = 0;
};

// a: asks for the hosts list; Ctrl-X adds them to the current tab.
void open_paste_hosts(App& app);
void submit_paste_hosts(App& app);

// The host lines of a pasted text, in input order; blank lines and "#" comments skipped.
ParsedHosts parse_host_lines(std::string_view text);

// Adds the pasted hosts to the current tab in one transaction, stopping at the first failing
// insert (the servers before it are kept); reloads and reports the count.
void import_pasted_hosts(App& app, std::string_view text);

}  // namespace tarnwick::app
