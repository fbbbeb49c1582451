// help: every command's own help, and the topics no command's help covers
// (the settings file, the environment, the exit statuses); with --man all of
// it as a manual page, which the build generates and installs.

#include <CLI/CLI.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliContext.h"
#include "cli/Commands.h"

namespace qnzb::cli {

namespace {

// One help topic. Name is the word that `help TOPIC` matches, Title is the manual page's section
// heading, and Text is what both print, roff-escaped for the manual.
struct TTopic {
  const char* Name;
  const char* Title;
  const char* Text;
};

constexpr TTopic Topics[] = {
    {"settings", "SETTINGS",
     "The defaults of every job come from section [Options] of the settings file QNZB.ini\n"
     "($QNZB_INI, else $XDG_CONFIG_HOME/QNZB.ini, else ~/.config/QNZB.ini). Options on the\n"
     "command line override them for one run and never write the file. Booleans are 1 or 0.\n"
     "\n"
     "  ArchiveFiles           take only files with the archive mark from folders (--archive-only)\n"
     "  ImportSession, SessionNo  carry session SessionNo over, -1 the last (--import-session N)\n"
     "  SavePath               Unchecked, Grayed or Checked (--save-path)\n"
     "  CloseDisc              close the disc after the session (--close-disc, --no-close-disc)\n"
     "  JolietFS               add Joliet names (--no-joliet)\n"
     "  TestWrite              simulate the write (--test-write, --no-test-write)\n"
     "  PerformOPC             laser power calibration before writing (--no-opc)\n"
     "  QuickSaveISO           build image files on one thread, without the cache (--quick)\n"
     "  Bootable, BootImage    make the disc bootable with this image (--boot IMAGE)\n"
     "  VolumeLable            the volume label (--volume); none: the first folder's name\n"
     "  CacheSize              read-ahead cache in bytes (--cache-size)\n"
     "  Verify                 read the session back after a burn and compare it (--verify, --no-verify)\n"
     "  EjectDisc, ShowFiles   used by the desktop program\n"},
    {"environment", "ENVIRONMENT",
     "  QNZB_INI           the settings file\n"
     "  XDG_CONFIG_HOME    where QNZB.ini is looked for when QNZB_INI is not set\n"
     "  QNZB_VDRIVE        the virtual recorder's folder (default ~/.local/share/qnzb/vdrive)\n"
     "  QNZB_DRIVES        drive letters for device nodes, as E=/dev/sr1,F=/dev/sr0 (empty: no real drives)\n"
     "  QNZB_LOCK_DIR      where the drive locks that keep two programs off one drive live\n"
     "                     (default $TMPDIR/qnzb-drive-locks, else /tmp/qnzb-drive-locks)\n"
     "  QNZB_MOUNTS        a mount table to read instead of /proc/self/mounts\n"
     "  SOURCE_DATE_EPOCH  seconds since 1970: the date of every volume (reproducible images)\n"
     "  TMPDIR             the folder of temporary files\n"},
    {"exit-status", "EXIT STATUS",
     "  0        done\n"
     "  1        the job failed or was refused; the last line on standard error says why\n"
     "  2        the command line is wrong (unknown option, a missing argument, a value that is no value)\n"
     "  3        done, but something asked for is not on the disc or in the image (each named with NOT ADDED)\n"
     "  128 + N  stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP); nothing half-written is left\n"},
};

// roff escapes: a backslash, and a leading dot or quote that would read as a request.
std::string Roff(const std::string& text) {
  // Works line by line, so every output line ends in '\n' even when the text's last line did not,
  // and an empty text gives an empty string.
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string escaped;
    for (const char c : line) {
      if (c == '\\')
        escaped += "\\e";
      else if (c == '-')
        escaped += "\\-";
      else
        escaped += c;
    }
    // A line starting with "." or "'" gets the zero-width "\&" in front, so it is printed instead
    // of being read as a request.
    if (!escaped.empty() && (escaped.front() == '.' || escaped.front() == '\''))
      escaped.insert(0, "\\&");
    out += escaped + '\n';
  }
  return out;
}

// Builds the page from fixed header requests, the main program's description and option help, one
// .SS section per subcommand with its full help, and one .SH section per topic. Help texts sit
// between .nf and .fi so their columns stay as formatted.
std::string ManPage(const CLI::App& app) {
  std::string page = ".TH QNZB\\-CLI 1 \"\" \"qnzb-cli " QNZB_VERSION "\" \"User Commands\"\n"
                     ".SH NAME\nqnzb\\-cli \\- burn files and folders to CD and DVD as ISO 9660 with Joliet names\n"
                     ".SH SYNOPSIS\n.B qnzb\\-cli\n[\\fB\\-v\\fR|\\fB\\-vv\\fR|\\fB\\-q\\fR] [\\fB\\-\\-json\\fR] "
                     "\\fICOMMAND\\fR [\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]\n"
                     ".SH DESCRIPTION\n" +
                     Roff(app.get_description()) + ".SH OPTIONS\n.nf\n" + Roff(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal)) +
                     ".fi\n.SH COMMANDS\n";
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    // The name passes through Roff, which ends it with the newline the .SS request needs.
    page += ".SS " + Roff(command->get_name()) + ".nf\n" + Roff(command->help()) + ".fi\n";
  }
  for (const TTopic& topic : Topics)
    page += std::string(".SH ") + topic.Title + "\n.nf\n" + Roff(topic.Text) + ".fi\n";
  return page;
}

