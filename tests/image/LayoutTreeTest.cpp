// Building the layout tree from local files and folders: placement, merging,
// duplicates, replacement and the add events.

#include <algorithm>
#include <filesystem>

#include "image/LayoutFixture.h"
#include "engine/runtime/Strings.h"
#include "platform/FileIO.h"
#include "platform/System.h"

namespace qnzb::test {
namespace {

// After adding one file, ResetLayout must drop every folder, entry and byte count but rebuild the
// root with its fixed names, level 1 and itself as its parent; both the empty path and a lone
// backslash resolve to that root.
TEST_F(LayoutTest, ResetLeavesTheRootAlone) {
  const std::string file = tmp.write("a.txt", "x");
  ASSERT_EQ(burner.AddFile("\\", file, false), 1);
  EXPECT_TRUE(burner.ResetLayout(600000, 20000));
  EXPECT_EQ(burner.DirectoryCount(), 0);
  EXPECT_EQ(burner.EntryCount(), 0);
  EXPECT_EQ(burner.TotalBytes, 0);
  TDEntry* root = burner.RootDir();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Path, "\\");
  EXPECT_EQ(root->IsoName, "CD_ROOT");
  EXPECT_EQ(root->LongName, "CD Root Directory");
  EXPECT_EQ(root->Level, 1);
  EXPECT_EQ(root->Parent, root);
  EXPECT_EQ(root->FirstEntry, nullptr);
  EXPECT_EQ(burner.FindDirectory(""), root);
  EXPECT_EQ(burner.FindDirectory("\\"), root);
}

TEST_F(LayoutTest, PlacingByPathKeepsTheWholeFolderOrItsLastFolder) {
  const std::string file = tmp.write("data/A/f.txt", "hello");
  // An empty destination with the last argument true places the file by its source folder's path
  // rather than under a given layout folder.
  ASSERT_EQ(burner.AddFile("", file, true), 1);
  // The scratch folder's own path lands in the layout, upper-cased.
  const std::string folder = TQNZBurner::LayoutPathOf(tmp.path() + "/data/A/");
  TDEntry* whole = burner.FindDirectory(folder);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(Names(whole), std::vector<std::string>{"f.txt"});
  // The folder's Path is the layout path upper-cased without its trailing backslash, so
  // "\...\data\A\" is stored as "\...\DATA\A".
  EXPECT_EQ(whole->Path, UpperCase(folder.substr(0, folder.size() - 1)));

  // Reset so the second placement starts from an empty tree and DirectoryCount counts only what
  // LastFolderOnly makes.
  burner.ResetLayout(600000, 20000);
  burner.LastFolderOnly = true;
  ASSERT_EQ(burner.AddFile("", file, true), 1);
  TDEntry* last = burner.FindDirectory("\\A");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Parent, burner.RootDir());
  EXPECT_EQ(Names(last), std::vector<std::string>{"f.txt"});
  // Only A itself is made, right under the root, and none of the scratch folders above it.
  EXPECT_EQ(burner.DirectoryCount(), 1);
}

// LayoutPathOf drops a drive letter or a network share prefix, turns separators into backslashes
// and keeps the case and any trailing separator. LastFolderOf then keeps only the final folder in
// the same form, so "C:\data\photos\" gives "\data\photos\" and then "\photos\". A bare share maps
// to the root.
TEST(LayoutPaths, DriveLettersNetworkSharesAndLocalPathsMapAlike) {
  const struct {
    const char* source;
    const char* layout;
    const char* lastFolder;
  } rows[] = {
      {"C:\\A\\", "\\A\\", "\\A\\"},
      {"\\\\server\\share\\A\\", "\\A\\", "\\A\\"},
      {"/A/", "\\A\\", "\\A\\"},
      {"C:\\data\\photos\\", "\\data\\photos\\", "\\photos\\"},
      {"/home/u/data/photos", "\\home\\u\\data\\photos", "\\photos"},
      {"\\\\server\\share", "\\", "\\"},
  };
  for (const auto& row : rows) {
    const std::string layout = TQNZBurner::LayoutPathOf(row.source);
    EXPECT_EQ(layout, row.layout) << row.source;
    EXPECT_EQ(TQNZBurner::LastFolderOf(layout), row.lastFolder) << row.source;
  }
}

