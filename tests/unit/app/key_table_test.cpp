#include "app/input/key_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "model/key_bindings.hpp"

// The key bindings and what the screens tell about them must agree: a hint names only keys that
// do something there, every key that does something is in the help, and no key does two things.
namespace tarnwick::app {
namespace {

using model::Command;
using model::KeyScope;

bool bound(KeyScope scope, Command command) {
  for (const Binding& binding : key_bindings()) {
    if (binding.scope == scope && binding.command == command && binding.handler != nullptr) {
      return true;
    }
  }
  return false;
}

std::set<Command> commands_in_help() {
  std::set<Command> told;
  for (const model::HelpLine& line : model::help_lines()) {
    told.insert(line.commands.begin(), line.commands.end());
  }
  return told;
}

TEST(KeyTable, EveryHintedKeyHasAHandlerWhereItIsHinted) {
  for (const model::FooterHint& hint : model::footer_hints()) {
    ASSERT_FALSE(hint.commands.empty()) << hint.text;
    for (const Command command : hint.commands) {
      EXPECT_TRUE(bound(hint.scope, command))
          << "\"" << hint.text << "\" hints command " << static_cast<int>(command);
    }
  }
}

TEST(KeyTable, EveryHandlerHasAHelpLine) {
  const std::set<Command> told = commands_in_help();
  for (const Binding& binding : key_bindings()) {
    EXPECT_NE(binding.handler, nullptr) << static_cast<int>(binding.command);
    EXPECT_TRUE(told.contains(binding.command))
        << "command " << static_cast<int>(binding.command) << " has no help line";
  }
}

TEST(KeyTable, TheHelpTellsOnlyOfBoundCommands) {
  std::set<Command> commands;
  for (const Binding& binding : key_bindings()) commands.insert(binding.command);
  for (const Command command : commands_in_help()) {
    EXPECT_TRUE(commands.contains(command)) << "command " << static_cast<int>(command);
  }
}

TEST(KeyTable, NoKeyDoesTwoThingsInOneScope) {
  const auto bindings = key_bindings();
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    for (std::size_t j = i + 1; j < bindings.size(); ++j) {
      const KeyMatch& a = bindings[i].key;
      const KeyMatch& b = bindings[j].key;
      const bool overlap = a.code == b.code && (a.code != term::KeyCode::Char ||
                                                (a.first <= b.last && b.first <= a.last));
      EXPECT_FALSE(bindings[i].scope == bindings[j].scope && overlap)
          << "bindings " << i << " and " << j;
    }
  }
}

TEST(KeyTable, KeysMatchWhateverTheModifiers) {
  const KeyMatch letter{term::KeyCode::Char, U'c', U'c'};
  EXPECT_TRUE(letter.matches(term::Key::character(U'c')));
  EXPECT_TRUE(letter.matches(term::Key::character(U'c', term::CTRL)));
  EXPECT_FALSE(letter.matches(term::Key::character(U'C')));
  EXPECT_FALSE(letter.matches(term::Key::of(term::KeyCode::Enter)));
  const KeyMatch digits{term::KeyCode::Char, U'1', U'9'};
  EXPECT_TRUE(digits.matches(term::Key::character(U'9')));
  EXPECT_FALSE(digits.matches(term::Key::character(U'0')));
  const KeyMatch up{term::KeyCode::Up, 0, 0};
  EXPECT_TRUE(up.matches(term::Key::of(term::KeyCode::Up, term::SHIFT)));
  EXPECT_FALSE(up.matches(term::Key::character(U'k')));
}

}  // namespace
}  // namespace tarnwick::app