// Prints to standard output, not as a result, and returns the exit status: 0, or ExitUsage for a
// word that is neither a command nor a topic.
int RunHelp(const CLI::App& app, const std::string& topic, bool man, TCliContext& context) {
  if (man) {
    context.Out << ManPage(app);
    return 0;
  }
  // The filter accepts everything, so the list holds every subcommand, help among them.
  const std::vector<const CLI::App*> commands = app.get_subcommands([](const CLI::App*) { return true; });
  if (topic.empty()) {
    std::string text = "Commands (qnzb-cli help COMMAND, or qnzb-cli COMMAND --help):\n";
    for (const CLI::App* command : commands) {
      std::string name = command->get_name();
      // Pads the name to 14 characters so the descriptions line up, keeping at least one space.
      // "info" becomes "info" plus ten spaces, and a 15-character name gets one space.
      name.resize(std::max<size_t>(name.size() + 1, 14), ' ');
      text += "  " + name + command->get_description() + "\n";
    }
    text += "Topics (qnzb-cli help TOPIC):\n";
    for (const TTopic& t : Topics)
      text += std::string("  ") + t.Name + "\n";
    text += "  man           all of it as a manual page (qnzb-cli help --man)\n";
    context.Out << text;
    return 0;
  }
  // The word "man" is handled as if --man had been given.
  if (topic == "man")
    return RunHelp(app, topic, true, context);
  // Command names are searched before topics, so a command sharing a topic's name would be shown
  // instead of the topic.
  for (const CLI::App* command : commands)
    if (command->get_name() == topic) {
      context.Out << command->help();
      return 0;
    }
  for (const TTopic& t : Topics)
    if (topic == t.Name) {
      context.Out << t.Text;
      return 0;
    }
  context.Error("no command or topic \"" + topic + "\": run qnzb-cli help for the list");
  return ExitUsage;
}

} // namespace

void AddHelpCommand(CLI::App& app, TCliContext& context) {
  struct TArgs {
    std::string Topic;
    bool Man = false;
  };
  // The parsed values live in a shared object held by the callback. app is captured by reference,
  // since the callback belongs to it.
  auto args = std::make_shared<TArgs>();
  CLI::App* command = app.add_subcommand("help", "Show a command's help, or a topic: settings, environment, exit-status");
  // TOPIC is optional. When it is left out it stays empty, and RunHelp prints the list.
  command->add_option("TOPIC", args->Topic, "A command or a topic; none: the list");
  command->add_flag("--man", args->Man, "Everything as a manual page (roff) on standard output");
  command->callback([&app, args, &context] { context.ExitCode = RunHelp(app, args->Topic, args->Man, context); });
}

} // namespace qnzb::cli