// AddFile gives -1 when the source is not a file and 0 when the destination folder is not in the
// layout; none of these failed calls leaves anything counted.
TEST_F(LayoutTest, MissingSourceAndDestinationAreReported) {
  EXPECT_EQ(burner.AddFile("\\", tmp.at("nope.txt"), false), -1);
  EXPECT_EQ(burner.AddFile("\\NO\\SUCH", tmp.write("a.txt", "x"), false), 0);
  // The refused destination is also written to the log.
  EXPECT_TRUE(Logged("INVALID DESTINATION PATH", 4));
  // A missing source folder makes AddFolder give 0 rather than -1.
  EXPECT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("missing"), "*.*", 63, true, false, false), 0);
  // A folder is not a file.
  EXPECT_EQ(burner.AddFile("\\", tmp.mkdir("sub"), false), -1);
  EXPECT_EQ(burner.EntryCount(), 0);
  EXPECT_EQ(burner.TotalBytes, 0);
}

// Names clash case-insensitively. By default a clash keeps the first file; with ReplaceFile the
// existing node takes the new source, name and size where it stands.
TEST_F(LayoutTest, DuplicatesAreIgnoredOrReplacedInPlace) {
  const std::string a = tmp.write("one/a.txt", std::string(100, 'a'));
  const std::string b = tmp.write("one/b.txt", "b");
  const std::string a2 = tmp.write("two/A.TXT", std::string(5000, 'z'));
  ASSERT_EQ(burner.AddFile("\\", a, false), 1);
  ASSERT_EQ(burner.AddFile("\\", b, false), 1);
  // Sizes round up to whole 2048-byte blocks: 100 bytes and 1 byte each take one, 4096 in all.
  EXPECT_EQ(burner.TotalBytes, 4096);

  // Same name in another case: ignored without ReplaceFile.
  EXPECT_EQ(burner.AddFile("\\", a2, false), 1);
  // The duplicate still returns 1 but adds no entry.
  EXPECT_EQ(burner.EntryCount(), 2);
  EXPECT_EQ(burner.FindEntry(burner.RootDir(), "a.txt")->SourcePath(), a);

  burner.ReplaceFile = true;
  // Lookup ignores case, so "A.txt" finds the entry added as "a.txt".
  TFEntry* before = burner.FindEntry(burner.RootDir(), "A.txt");
  ASSERT_EQ(burner.AddFile("\\", a2, false), 1);
  EXPECT_EQ(burner.EntryCount(), 2);
  // The replacing file's spelling "A.TXT" takes over the name, and the node keeps its place ahead
  // of b.txt.
  EXPECT_EQ(Names(burner.RootDir()), (std::vector<std::string>{"A.TXT", "b.txt"}));
  TFEntry* after = burner.FindEntry(burner.RootDir(), "a.txt");
  EXPECT_EQ(after, before);  // same node, same list position
  EXPECT_EQ(after->SourcePath(), a2);
  EXPECT_EQ(after->IsoSize, 5000);
  // The replaced 2048 is taken off and 5000 bytes take three blocks, 6144, beside b.txt's 2048.
  EXPECT_EQ(burner.TotalBytes, 2048 + 6144);
  // LastEntry points at the node the replacement touched, not at the last one in the list.
  EXPECT_EQ(burner.LastEntry, after);
}

