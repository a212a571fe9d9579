/*
 * Tests one FlagSet parsed repeatedly: accepted forms, where parsing stops, the outcome and error
 * text for each bad input, and the Usage layout.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(FlagsTest, ParsesFormsAndStopsAtFirstPositional) {
  bool version = false;
  int64_t keep = 14;
  FlagSet fs("vaultctl");
  fs.Bool("version", &version, "print the version and exit");
  fs.Int("keep", &keep, "number to keep");

  // "pos" stops parsing, so the later "-keep=9" is left in Args() and keep stays 3.
  ASSERT_EQ(fs.Parse({"--keep", "3", "-version", "pos", "-keep=9"}), FlagSet::Outcome::kOk);
  EXPECT_TRUE(version);
  EXPECT_EQ(keep, 3);
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"pos", "-keep=9"}));

  // The previous call's leftovers are cleared; "--" is dropped and "-x" after it is kept as
  // positional.
  ASSERT_EQ(fs.Parse({"-keep=-2", "-version=false", "--", "-x"}), FlagSet::Outcome::kOk);
  EXPECT_EQ(keep, -2);
  EXPECT_FALSE(version);
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"-x"}));
}

TEST(FlagsTest, ReportsErrorsAndHelp) {
  bool version = false;
  int64_t keep = 14;
  FlagSet fs("vaultctl");
  fs.Bool("version", &version, "print the version and exit");
  fs.Int("keep", &keep, "number to keep");

  struct {
    std::vector<std::string> args;
    FlagSet::Outcome want;
    const char* error;
  } cases[] = {
      {{"-nope"}, FlagSet::Outcome::kError, "flag provided but not defined: -nope"},
      {{"-keep"}, FlagSet::Outcome::kError, "flag needs an argument: -keep"},
      {{"-keep=ten"}, FlagSet::Outcome::kError, "invalid value \"ten\" for -keep: not an integer"},
      {{"-version=maybe"},
       FlagSet::Outcome::kError,
       "invalid boolean value \"maybe\" for -version"},
      {{"---x"}, FlagSet::Outcome::kError, "bad flag syntax: ---x"},
      {{"-h"}, FlagSet::Outcome::kHelp, ""},
      {{"--help"}, FlagSet::Outcome::kHelp, ""},
  };
  for (const auto& c : cases) {
    // Error() is checked after every case, so the help outcomes must also leave it empty.
    EXPECT_EQ(fs.Parse(c.args), c.want) << c.args[0];
    EXPECT_EQ(fs.Error(), c.error);
  }
  // -version shows no "(default ...)" because false records an empty default, while keep's 14 is
  // shown.
  EXPECT_EQ(fs.Usage(),
            "usage of vaultctl:\n  -version\n    \tprint the version and exit\n"
            "  -keep int\n    \tnumber to keep (default 14)\n");
}

}  // namespace
}  // namespace vt
