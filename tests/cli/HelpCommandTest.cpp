// qnzb-cli help: the list, a command's help, the topics, the manual page, and
// a word that is none of them.

#include "cli/CliContext.h"
#include "cli/CliFixture.h"

namespace qnzb::test {
namespace {

// Each case runs one help request and checks its exit status. It also checks that the listed texts
// appear on out in the given order; the manual page escapes hyphens as \-.
TEST_F(CliTest, HelpTopicsAndManualPage) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> shown;  // in this order
  } cases[] = {
      {{"help"}, 0, {"  burn ", "  erase ", "  help ", "Topics", "  settings", "  environment", "  exit-status"}},
      {{"help", "burn"}, 0, {"Usage: burn [OPTIONS] PATH...", "--import-session"}},
      {{"help", "settings"}, 0, {"QNZB_INI", "VolumeLable", "CacheSize"}},
      {{"help", "environment"}, 0, {"QNZB_VDRIVE", "QNZB_DRIVES", "SOURCE_DATE_EPOCH"}},
      {{"help", "exit-status"}, 0, {"  0 ", "  2 ", "  3 ", "130 Ctrl-C"}},
      {{"help", "--man"}, 0, {".TH QNZB\\-CLI 1", ".SH OPTIONS", ".SS build\\-iso", ".SS burn\n", ".SS vdrive",
                              ".SH SETTINGS", ".SH ENVIRONMENT", ".SH EXIT STATUS"}},
      {{"help", "burnn"}, cli::ExitUsage, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const TCliRun run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Each search starts where the previous text was found, so a text printed out of order fails
    // the assertion.
    size_t at = 0;
    for (const std::string& text : c.shown) {
      at = run.out.find(text, at);
      ASSERT_NE(at, std::string::npos) << text << "\n" << run.out;
    }
    // Only the unknown word burnn fails, and its message on err names the word in quotes.
    if (c.status != 0) {
      EXPECT_NE(run.err.find("no command or topic \"burnn\""), std::string::npos) << run.err;
    }
  }
}

} // namespace
} // namespace qnzb::test