// An entry keeps only its source folder when its disc name gives the file's
// name; every other name is kept as it is, and a rename keeps the source.
TEST_F(LayoutTest, EverySourcePathSurvivesWhateverItsDiscName) {
  // The names cover a plain one, one with no extension, doubled full stops, one over the disc's
  // length limit and non-ASCII text.
  const std::vector<std::string> names = {"plain.txt", "noext", "two..dots", std::string(130, 'n') + ".txt",
                                          "\xC3\xA9t\xC3\xA9"};
  std::vector<std::string> paths;
  for (const std::string& name : names)
    paths.push_back(tmp.write("src/" + name, name));
#if !defined(_WIN32)
  // Names Windows can't have: the disc changes the first, the second has no extension to drop.
  paths.push_back(tmp.write("src/star*name.txt", "s"));
  paths.push_back(tmp.write("src/trailing.", "t"));
#endif
  // The arguments after the mask ask for a recursive walk, no placement by path and no
  // archive-only filter.
  ASSERT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("src"), "*.*", 63, true, false, false), 1);
  std::vector<std::string> sources;
  // Every file lands in the root's list, walked through Next; no folder is involved.
  for (const TFEntry* e = burner.RootDir()->FirstEntry; e; e = e->Next)
    sources.push_back(e->SourcePath());
  // Both lists are sorted, since the layout's order need not follow the order of writing.
  std::sort(sources.begin(), sources.end());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(sources, paths);
  TFEntry* plain = burner.FindEntry(burner.RootDir(), "plain.txt");
  // Renaming changes only the disc name; SourcePath still gives the file on disk.
  Layout.RenameEntry(plain, "other.txt");
  EXPECT_EQ(plain->SourcePath(), tmp.at("src/plain.txt"));
}

// A file name with no extension gets a full stop on the disc. A name over 108 characters is cut to
// 108, keeping the extension, with a tilde and a tag before it. A name of exactly 108 passes
// unchanged.
TEST_F(LayoutTest, NamesWithoutExtensionGetAFullStopAndLongNamesArriveShortened) {
  const std::string plain = tmp.write("MAKEFILE", "all:");
  const std::string longName = tmp.write(std::string(110, 'n'), "x");
  const std::string over = tmp.write(std::string(105, 'm') + ".txt", "x");  // 109 characters
  const std::string limit = tmp.write(std::string(104, 'k') + ".txt", "x");  // 108 characters
  std::vector<std::pair<std::string, bool>> offered;
  burner.OnAddFile = [&](TObject* sender, const std::string&, std::string& longFile, std::string&, TDateTime&,
                         int32_t, int64_t, bool& skip) {
    EXPECT_EQ(sender, &burner);
    // Records the long name as the handler sees it, already shortened, and skip's value on entry.
    offered.emplace_back(longFile, skip);
  };
  for (const std::string& file : {plain, longName, over, limit})
    ASSERT_EQ(burner.AddFile("\\", file, false), 1);
  ASSERT_EQ(offered.size(), 4u);
  // "MAKEFILE" has no extension, so it arrives as "MAKEFILE.".
  EXPECT_EQ(offered[0], std::make_pair(std::string("MAKEFILE."), false));
  // Over the limit: cut to 108 characters, the extension kept, a tag of the
  // whole name before it, and the change logged.
  EXPECT_EQ(offered[1].first.size(), 108u);
  // The 110-character name has an empty extension, so the result is 98 n's, a tilde, eight
  // characters of tag and the full stop: 98 + 1 + 8 + 1 = 108.
  EXPECT_TRUE(offered[1].first.starts_with(std::string(98, 'n') + "~")) << offered[1].first;
  EXPECT_TRUE(offered[1].first.ends_with(".")) << offered[1].first;
  EXPECT_EQ(offered[2].first.size(), 108u);
  // 105 m's plus ".txt" make 109, one over the limit; the cut keeps ".txt" at the end.
  EXPECT_TRUE(offered[2].first.ends_with(".txt")) << offered[2].first;
  EXPECT_FALSE(offered[1].second || offered[2].second);
  // 104 + 4 = 108 is exactly the limit and stays as it is.
  EXPECT_EQ(offered[3].first, std::string(104, 'k') + ".txt");
  EXPECT_EQ(burner.EntryCount(), 4);
  // Shortened names are still added, so nothing is left out.
  EXPECT_TRUE(burner.LeftOut.empty());
  EXPECT_TRUE(Logged(">>> NAME TOO LONG FOR THE DISC, PUT ON IT AS \"" + offered[2].first + "\": " + over, 0));
  // The lookup ignores case, and IsoName holds the upper-cased name with its added full stop.
  EXPECT_EQ(burner.FindEntry(burner.RootDir(), "makefile.")->IsoName, "MAKEFILE.");
  // The same long name gives the same short one: a second add is a duplicate.
  EXPECT_EQ(DiscName(std::string(105, 'm') + ".txt", true), offered[2].first);
  // A name of the same length that shares the first 104 characters gets a different tag, so the
  // two do not collide after cutting.
  EXPECT_NE(DiscName(std::string(104, 'm') + "x.txt", true), offered[2].first);
}

