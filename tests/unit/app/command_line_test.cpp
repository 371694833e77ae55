/*
 * Checks how parse_command_line turns arguments into one operation. It covers which option wins,
 * how --export and --import take a path and --replace, and which inputs are refused and whether as
 * usage errors. Each result is an expected-like value holding one variant alternative, or an error
 * with a message and a kind.
 */
#include "app/cli/command_line.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, SelectsTheOperation) {
  // --version decides even when an unknown option follows it, and -V and --help still apply after
  // --incognito. When --help and --version both appear, the first one wins.
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(*parse_command_line({"-V"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(*parse_command_line({"--version"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(*parse_command_line({"--incognito", "-V"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(*parse_command_line({"--version", "--bogus"})));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(*parse_command_line({"-h"})));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(*parse_command_line({"--help"})));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(*parse_command_line({"--incognito", "--help"})));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(*parse_command_line({"--help", "--version"})));
  EXPECT_TRUE(std::holds_alternative<SelfUpdate>(*parse_command_line({"--update"})));
  EXPECT_TRUE(std::holds_alternative<SelfUpdate>(*parse_command_line({"--upgrade"})));

  // With no operation given the result is Interactive, and --incognito may be repeated.
  auto plain = parse_command_line({});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(std::get<Interactive>(*plain).incognito);
  auto masked = parse_command_line({"--incognito", "--incognito"});
  ASSERT_TRUE(masked);
  EXPECT_TRUE(std::get<Interactive>(*masked).incognito);
}

TEST(CommandLine, ExportAndImportTakeAPath) {
  // Arguments after the export path are ignored.
  auto exp = parse_command_line({"--export", "out.toml", "ignored"});
  ASSERT_TRUE(exp);
  EXPECT_EQ(std::get<ExportTo>(*exp).path, "out.toml");

  // --replace counts only when it comes right after the import path; after any other argument it
  // is ignored.
  struct Case {
    Args args;
    bool replace;
  } cases[] = {
      {{"--import", "b.toml"}, false},
      {{"--import", "b.toml", "--replace"}, true},
      {{"--import", "b.toml", "extra"}, false},
      {{"--import", "b.toml", "extra", "--replace"}, false},
      {{"--incognito", "--import", "b.toml", "--replace"}, true},
  };
  for (const auto& c : cases) {
    auto cmd = parse_command_line(c.args);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(std::get<ImportFrom>(*cmd).path, "b.toml");
    EXPECT_EQ(std::get<ImportFrom>(*cmd).replace, c.replace) << c.args.size();
  }
}

TEST(CommandLine, Refusals) {
  // An empty argument is an unknown option with an empty name, and --incognito before a bare
  // --export still asks for a path.
  struct Case {
    Args args;
    const char* message;
    // An unknown option is a usage error (the caller points at --help); a missing path is not.
    bool usage;
  } cases[] = {
      {{"-v"}, "unknown option -v", true},
      {{"--incognito", "--helpme"}, "unknown option --helpme", true},
      {{"-H"}, "unknown option -H", true},
      {{"--export"}, "--export needs a file path", false},
      {{"--import"}, "--import needs a file path", false},
      {{"--incognito", "--export"}, "--export needs a file path", false},
      {{""}, "unknown option ", true},
  };
  for (const auto& c : cases) {
    auto cmd = parse_command_line(c.args);
    ASSERT_FALSE(cmd) << c.message;
    EXPECT_EQ(cmd.error().message(), c.message);
    EXPECT_EQ(cmd.error().kind() == util::Error::Kind::Usage, c.usage) << c.message;
  }
}

}  // namespace
}  // namespace tarnwick::app
