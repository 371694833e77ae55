#pragma once

#include <string>
#include <string_view>

// The shell pieces that read and change the key files of an account, shared by the scan, the key
// scripts and the account creation (scripts.cpp puts them together). Key files are bytes: the
// pieces force LC_ALL=C, never rewrite a file holding a NUL byte, and open what lies under a
// directory the account can write only as the account.
namespace tarnwick::executor::key_files {

// The scan's accounts and their keys: TARNWICK_USER, TARNWICK_KEY and TARNWICK_UNREADABLE lines,
// then TARNWICK_DONE. Every key file sshd reads is read by a reader running as its account, with
// a deadline, a few readers at a time.
std::string scan_part();

// After "set -eu", the quoted parameters and the account's entry (ACCT, uid, gid, home): defines
// add_key_line, which appends KEY_LINE to the first key file sshd reads unless one of them holds
// it already.
std::string add_part();

// The same for has_key_lines: 0 when a key file sshd reads for the account holds a key line, 1
// when none does, 2 when one cannot be read whole.
std::string keys_part();

// The same for remove_key_body, which rewrites every key file sshd reads without the lines that
// hold BODY.
std::string remove_part();

// The programs that act as the account, as the scripts hold them between single quotes (bash,
// but for the perl reader): add_line LINE APPEND NEWMODE INHOME FILES..., remove_lines BODY
// check|apply FILES..., the scan's reader MAX FILES... and the perl reader MAX SECONDS MY_UID.
extern const std::string_view ADD_PROGRAM;
extern const std::string_view REMOVE_PROGRAM;
extern const std::string_view READER_PROGRAM;
extern const std::string_view PERL_READER_PROGRAM;

}  // namespace tarnwick::executor::key_files
