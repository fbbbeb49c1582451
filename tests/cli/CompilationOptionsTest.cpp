// The pieces under every job subcommand: option parsing, settings under
// options, PATH arguments to rows, and where log lines go.

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "cli/CliContext.h"
#include "cli/CompilationOptions.h"
#include "engine/device/qnConst.h"
#include "engine/image/qnCDBC.h"
#include "engine/runtime/DateTime.h"
#include "support/TempDir.h"

namespace qnzb::test {
namespace {

using cli::TCliContext;
using cli::TCompilationFlags;

// Builds a bare CLI11 app that holds only the compilation options and parses args into fresh
// flags. CLI::App::parse takes a vector of arguments last-first, hence the reverse. A rejected
// value escapes as CLI::ParseError.
TCompilationFlags Parse(std::vector<std::string> args) {
  TCompilationFlags flags;
  CLI::App app;
  cli::AddCompilationFlags(app, flags);
  std::reverse(args.begin(), args.end());
  app.parse(args);
  return flags;
}

TEST(CompilationOptions, ParsedIntoFlags) {
  // SavePath names match in any letter case. With no --save-path the field stays an empty
  // optional, so the settings file keeps its say.
  EXPECT_EQ(Parse({"--save-path", "GRAYED"}).SavePath, TSavePath::Grayed);
  EXPECT_EQ(Parse({"--save-path", "checked"}).SavePath, TSavePath::Checked);
  EXPECT_EQ(Parse({"--save-path", "Unchecked"}).SavePath, TSavePath::Unchecked);
  EXPECT_EQ(Parse({}).SavePath, std::nullopt);
  // Sizes take an optional K, M or G suffix in either case, each a power of 1024: 16M is 16 ×
  // 1048576 = 16777216 bytes and 512K is 512 × 1024 = 524288.
  const struct {
    const char* text;
    int64_t bytes;
  } sizes[] = {{"4096", 4096}, {"16M", 16777216}, {"16m", 16777216}, {"512K", 524288}, {"1G", 1073741824}};
  for (const auto& size : sizes)
    EXPECT_EQ(Parse({"--cache-size", size.text}).CacheSize, size.bytes) << size.text;
  // Zero, negatives and unknown suffixes are refused, and so is 2G while 1G passes, so the
  // accepted range ends between the two.
  for (const char* bad : {"0", "-5", "2G", "12Q"})
    EXPECT_THROW(Parse({"--cache-size", bad}), CLI::ParseError) << bad;

  TempDir tmp;
  // --boot wants a file that exists, so a 2048-byte image is written first; a missing path is
  // refused while parsing.
  const std::string boot = tmp.write("b.img", std::string(2048, 'b'));
  const TCompilationFlags all = Parse({"--volume", "", "--no-joliet", "--boot", boot, "--no-recursive",
                                       "--archive-only", "--quick"});
  EXPECT_EQ(all.Volume, "");  // an empty label is a label
  EXPECT_EQ(all.Boot, boot);
  EXPECT_THROW(Parse({"--boot", tmp.at("missing.img")}), CLI::ParseError);
  EXPECT_TRUE(all.NoJoliet && all.NoRecursive && all.ArchiveOnly && all.Quick);
  // With nothing given every optional stays empty and every switch false.
  const TCompilationFlags none = Parse({});
  EXPECT_FALSE(none.Volume || none.Boot || none.CacheSize || none.NoJoliet || none.NoRecursive ||
               none.ArchiveOnly || none.Quick);
}

TEST(CompilationOptions, FlagsOverrideTheFileOnlyWhereGiven) {
  TempDir tmp;
  const std::string ini = tmp.write("QNZB.ini",
                                    "[Options]\nBootable=0\nBootImage=/ini.img\nSavePath=Checked\nArchiveFiles=0\n"
                                    "QuickSaveISO=0\nCacheSize=4194304\n");
  TQNZBurner burner(nullptr);
  TAppOptions options;
  // With empty flags the file's values land on the component: CacheSize=4194304 is 2048 × 2048 and
  // comes through unchanged.
  cli::ApplySettings(burner, options, {}, ini);
  EXPECT_EQ(burner.CacheSize(), 4194304);
  EXPECT_TRUE(burner.PerformOPC);  // design value: no key in the file

  TCompilationFlags flags;
  flags.Boot = "/cli.img";
  flags.SavePath = TSavePath::Unchecked;
  flags.ArchiveOnly = flags.Quick = true;
  flags.CacheSize = 3000000;
  cli::ApplySettings(burner, options, flags, ini);
  // The file says Bootable=0, yet naming a boot image turns Bootable on.
  EXPECT_TRUE(burner.Bootable);
  EXPECT_EQ(burner.BootImage, "/cli.img");
  EXPECT_EQ(options.SavePath, TSavePath::Unchecked);
  EXPECT_TRUE(options.ArchiveOnly);
  EXPECT_TRUE(options.QuickSaveISO);
  // 3000000 / 2048 ≈ 1464.8, and the expected 2998272 is 1464 whole 2048-byte blocks.
  EXPECT_EQ(burner.CacheSize(), 2998272);  // through the component's setter
}

TEST(CompilationOptions, PathsBecomeAbsoluteRows) {
  TempDir tmp;
  const std::string file = tmp.write("d/f.txt", "f");
  tmp.mkdir("d/sub");
  std::ostringstream out, err;
  TCliContext context(out, err);
  const auto rows = cli::RowsFromPaths(
      {tmp.at("d"), tmp.at("d/sub//"), tmp.at("d/sub/../f.txt"), tmp.at("./d/.")}, false, context);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 4u);
  // A directory row ends in exactly one slash and a file row has none; Recursive follows the
  // second argument of RowsFromPaths.
  EXPECT_EQ((*rows)[0].Path, tmp.at("d/"));
  EXPECT_FALSE((*rows)[0].Recursive);
  EXPECT_EQ((*rows)[1].Path, tmp.at("d/sub/"));
  EXPECT_EQ((*rows)[2].Path, file);
  EXPECT_EQ((*rows)[3].Path, tmp.at("d/"));
  EXPECT_TRUE(cli::RowsFromPaths({tmp.at("d")}, true, context)->front().Recursive);

