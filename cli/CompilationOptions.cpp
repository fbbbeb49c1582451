/*
 * Turns the shared compilation options into a component's settings and turns PATH arguments into
 * compilation rows. AddCompilationFlags registers the options, each parsed into a
 * TCompilationFlags the caller keeps alive. ApplySettings then applies the design values, the
 * settings file and those flags in that order, so a flag given on the command line wins.
 * SettleVolumeLabel runs after that to choose and trim the label. RowsFromPaths makes each path
 * absolute before building its row and stops at the first unusable one.
 */
#include "cli/CompilationOptions.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <utility>

#include "cli/CliContext.h"
#include "engine/image/qnCDBC.h"
#include "engine/runtime/DateTime.h"
#include "engine/runtime/Strings.h"
#include "platform/System.h"
#include "platform/PathText.h"

namespace qnzb::cli {

namespace fs = std::filesystem;

namespace {

// The primary volume descriptor's label field.
constexpr size_t LabelBytes = 32;

// Only AddPostGapFlag uses this text, and AddCompilationFlags calls AddPostGapFlag, so subcommands
// with and without a compilation show the same help.
constexpr const char* PostGapHelp =
    "Don't pad a session shorter than 300 sectors with zeros up to 300 (the post-gap; default: padded)";

// An identifier option: at most `limit` bytes, the size of its field in the
// primary volume descriptor (cutting it there would record something else).
void AddIdentifier(CLI::App& command, const char* name, std::optional<std::string>& field, size_t limit,
                   const char* what, const char* type = "TEXT") {
  // For example, "Publisher identifier, at most 128 characters".
  const std::string help = std::string(what) + ", at most " + std::to_string(limit) + " characters";
  // The lambda holds `field` by reference, so the optional must outlive parsing. It is set only
  // when the option appears on the command line.
  command.add_option_function<std::string>(name, [&field](const std::string& v) { field = v; }, help)
      ->type_name(type)
      ->check(CLI::Validator(
          [limit](const std::string& v) {
            // An empty string tells CLI11 the value passes; any other text is the error it shows.
            // The size counts bytes, so a 129-byte publisher gives "129 characters, more than the
            // 128 the volume descriptor holds".
            return v.size() <= limit ? std::string()
                                     : std::to_string(v.size()) + " characters, more than the " +
                                           std::to_string(limit) + " the volume descriptor holds";
          },
          ""));
}

} // namespace

// The flag is stored straight into flags.NoPostGap; ApplySettings later turns it into WritePostGap
// = false.
void AddPostGapFlag(CLI::App& command, TCompilationFlags& flags) {
  command.add_flag("--no-post-gap", flags.NoPostGap, PostGapHelp);
}

void AddCompilationFlags(CLI::App& command, TCompilationFlags& flags) {
  command
      .add_option_function<std::string>(
          "--volume", [&flags](const std::string& v) { flags.Volume = v; }, "Volume label (default: VolumeLable)")
      ->type_name("TEXT");
  command.add_flag("--no-joliet", flags.NoJoliet, "Leave out the Joliet names (default: JolietFS)");
  command
      .add_option_function<std::string>(
          "--boot", [&flags](const std::string& v) { flags.Boot = v; },
          "Make the image bootable with this floppy or hard-disk image (default: Bootable, BootImage)")
      ->type_name("IMAGE")
      // Named here, the image must exist; only the settings file's BootImage
      // falls back to a build without a boot record.
      ->check(CLI::ExistingFile);
  // IsMember with ignore_case replaces "Grayed" or "GRAYED" with the listed spelling before the
  // function runs, so SavePathFromText only ever sees one of the three lower-case words.
  command
      .add_option_function<std::string>(
          "--save-path", [&flags](const std::string& v) { flags.SavePath = SavePathFromText(v); },
          "Where entries land: unchecked = in the root, checked = under their whole source path, "
          "grayed = under their last folder (default: SavePath)")
      ->type_name("checked|grayed|unchecked")
      ->transform(CLI::IsMember({"checked", "grayed", "unchecked"}, CLI::ignore_case).description(""));
  command.add_flag("--no-recursive", flags.NoRecursive, "Take only the files directly in each folder PATH");
  command.add_flag("--archive-only", flags.ArchiveOnly,
                   "Take only files with the archive attribute from folders (default: ArchiveFiles)");
  command.add_flag("--quick", flags.Quick, "Build the image in the quick mode (default: QuickSaveISO)");
  // AsSizeValue(false) reads K, M and G as powers of 1024, so "4M" becomes 4194304. The Range
  // check runs after it and refuses 0 and anything above INT32_MAX, which keeps the int32_t cast
  // in ApplySettings exact.
  command
      .add_option_function<int64_t>(
          "--cache-size", [&flags](const int64_t& v) { flags.CacheSize = v; },
          "Read-ahead cache in bytes, with K, M or G for binary units; at least 2M is used, at most 2G-1 "
          "accepted (default: CacheSize)")
      ->type_name("BYTES")
      ->transform(CLI::AsSizeValue(false).description(""))
      ->check(CLI::Range(int64_t{1}, int64_t{INT32_MAX}).description(""));
  AddPostGapFlag(command, flags);
  AddIdentifier(command, "--system-id", flags.SystemId, 32, "System identifier");
  AddIdentifier(command, "--volume-set", flags.VolumeSet, 128, "Volume set identifier");
  AddIdentifier(command, "--publisher", flags.Publisher, 128, "Publisher identifier");
  AddIdentifier(command, "--preparer", flags.Preparer, 128, "Data preparer identifier");
  AddIdentifier(command, "--application-id", flags.ApplicationId, 128, "Application identifier");
  AddIdentifier(command, "--copyright-file", flags.CopyrightFile, 37,
                "Name of the copyright file (in the root of the volume)", "NAME");
  AddIdentifier(command, "--abstract-file", flags.AbstractFile, 37,
                "Name of the abstract file (in the root of the volume)", "NAME");
  AddIdentifier(command, "--bibliographic-file", flags.BibliographicFile, 37,
                "Name of the bibliographic file (in the root of the volume)", "NAME");
}

void ApplySettings(TQNZBurner& burner, TAppOptions& options, const TCompilationFlags& flags,
                   const std::string& iniPath, TCliContext* context) {
  // The context is optional here, so without one the same prefixed text goes to the platform log.
  const auto warn = [context](const std::string& text) {
    if (context != nullptr)
      context->Warning(text);
    else
      platform::PlatformLog(std::string(ProgramName) + ": warning: " + text);
  };
  ApplyDesignValues(burner);
  std::error_code ec;
  // An empty path counts as not found and is never examined. A status that fails sets ec, so only
  // a path that exists, can be examined and is not a regular file draws the warning. LoadSettings
  // is called with the path in every case.
  const fs::file_type type = iniPath.empty() ? fs::file_type::not_found : fs::status(iniPath, ec).type();
  if (type != fs::file_type::not_found && type != fs::file_type::regular && !ec)
    warn("the settings file is not a regular file, so it was not read: " + iniPath);
  LoadSettings(burner, options, iniPath);
  // Each override below applies only when the option was given; otherwise the value from the
  // settings file stays.
  if (flags.Volume)
    burner.IdVolume = *flags.Volume;
  if (flags.NoJoliet)
    burner.JolietFileSystem = false;
  if (flags.Boot) {
    burner.Bootable = true;
    burner.BootImage = *flags.Boot;
  }
  if (flags.SavePath)
    options.SavePath = *flags.SavePath;
  if (flags.ArchiveOnly)
    options.ArchiveOnly = true;
  if (flags.Quick)
    options.QuickSaveISO = true;
  if (flags.CacheSize)
    burner.SetCacheSize(static_cast<int32_t>(*flags.CacheSize));
  if (flags.NoPostGap)
    burner.WritePostGap = false;
  // Each pair binds an optional flag to the component's string by reference, so the loop below
  // writes the component's fields directly.
  const std::pair<const std::optional<std::string>&, std::string&> identifiers[] = {
      {flags.SystemId, burner.IdSystem},           {flags.VolumeSet, burner.IdVolumeSet},
      {flags.Publisher, burner.IdPublisher},       {flags.Preparer, burner.IdPreparer},
      {flags.ApplicationId, burner.IdApplication}, {flags.CopyrightFile, burner.FileCopyright},
      {flags.AbstractFile, burner.FileAbstract},   {flags.BibliographicFile, burner.FileBibliographic},
  };
  for (const auto& [given, property] : identifiers)
    if (given)
      property = *given;
  // A non-empty text from StampVolumeDates is a warning about the dates; the stamping itself has
  // already happened.
  if (const std::string warning = StampVolumeDates(burner); !warning.empty())
    warn(warning);
}

void SettleVolumeLabel(TQNZBurner& burner, const std::vector<std::string>& paths, TCliContext& context) {
  std::string& label = burner.IdVolume;
  if (label.empty()) {
    for (const std::string& given : paths) {
      std::error_code ec;
      // A path that is not a folder, or whose type cannot be read, is passed over.
      if (!fs::is_directory(platform::PathOf(given), ec))
        continue;
      // "photos/" and "photos/." name the folder photos; "/" names none.
      fs::path path = fs::absolute(platform::PathOf(given), ec).lexically_normal();
      // lexically_normal turns "/data/photos/." into "/data/photos/", whose filename is empty, so
      // its parent gives PHOTOS. For "/" the parent is "/" again, the label stays empty, the loop
      // still breaks, and the date label follows.
      if (!path.has_filename())
        path = path.parent_path();
      label = UpperCase(platform::PathText(path.filename()));
      break;
    }
    if (label.empty())
      label = "QNZB_" + FormatDateTime("yyyymmdd", burner.DateCreation);
  }
  // The limit is in bytes, and UTF-8 continuation bytes have the form 10xxxxxx. For example, 31
  // ASCII bytes followed by a two-byte character make 33 bytes; byte 32 is a continuation byte, so
  // the cut moves back to 31 and the whole character goes.
  if (label.size() > LabelBytes) {
    // Cut where a character begins, not inside one.
    size_t cut = LabelBytes;
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80)
      --cut;
    label.resize(cut);
    context.Warning("the volume label is longer than the " + std::to_string(LabelBytes) +
                    " characters it holds: recorded as \"" + UpperCase(label) + "\"");
  }
}

std::string AbsolutePath(const std::string& path) {
  // "/" throughout, as the user's own paths and the program's messages have it.
  return platform::PathText(fs::absolute(platform::PathOf(path)).lexically_normal());
}

std::optional<TCompilation> RowsFromPaths(const std::vector<std::string>& paths, bool recursive,
                                          TCliContext& context) {
  TCompilation rows;
  for (const std::string& given : paths) {
    // An empty PATH is refused before it is made absolute.
    if (given.empty()) {
      context.Error("an empty PATH names nothing");
      return std::nullopt;
    }
    const std::string path = AbsolutePath(given);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::directory) {
      rows.push_back(FolderRow(path, recursive));
    } else if (status.type() == fs::file_type::regular) {
      rows.push_back(FileRow(path));
    } else if (status.type() == fs::file_type::not_found) {
      context.Error("no such file or folder: " + given);
      return std::nullopt;
    } else if (ec) {
      context.Error("cannot use " + given + ": " + ec.message());
      return std::nullopt;
    } else {
      context.Error("not a regular file or folder: " + given);
      return std::nullopt;
    }
  }
  return rows;
}

} // namespace qnzb::cli
