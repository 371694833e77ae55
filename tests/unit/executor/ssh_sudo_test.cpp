#include "executor/ssh_sudo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnwick::executor {
namespace {

constexpr const char* PROMPT = "TARNWICK_SUDO_PROMPT_t0k:";
constexpr const char* READY = "TARNWICK_SUDO_READY_t0k:";

std::vector<std::string> sent(const util::Reply& reply) {
  return {reply.send.begin(), reply.send.end()};
}

TEST(SudoDialogue, RemoteCommandCarriesTheRunsPromptAndMarker) {
  const SudoDialogue dialogue("t0k", nullptr, "script\n");
  const std::string& command = dialogue.remote_command();
  EXPECT_TRUE(command.starts_with("bash -c '")) << command;
  EXPECT_EQ(command,
            "bash -c 'echo TARNWICK_SUDO_PID_t0k:$$ >&2; exec sudo -S -p "
            "\"TARNWICK_SUDO_PROMPT_t0k:\" bash -c \"echo TARNWICK_SUDO_READY_t0k: >&2; exec bash "
            "-s\"'");
  // One single-quoted word for the login shell, with nothing any shell would unquote inside.
  EXPECT_EQ(std::count(command.begin(), command.end(), '\''), 2);
  EXPECT_EQ(command.find('\\'), std::string::npos);
  EXPECT_NE(sudo_token(), sudo_token());
  EXPECT_EQ(sudo_token().size(), 32u);
}

// The password goes out once the prompt is complete, even when it arrives in pieces, and the
// script only after the ready marker.
TEST(SudoDialogue, PasswordAfterThePromptScriptAfterTheMarker) {
  const util::SecretBytes password("pw");
  SudoDialogue dialogue("t0k", &password, "script\n");
  std::string err = "lecture\nTARNWICK_SUDO_PRO";
  util::Reply reply = dialogue.reply("", err);
  EXPECT_TRUE(reply.send.empty());
  EXPECT_FALSE(reply.close_input || reply.end);
  err += "MPT_t0k:";
  reply = dialogue.reply("", err);
  EXPECT_EQ(sent(reply), std::vector<std::string>{"pw\n"});
  EXPECT_FALSE(reply.close_input || reply.end);
  // Nothing new: nothing sent again.
  EXPECT_TRUE(dialogue.reply("", err).send.empty());
  err += std::string(READY) + "\n";
  reply = dialogue.reply("", err);
  EXPECT_EQ(sent(reply), std::vector<std::string>{"script\n"});
  // Kept open for the script's watchdog.
  EXPECT_FALSE(reply.close_input);
  EXPECT_TRUE(dialogue.ready());
  EXPECT_FALSE(dialogue.refused());
  // A prompt of the script's own later on is none of ours.
  err += PROMPT;
  reply = dialogue.reply("", err);
  EXPECT_TRUE(reply.send.empty());
  EXPECT_FALSE(reply.end);
  EXPECT_EQ(dialogue.clean_stderr("lecture\n" + std::string(PROMPT) + READY + "\nwarning\n"),
            "lecture\nwarning\n");
}

// NOPASSWD, !authenticate or a cached ticket: no prompt, and the password is never written.
TEST(SudoDialogue, NoPromptNoPassword) {
  const util::SecretBytes password("touch /root/pwned");
  SudoDialogue dialogue("t0k", &password, "script\n");
  const util::Reply reply = dialogue.reply("", std::string(READY) + "\n");
  EXPECT_EQ(sent(reply), std::vector<std::string>{"script\n"});
  EXPECT_FALSE(reply.close_input);
}

TEST(SudoDialogue, ASecondPromptEndsTheRunAsRefused) {
  const util::SecretBytes password("wrong");
  SudoDialogue dialogue("t0k", &password, "script\n");
  std::string err = PROMPT;
  EXPECT_EQ(sent(dialogue.reply("", err)), std::vector<std::string>{"wrong\n"});
  err += std::string("Sorry, try again.\n") + PROMPT;
  const util::Reply reply = dialogue.reply("", err);
  EXPECT_TRUE(reply.end);
  EXPECT_TRUE(reply.send.empty());
  EXPECT_TRUE(dialogue.refused());
  EXPECT_FALSE(dialogue.ready());
  EXPECT_EQ(dialogue.clean_stderr(err), "Sorry, try again.\n");

  // Both prompts in one read: the password is not sent a second time.
  SudoDialogue again("t0k", &password, "script\n");
  const util::Reply both = again.reply("", std::string(PROMPT) + "Sorry\n" + PROMPT);
  EXPECT_TRUE(both.end);
  EXPECT_TRUE(again.refused());
}

// The process id to kill comes from a whole line of this run's marker, digits only.
TEST(SudoDialogue, SudoProcessIdFromItsMarkerLine) {
  const util::SecretBytes password("pw");
  SudoDialogue dialogue("t0k", &password, "script\n");
  (void)dialogue.reply("", "TARNWICK_SUDO_PID_t0k:12");
  EXPECT_EQ(dialogue.sudo_pid(), std::nullopt);
  const std::string err = "motd\nTARNWICK_SUDO_PID_t0k:1234\n" + std::string(PROMPT);
  (void)dialogue.reply("", err);
  EXPECT_EQ(dialogue.sudo_pid(), "1234");
  EXPECT_EQ(dialogue.clean_stderr(err), "motd\n");

  for (const char* bad : {"TARNWICK_SUDO_PID_t0k:12 3\n", "TARNWICK_SUDO_PID_t0k:\n",
                          "TARNWICK_SUDO_PID_t0k:-1\n", "TARNWICK_SUDO_PID_other:99\n"}) {
    SudoDialogue other("t0k", &password, "script\n");
    (void)other.reply("", bad);
    EXPECT_EQ(other.sudo_pid(), std::nullopt) << bad;
  }
}

TEST(SudoDialogue, APromptWithoutAPasswordIsARefusal) {
  SudoDialogue dialogue("t0k", nullptr, "script\n");
  const util::Reply reply = dialogue.reply("", PROMPT);
  EXPECT_TRUE(reply.end);
  EXPECT_TRUE(reply.send.empty());
  EXPECT_TRUE(dialogue.refused());
}

// Another run's marker, or the marker's text in the standard output, is not ours.
TEST(SudoDialogue, OnlyThisRunsMarkerOnStandardErrorCounts) {
  const util::SecretBytes password("pw");
  SudoDialogue dialogue("t0k", &password, "script\n");
  const util::Reply reply =
      dialogue.reply(READY, "TARNWICK_SUDO_READY_other:\nTARNWICK_SUDO_PROMPT_other:");
  EXPECT_TRUE(reply.send.empty());
  EXPECT_FALSE(reply.end);
  EXPECT_FALSE(dialogue.ready());
}

}  // namespace
}  // namespace tarnwick::executor