// Characters Joliet forbids, control characters, the backslash and DEL each become one underscore;
// non-ASCII letters stay.
TEST(DiscNames, JolietForbiddenAndControlCharactersAreReplaced) {
  const struct {
    const char* given;
    bool file;
    const char* expected;
  } rows[] = {
      {"a:b*c?d;e.txt", true, "a_b_c_d_e.txt"}, {"tab\there", false, "tab_here"}, {"back\\slash", false, "back_slash"},
      {"del\x7f.txt", true, "del_.txt"},       {"Grüße.txt", true, "Grüße.txt"},   {"plain", false, "plain"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(DiscName(row.given, row.file), row.expected) << row.given;
  // Folders may use the two units that files spend on ";1"; a cut never
  // splits a character.
  EXPECT_EQ(DiscName(std::string(110, 'f'), false), std::string(110, 'f'));
  // 60 letters, 30 spaces, two multi-byte characters and 40 letters exceed the folder limit; the
  // cut result must fit MaxFolderNameUnits counted in UTF-16 units.
  const std::string wide = DiscName(std::string(60, 'a') + std::string(30, ' ') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80" +
                                        std::string(40, 'b'),
                                    false);
  EXPECT_LE(platform::Utf16Length(wide), MaxFolderNameUnits);
}

// LocalName removes the trailing full stop only for entries with the 0x20 attribute whose name has
// other text before it. The folder with 0x10 keeps "v1.", and "." and the empty name are left as
// they are.
TEST(DiscNames, LocalNamesDropTheFullStopOfFilesWithoutExtension) {
  const struct {
    const char* disc;
    int32_t attr;
    const char* local;
  } rows[] = {{"README.", 0x20, "README"}, {"a.b.", 0x20, "a.b"}, {"a.txt", 0x20, "a.txt"},
              {"v1.", 0x10, "v1."},        {".", 0x20, "."},       {"", 0x20, ""}};
  for (const auto& row : rows) {
    // A bare TFEntry with only LongName and Attr set is enough for LocalName.
    TFEntry entry;
    entry.LongName = row.disc;
    entry.Attr = row.attr;
    EXPECT_EQ(LocalName(entry), row.local) << row.disc;
  }
}

// The handler may change a file's long name, short name and time before it is added, or set skip
// to leave it out; a skipped file still makes AddFile give 1.
TEST_F(LayoutTest, AddFileHandlerRenamesAndSkips) {
  const std::string a = tmp.write("a.txt", "x");
  const std::string b = tmp.write("b.txt", "y");
  burner.OnAddFile = [](TObject*, const std::string& path, std::string& longFile, std::string& shortFile,
                        TDateTime& when, int32_t, int64_t, bool& skip) {
    if (path.ends_with("b.txt")) {
      skip = true;
      return;
    }
    longFile = "Renamed File.txt";
    shortFile = "renam~1.txt";
    // Replaces the entry's time stamp.
    when = EncodeDate(2004, 7, 4);
  };
  ASSERT_EQ(burner.AddFile("\\", a, false), 1);
  ASSERT_EQ(burner.AddFile("\\", b, false), 1);
  ASSERT_EQ(burner.EntryCount(), 1);
  // Lookup by the new long name ignores case; the old name no longer finds anything.
  TFEntry* e = burner.FindEntry(burner.RootDir(), "renamed file.TXT");
  ASSERT_NE(e, nullptr);
  // IsoName comes from the handler's short name, upper-cased.
  EXPECT_EQ(e->IsoName, "RENAM~1.TXT");
  EXPECT_EQ(e->DateTime, EncodeDate(2004, 7, 4));
  EXPECT_EQ(burner.FindEntry(burner.RootDir(), "a.txt"), nullptr);
}

// Two source folders whose names differ only in case become one layout folder holding both
// folders' files; the first name added is kept as LongName.
TEST_F(LayoutTest, FoldersMergeWhateverTheCaseOfTheirNames) {
  tmp.write("x/Photos/one.jpg", "1");
  tmp.write("y/PHOTOS/two.jpg", "22");
  ASSERT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("x"), "*.*", 63, true, false, false), 1);
  // A trailing separator on the source path changes nothing.
  ASSERT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("y/"), "*.*", 63, true, false, false), 1);
  EXPECT_EQ(burner.DirectoryCount(), 1);
  // FindDirectory ignores case and a trailing backslash.
  TDEntry* photos = burner.FindDirectory("\\photos\\");
  ASSERT_NE(photos, nullptr);
  EXPECT_EQ(photos->LongName, "Photos");
  EXPECT_EQ(photos->Path, "\\PHOTOS");
  EXPECT_EQ(Names(photos), (std::vector<std::string>{"one.jpg", "two.jpg"}));
}