  // A relative path is joined to the current directory and .. is removed by text alone, because
  // some/where need not exist. generic_string gives forward slashes on every platform.
  const std::string relative = cli::AbsolutePath("some/where/../file");
  EXPECT_EQ(relative, (std::filesystem::current_path() / "some/file").generic_string());
  EXPECT_EQ(err.str(), "");
}

TEST(CompilationOptions, VolumeLabelByDefaultAndCut) {
  const TempDir tmp;
  tmp.write("file.txt", "f");
  tmp.mkdir("Holiday Photos");
  const std::string longer(40, 'x');
  const std::string accented = std::string(31, 'a') + "\xC3\xA9z";  // é across byte 32
  // An empty given label is derived. It is the one directory among the paths, upper-cased, or
  // failing that QNZB_ followed by DateCreation's day. A label that is too long is cut to 32
  // bytes, dropping a whole UTF-8 character rather than splitting it, and a warning follows.
  const struct {
    std::string given;
    std::vector<std::string> paths;
    std::string label;
    bool warned;
  } cases[] = {
      {"Mine", {tmp.at("Holiday Photos")}, "Mine", false},
      {"", {tmp.at("file.txt"), tmp.at("Holiday Photos/.")}, "HOLIDAY PHOTOS", false},
      {"", {tmp.at("Holiday Photos/")}, "HOLIDAY PHOTOS", false},
      {"", {tmp.at("file.txt")}, "QNZB_20260314", false},
      {"", {"/"}, "QNZB_20260314", false},
      {longer, {}, std::string(32, 'x'), true},
      {accented, {}, std::string(31, 'a'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TQNZBurner burner(nullptr);
    burner.IdVolume = c.given;
    // DateCreation is a day number and the .5 sets it at midday; only the day appears in the
    // derived label.
    burner.DateCreation = EncodeDate(2026, 3, 14) + 0.5;
    std::ostringstream out, err;
    TCliContext context(out, err);
    cli::SettleVolumeLabel(burner, c.paths, context);
    EXPECT_EQ(burner.IdVolume, c.label);
    // Only a cut label prints the "recorded as" warning.
    EXPECT_EQ(err.str().find("recorded as") != std::string::npos, c.warned) << err.str();
  }
}

TEST(CliContext, LinesGoWhereTheSwitchesSay) {
  // By default plain lines and errors show. Verbose shows every type, and quiet keeps only errors.
  const struct {
    bool verbose, quiet;
    uint8_t type;
    bool shown;
  } rows[] = {
      {false, false, mtPlain, true},  {false, false, mtProgress, false}, {false, false, mtTable, false},
      {false, false, mtError, true},  {true, false, mtPlain, true},      {true, false, mtProgress, true},
      {true, false, mtTable, true},   {true, false, mtError, true},      {false, true, mtPlain, false},
      {false, true, mtProgress, false}, {false, true, mtError, true},
  };
  for (const auto& row : rows) {
    std::ostringstream out, err;
    TCliContext context(out, err);
    context.Verbose = row.verbose;
    context.Quiet = row.quiet;
    TQNZBurner burner(nullptr);
    // Attach routes the component's messages to this context and copies Verbose into DoDebug.
    context.Attach(burner);
    EXPECT_EQ(burner.DoDebug, row.verbose);
    burner.SendDebugMessage("line", row.type);
    EXPECT_EQ(err.str(), row.shown ? "line\n" : "") << int(row.type) << row.verbose << row.quiet;
    context.Result("result");
    // Result goes to out whatever the switches say.
    EXPECT_EQ(out.str(), "result\n");  // what was asked for, quiet or not
    context.Error("bad");
    // Errors and warnings carry the qnzb-cli: prefix and reach err whatever Verbose and Quiet say.
    EXPECT_NE(err.str().find("qnzb-cli: bad\n"), std::string::npos);
    context.Warning("odd");
    EXPECT_NE(err.str().find("qnzb-cli: warning: odd\n"), std::string::npos);
  }
}

} // namespace
} // namespace qnzb::test