// Folders that end up holding no file, even through empty subfolders, are not added. Files whose
// names start with a full stop are kept and marked hidden.
TEST_F(LayoutTest, FolderTreesKeepFilesAndDropEmptyFolders) {
  tmp.write("src/top.txt", "t");
  tmp.write("src/a/b/deep.txt", "d");
  tmp.mkdir("src/empty/emptier");
  tmp.mkdir("src/a/nothing");
  tmp.write("src/.hidden", "h");
  ASSERT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("src"), "*.*", 63, true, false, false), 1);
  // The folder a comes first, although ".hidden" sorts before it byte by byte.
  EXPECT_EQ(Names(burner.RootDir()), (std::vector<std::string>{"a", ".hidden", "top.txt"}));
  EXPECT_EQ(burner.FindDirectory("\\EMPTY"), nullptr);
  EXPECT_EQ(burner.FindDirectory("\\A\\NOTHING"), nullptr);
  TDEntry* b = burner.FindDirectory("\\A\\B");
  ASSERT_NE(b, nullptr);
  // The root is level 1, so \A\B is level 3.
  EXPECT_EQ(b->Level, 3);
  EXPECT_EQ(Names(b), std::vector<std::string>{"deep.txt"});
  // DirectoryCount leaves out the root: only A and B.
  EXPECT_EQ(burner.DirectoryCount(), 2);
  EXPECT_EQ(burner.EntryCount(), 5);  // a, b, deep.txt, .hidden, top.txt
  // 0x02 is the hidden attribute bit.
  EXPECT_TRUE(burner.FindEntry(burner.RootDir(), ".hidden")->Attr & 0x02);

  // Not recursive: only the folder's own files.
  burner.ResetLayout(600000, 20000);
  // With recursion off, subfolders are neither entered nor made.
  ASSERT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("src"), "*.*", 63, false, false, false), 1);
  EXPECT_EQ(burner.DirectoryCount(), 0);
  EXPECT_EQ(Names(burner.RootDir()), (std::vector<std::string>{".hidden", "top.txt"}));
}

// With placement by path and LastFolderOnly, the folder's own name becomes a folder under the root
// and its files go into it.
TEST_F(LayoutTest, FolderPlacedByPathAndUnderItsOwnName) {
  tmp.write("data/photos/p.jpg", "p");
  burner.LastFolderOnly = true;
  ASSERT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("data/photos/"), "*.*", 63, true, true, false), 1);
  TDEntry* photos = burner.FindDirectory("\\PHOTOS");
  ASSERT_NE(photos, nullptr);
  EXPECT_EQ(Names(photos), std::vector<std::string>{"p.jpg"});
  EXPECT_EQ(photos->IsoName, "PHOTOS");  // made by name
}

TEST_F(LayoutTest, AddDirHandlerSkipsAndRenamesFolders) {
  tmp.write("src/keep/k.txt", "k");
  tmp.write("src/skip/s.txt", "s");
  // The handler sees each folder's long name. Setting skip drops the folder with every file in it;
  // a rename sets the layout path and the short name.
  burner.OnAddDir = [](TObject*, std::string& longName, std::string& shortName, bool& skip) {
    if (longName == "skip")
      skip = true;
    else {
      longName = "Kept Folder";
      shortName = "KEPTFO~1";
    }
  };
  ASSERT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("src"), "*.*", 63, true, false, false), 1);
  EXPECT_EQ(burner.DirectoryCount(), 1);
  // The layout path follows the new long name, upper-cased.
  TDEntry* kept = burner.FindDirectory("\\KEPT FOLDER");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->IsoName, "KEPTFO~1");
  EXPECT_EQ(Names(kept), std::vector<std::string>{"k.txt"});
}

// Folders are listed ahead of the walk: a tree wider and deeper than what is
// read ahead, with folders the handler skips among them, comes out exactly
// as the folders on disk are, each file under its own folder.
TEST_F(LayoutTest, WideDeepTreeWithSkippedFoldersComesOutWhole) {
  // There are 40 folders, d00 to d39, each with one to five e folders holding f.txt and
  // deep/x<b>/g.txt. Folders whose number is 3 modulo 7 (d03, d10, d17, d24, d31, d38) are
  // skipped, so only the others add their two files per e folder.
  size_t expectedFiles = 0;
  for (int a = 0; a < 40; ++a)
    for (int b = 0; b < (a % 5) + 1; ++b) {
      const std::string folder = Format("src/d%02d/e%d/", a, b);
      tmp.write(folder + "f.txt", folder);
      tmp.write(folder + Format("deep/x%d/g.txt", b), folder + "g");
      if (a % 7 != 3)
        expectedFiles += 2;
    }
  burner.OnAddDir = [](TObject*, std::string& longName, std::string&, bool& skip) {
    // Reads the two digits as a number: "d10" gives 10, and 10 % 7 is 3, so it is skipped. The
    // length check keeps deep and the e and x folders out.
    skip = longName.size() == 3 && longName[0] == 'd' && (longName[2] - '0' + 10 * (longName[1] - '0')) % 7 == 3;
  };
  ASSERT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("src"), "*.*", 63, true, false, false), 1);
  // Entries minus folders gives the files added.
  EXPECT_EQ(static_cast<size_t>(burner.EntryCount() - burner.DirectoryCount()), expectedFiles);
  for (int a = 0; a < 40; ++a) {
    TDEntry* d = burner.FindDirectory(Format("\\D%02d", a));
    // Each skipped folder is absent; every other one is present.
    ASSERT_EQ(d == nullptr, a % 7 == 3) << a;
    for (int b = 0; d && b < (a % 5) + 1; ++b) {
      const std::string folder = Format("src/d%02d/e%d/", a, b);
      TDEntry* e = burner.FindDirectory(Format("\\D%02d\\E%d", a, b));
      ASSERT_NE(e, nullptr) << folder;
      const TFEntry* f = burner.FindEntry(e, "f.txt");
      ASSERT_NE(f, nullptr) << folder;
      EXPECT_EQ(f->SourcePath(), tmp.at(folder + "f.txt"));
      // The deeper chain deep\x<b> sits under each e folder too.
      EXPECT_NE(burner.FindDirectory(Format("\\D%02d\\E%d\\DEEP\\X%d", a, b, b)), nullptr) << folder;
    }
  }
}

TEST_F(LayoutTest, FolderResultIsThatOfItsLastStep) {
  tmp.write("src/a.txt", "a");
  tmp.write("src/b.txt", "b");
  ASSERT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("src"), "*.*", 63, true, false, false), 1);
  // Adding again: every file is a duplicate, so the last step gives 0.
  EXPECT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("src"), "*.*", 63, true, false, false), 0);
  // Nothing is added twice.
  EXPECT_EQ(burner.EntryCount(), 2);
}

#if !defined(_WIN32)
// On POSIX a backslash can be part of a name; it becomes an underscore, so "a\b" makes a single
// folder at level 2 rather than A and B.
TEST_F(LayoutTest, BackslashesInLocalNamesCannotForgeLayoutPaths) {
  tmp.write("src/a\\b/f.txt", "f");
  ASSERT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("src"), "*.*", 63, true, false, false), 1);
  EXPECT_EQ(burner.FindDirectory("\\A\\B"), nullptr);
  TDEntry* dir = burner.FindDirectory("\\A_B");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->Level, 2);
}
#endif

#if !defined(_WIN32)
// A folder link pointing at a folder above it ends the walk there. The link goes into LeftOut with
// its path and a log line, while a and f.txt are still added and the result is 1.
TEST_F(LayoutTest, SymbolicLinkLoopsEndAndAreCountedAsLeftOut) {
  tmp.write("src/a/f.txt", "f");
  std::filesystem::create_directory_symlink(tmp.at("src"), tmp.at("src/a/loop"));
  EXPECT_EQ(burner.AddFolder(burner.RootDir(), tmp.at("src"), "*.*", 63, true, false, false), 1);
  EXPECT_EQ(burner.DirectoryCount(), 1);
  EXPECT_EQ(burner.EntryCount(), 2);
  ASSERT_EQ(burner.LeftOut.size(), 1u);
  EXPECT_EQ(burner.LeftOut[0].Path, tmp.at("src/a/loop"));
  EXPECT_TRUE(Logged(">>> LINK TO A FOLDER THAT HOLDS IT, NOT ADDED: " + tmp.at("src/a/loop"), 4));
}
#endif

// A file of 2^32 bytes or more is refused before the add handler is offered it, and the rest of
// the folder still goes in; one byte less is accepted.
TEST_F(LayoutTest, FilesOfFourGibibytesAreRefusedAndTheRestIsAdded) {
  tmp.write("src/a.txt", "a");
  const std::string big = tmp.writeSparse("src/big.bin", int64_t{1} << 32);
  tmp.write("src/c.txt", "c");
  tmp.writeSparse("src/under.bin", (int64_t{1} << 32) - 1);
  bool offeredBig = false;
  burner.OnAddFile = [&](TObject*, const std::string& path, std::string&, std::string&, TDateTime&, int32_t,
                         int64_t, bool&) { offeredBig |= path == big; };
  burner.AddFolder(burner.RootDir(), tmp.at("src"), "*.*", 63, true, false, false);
  EXPECT_EQ(Names(burner.RootDir()), (std::vector<std::string>{"a.txt", "c.txt", "under.bin"}));
  // The handler never saw the refused file.
  EXPECT_FALSE(offeredBig);
  EXPECT_TRUE(Logged(">>> FILE TOO LARGE (4 GB OR MORE), NOT ADDED: " + big, 4));
  // a.txt and c.txt take one 2048-byte block each, and 2^32 - 1 rounds up to 2^32, already a
  // multiple of 2048.
  EXPECT_EQ(burner.TotalBytes, 2048 + 2048 + (int64_t{1} << 32));
  EXPECT_EQ(burner.FindEntry(burner.RootDir(), "under.bin")->IsoSize, (int64_t{1} << 32) - 1);
}

// With archive-only on, files without the archive bit are skipped. Added files are marked
// ArchiveOnly, and ClearArchiveBits clears the bit on their source files.
TEST_F(LayoutTest, ArchiveOnlyAddsMarkedFilesAndClearsTheirBits) {
  const std::string a = tmp.write("src/a.txt", "a");
  const std::string b = tmp.write("src/b.txt", "b");
  // Clearing b's attributes must stick, or the test cannot tell marked files from unmarked ones.
  if (!platform::ApplyFileAttributes(b, 0) || (platform::FileAttributesOf(b) & platform::faArchive))
    GTEST_SKIP() << "the scratch file system keeps no archive bits";
  // 0x20 is the archive bit.
  ASSERT_EQ(platform::FileAttributesOf(b) & 0x20, 0);
  burner.AddFolder(burner.RootDir(), tmp.at("src"), "*.*", 63, true, false, true);
  EXPECT_EQ(Names(burner.RootDir()), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(burner.FindEntry(burner.RootDir(), "a.txt")->ArchiveOnly);
  EXPECT_TRUE(burner.ClearArchiveBits());
  EXPECT_EQ(platform::FileAttributesOf(a) & 0x20, 0);
}

// FolderSize sums every file below a path ending in a separator, subfolders included. A file path
// gives its own size, a mask matches only files in that folder, and a missing folder gives 0.
TEST_F(LayoutTest, FolderSizeCountsEveryFileBelow) {
  tmp.write("s/a.bin", std::string(1000, 'a'));
  tmp.write("s/sub/b.bin", std::string(3000, 'b'));
  tmp.mkdir("s/empty");
  EXPECT_EQ(burner.FolderSize(tmp.at("s/")), 4000);
  EXPECT_EQ(burner.FolderSize(tmp.at("s/a.bin")), 1000);
  // The mask does not reach into sub, so only a.bin's 1000 count.
  EXPECT_EQ(burner.FolderSize(tmp.at("s/*.bin")), 1000);
  EXPECT_EQ(burner.FolderSize(tmp.at("none/")), 0);
}

// ForceDirectory makes each missing folder along an absolute path and returns the last one. Path
// is upper-cased, and IsoName replaces the space and braces with underscores.
TEST_F(LayoutTest, ForceDirectoryCreatesParentsAndNamesThemByRule) {
  TDEntry* d = burner.ForceDirectory("\\My docs\\2024 {new}");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Path, "\\MY DOCS\\2024 {NEW}");
  EXPECT_EQ(d->IsoName, "2024__NEW_");
  EXPECT_EQ(d->Parent->IsoName, "MY_DOCS");
  // Parents it makes are real folder entries with the 0x10 attribute.
  EXPECT_EQ(d->Parent->OwnEntry->Attr, 0x10);
  EXPECT_EQ(burner.ForceDirectory("\\My docs\\"), d->Parent);  // exists: found
  // The trailing backslash leaves an empty last part, so the folder is made but nullptr is
  // returned.
  EXPECT_EQ(burner.ForceDirectory("\\New\\"), nullptr);        // made, but named by no last part
  EXPECT_NE(burner.FindDirectory("\\NEW"), nullptr);
  // Matching ignores case, so the same folder comes back and no new one is made.
  EXPECT_EQ(burner.ForceDirectory("\\my DOCS\\2024 {new}"), d);
  EXPECT_EQ(burner.DirectoryCount(), 3);
  // A path not starting with a backslash is refused and makes nothing.
  EXPECT_EQ(burner.ForceDirectory("relative\\path"), nullptr);
  EXPECT_EQ(burner.DirectoryCount(), 3);
}

} // namespace
} // namespace qnzb::test
