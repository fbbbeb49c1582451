// The --json answers of the read commands and `msinfo`, parsed and held
// against what was burnt on the virtual recorder: a three-session disc
// (sessions, info, ls and ls -r agree with each other, with msinfo and with
// the files' bytes on the disc), a next session that genisoimage builds from
// msinfo's pair, the discs that take no further session; and drives and caps
// against their text.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "BurnSupport.h"

namespace qnzb::acceptance {
namespace {

using nlohmann::json;

// The document a command printed with --json; null, with the reason added to
// `problems`, when it failed or printed something else.
json Answer(const BurnSandbox& sandbox, std::vector<std::string> args, std::vector<std::string>& problems) {
  args.insert(args.begin(), "--json");
  const RunResult r = sandbox.OnDrive(args);
  json doc = r.exitCode == 0 ? json::parse(r.out, nullptr, false) : json(nullptr);
  if (r.exitCode != 0 || doc.is_discarded() || !doc.is_object()) {
    problems.push_back(sandbox.medium() + ": " + args[1] + " --json: " + r.Describe());
    return nullptr;
  }
  return doc;
}

// Every folder and file of `tree`, each folder before its contents, names in
// byte order: the order of `ls -r` (no name here sorts below "/" after a
// sibling folder's name, so the sorted paths are that order).
std::vector<std::string> TreePaths(const TreeContent& tree) {
  std::set<std::string> paths;
  for (const auto& [rel, content] : tree)
    paths.insert(rel);
  for (const std::string& folder : FoldersOf(tree))
    paths.insert(folder);
  return {paths.begin(), paths.end()};
}

uint64_t Sectors(uint64_t bytes) { return (bytes + SectorSize - 1) / SectorSize; }

std::vector<std::string> CheckThreeSessions(const std::string& medium) {
  std::vector<std::string> problems;
  const BurnSandbox sandbox(medium);
  const std::vector<TreeContent> sources = {
      {{"one.bin", PositionPattern(70000, 1)},
       {"docs/guide.txt", PositionPattern(2049, 2)},
       {"docs/deep/note.dat", PositionPattern(5, 3)},
       {"empty.txt", ""}},
      {{"two.bin", PositionPattern(4096, 4)}, {"docs/added.txt", PositionPattern(10, 5)}},
      {{"three.bin", PositionPattern(300000, 6)}, {"docs/guide.txt", PositionPattern(100, 7)}},
  };
  TreeContent expected;
  std::map<std::string, size_t> burntIn;  // file -> index of the session holding its data
  json before;                            // msinfo before the burn
  for (size_t k = 0; k < sources.size(); ++k) {
    const std::string tag = medium + " burn " + std::to_string(k + 1) + ": ";
    const std::string source = sandbox.dir().mkdir("source" + std::to_string(k + 1));
    WriteTree(source, sources[k]);
    std::vector<std::string> args{"burn", "--save-path", "unchecked", "--volume", "S" + std::to_string(k + 1)};
    if (k > 0)
      args.insert(args.end(), {"--import-session", "-1", "--replace"});
    args.push_back(source);
    const RunResult burn = sandbox.OnDrive(args);
    if (burn.exitCode != 0) {
      problems.push_back(tag + burn.Describe());
      return problems;
    }
    for (const auto& [rel, content] : sources[k]) {
      expected[rel] = content;
      burntIn[rel] = k;
    }
    const json sessions = Answer(sandbox, {"sessions"}, problems);
    const json msinfo = Answer(sandbox, {"msinfo"}, problems);
    if (!problems.empty())
      return problems;
    const json& last = sessions["sessions"].back();
    // The new session went where msinfo said the next one would, and msinfo
    // now names it as the last.
    if (k > 0 && last["start_sector"] != before["next_writable_address"])
      problems.push_back(tag + "session at " + last["start_sector"].dump() + ", msinfo said " + before.dump());
    if (msinfo["last_session_start"] != last["start_sector"] ||
        msinfo["next_writable_address"].get<uint64_t>() <
            last["start_sector"].get<uint64_t>() + last["size_sectors"].get<uint64_t>())
      problems.push_back(tag + "msinfo " + msinfo.dump() + " for the last session " + last.dump());
    before = msinfo;
  }

  const json sessions = Answer(sandbox, {"sessions"}, problems);
  const json info = Answer(sandbox, {"info"}, problems);
  const json ls = Answer(sandbox, {"ls"}, problems);
  const json tree = Answer(sandbox, {"ls", "-r"}, problems);
  const RunResult text = sandbox.OnDrive({"ls", "-r"});
  if (!problems.empty())
    return problems;

  const json& list = sessions["sessions"];
  if (list.size() != 3)
    return {medium + ": sessions: " + sessions.dump()};
  for (size_t j = 0; j < list.size(); ++j) {
    const json& s = list[j];
    const bool ok = s["number"] == j + 1 && s["complete"] == true && s["volume_label"] == "S" + std::to_string(j + 1) &&
                    s["size_bytes"] == s["size_sectors"].get<uint64_t>() * SectorSize &&
                    (j == 0 ? s["start_sector"] == 0 : s["start_sector"] > list[j - 1]["start_sector"]);
    if (!ok)
      problems.push_back(medium + ": session " + std::to_string(j + 1) + ": " + s.dump());
  }

  std::string kind = medium;
  std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::toupper(c); });
  if (info["medium"] != kind || info["status"] != "open" || info["closed"] != false || info["session_count"] != 3 ||
      info["sessions"] != list || info["used_bytes"] != info["used_sectors"].get<uint64_t>() * SectorSize ||
      info["free_bytes"] != info["free_sectors"].get<uint64_t>() * SectorSize ||
      info["used_sectors"].get<uint64_t>() < list.back()["start_sector"].get<uint64_t>())
    problems.push_back(medium + ": info: " + info.dump());

  // Without --session: the last one, whose root holds every session's files.
  std::set<std::string> root, wantedRoot;
  for (const json& e : ls["entries"])
    root.insert(e["path"].get<std::string>());
  for (const std::string& path : TreePaths(expected))
    if (path.find('/') == std::string::npos)
      wantedRoot.insert(path);
  if (ls["session"] != 3 || root != wantedRoot)
    problems.push_back(medium + ": ls: " + ls.dump());

  // ls -r: every path in order, every file's size and sectors, and its bytes
  // at its start sector, which lies in the session that burnt it.
  std::vector<std::string> paths, shown;
  for (const json& e : tree["entries"]) {
    const std::string path = e["path"].get<std::string>();
    paths.push_back(path);
    const auto file = expected.find(path);
    if (e["type"] != (file == expected.end() ? "folder" : "file")) {
      problems.push_back(medium + ": ls -r: " + e.dump());
      continue;
    }
    if (file == expected.end() || file->second.empty())
      continue;
    const std::string& content = file->second;
    const json& session = list[burntIn[path]];
    const uint64_t start = e["start_sector"].is_number() ? e["start_sector"].get<uint64_t>() : 0;
    const uint64_t sessionStart = session["start_sector"].get<uint64_t>();
    const bool inSession = start >= sessionStart && start + Sectors(content.size()) <=
                                                        sessionStart + session["size_sectors"].get<uint64_t>();
    if (e["size_bytes"] != content.size() || e["size_sectors"] != Sectors(content.size()) || !inSession ||
        ReadRange(sandbox.DiscImage(), start * SectorSize, content.size()) != content)
      problems.push_back(medium + ": ls -r: " + e.dump() + " in session " + session.dump());
  }
  if (tree["session"] != 3 || paths != TreePaths(expected))
    problems.push_back(medium + ": ls -r lists " + tree.dump());
  // The text shows the same paths, folders with a "/".
  for (const std::string& line : LinesStartingWith(text.out, ""))
    shown.push_back(line.size() > 35 ? line.substr(35) : line);
  std::vector<std::string> wantedShown;
  for (const std::string& path : TreePaths(expected))
    wantedShown.push_back(expected.contains(path) ? path : path + "/");
  if (shown != wantedShown)
    problems.push_back(medium + ": ls -r shows\n" + text.out);
  return problems;
}

TEST(JsonAnswers, ThreeSessionsAgreeWithWhatWasBurnt) {
  const std::vector<std::string> media = {"cd-r", "dvd+r"};
  CheckEveryMedium(media, CheckThreeSessions);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// genisoimage takes msinfo's pair with the disc as the previous session: its
// image starts at NEXT (its descriptors at NEXT + 16, its root after them),
// and placed there on a copy of the disc it holds both sessions' files.
TEST(JsonAnswers, MsinfoPairBuildsTheNextSessionWithGenisoimage) {
  if (!HaveTool("genisoimage") || !HaveTool("xorriso"))
    GTEST_SKIP() << "genisoimage or xorriso is not installed";
  for (const std::string medium : {"cd-r", "dvd+r"}) {
    SCOPED_TRACE(medium);
    const BurnSandbox sandbox(medium);
    const TreeContent first{{"first.txt", PositionPattern(3000, 11)}, {"docs/inner.bin", PositionPattern(70000, 12)}};
    const TreeContent second{{"second.bin", PositionPattern(5000, 13)}};
    const std::string s1 = sandbox.dir().mkdir("s1"), s2 = sandbox.dir().mkdir("s2");
    WriteTree(s1, first);
    WriteTree(s2, second);
    ASSERT_EQ(sandbox.OnDrive({"burn", "--save-path", "unchecked", s1}).exitCode, 0);

    const RunResult msinfo = sandbox.OnDrive({"msinfo"});
    std::smatch pair;
    ASSERT_TRUE(msinfo.exitCode == 0 && std::regex_match(msinfo.out, pair, std::regex("(\\d+),(\\d+)\n")))
        << msinfo.Describe();
    const auto next = static_cast<uint32_t>(std::stoul(pair[2]));
    EXPECT_EQ(pair[1], "0");

    const std::string nextIso = sandbox.dir().at("next.iso");
    const RunResult built = sandbox.Tool({"genisoimage", "-quiet", "-C", pair[1].str() + "," + pair[2].str(), "-M",
                                          sandbox.DiscImage(), "-J", "-o", nextIso, s2});
    ASSERT_EQ(built.exitCode, 0) << built.Describe();
    const uint64_t imageSectors = FileSize(nextIso) / SectorSize;
    const std::string pvd = ReadRange(nextIso, 16 * SectorSize, SectorSize);
    ASSERT_EQ(pvd.substr(0, 6), std::string("\x01" "CD001", 6));
    const auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(pvd[at])); };
    const uint32_t rootExtent = byte(158) | byte(159) << 8 | byte(160) << 16 | byte(161) << 24;
    EXPECT_TRUE(rootExtent > next + 16 && rootExtent < next + imageSectors) << rootExtent << " for NEXT " << next;

    // The disc's sectors up to NEXT, then the new image.
    const std::string combined = sandbox.dir().at("combined.iso");
    std::filesystem::copy_file(sandbox.DiscImage(), combined);
    std::filesystem::resize_file(combined, static_cast<uint64_t>(next) * SectorSize);
    {
      std::ofstream out(combined, std::ios::binary | std::ios::app);
      std::ifstream in(nextIso, std::ios::binary);
      out << in.rdbuf();
    }
    const std::string extracted = sandbox.dir().at("both");
    const RunResult x = sandbox.Tool({"xorriso", "-load", "sbsector", std::to_string(next), "-indev", combined,
                                      "-osirrox", "on", "-extract", "/", extracted});
    ASSERT_EQ(x.exitCode, 0) << x.Describe();
    // The earlier session's names come back as genisoimage took them: the
    // ISO 9660 ones, upper case.
    TreeContent wanted, got;
    for (const TreeContent* tree : {&first, &second})
      for (const auto& [rel, content] : *tree)
        wanted[Lower(rel)] = content;
    for (const auto& [rel, content] : ReadTree(extracted))
      got[Lower(rel)] = content;
    EXPECT_TRUE(got == wanted) << got.size() << " files of " << wanted.size();
  }
}

// drives and caps say in JSON what their text says.
TEST(JsonAnswers, DrivesAndCapsAgreeWithTheirText) {
  const BurnSandbox sandbox("cd-rw");
  std::vector<std::string> problems;
  const json drives = Answer(sandbox, {"drives"}, problems);
  const json caps = Answer(sandbox, {"caps"}, problems);
  const std::vector<std::string> driveLines = LinesStartingWith(sandbox.OnDrive({"drives"}).out, "");
  const std::vector<std::string> capsLines = LinesStartingWith(sandbox.OnDrive({"caps"}).out, "");
  ASSERT_TRUE(problems.empty()) << problems.front();
  ASSERT_EQ(drives["drives"].size(), driveLines.size()) << drives.dump();
  for (size_t i = 0; i < driveLines.size(); ++i) {
    const json& d = drives["drives"][i];
    // The virtual recorder is on no device node.
    EXPECT_TRUE(d["index"] == i && d["id"] == driveLines[i] && d["node"].is_null() && d["read_only"] == false)
        << d.dump();
  }

  ASSERT_EQ(capsLines.size(), 5u);
  std::string names, speeds;
  for (const json& name : caps["capabilities"])
    names += (names.empty() ? "" : " ") + name.get<std::string>();
  for (const json& speed : caps["write_speeds"])
    speeds += (speeds.empty() ? "" : ", ") + speed["text"].get<std::string>();
  EXPECT_EQ(caps["id"], capsLines[0]);
  EXPECT_EQ("Capabilities: " + names, capsLines[1]);
  EXPECT_EQ("Max Write Speed : " + caps["max_write_speed_kbps"].dump() + " KB/s", capsLines[2]);
  EXPECT_EQ("Max Read Speed  : " + caps["max_read_speed_kbps"].dump() + " KB/s", capsLines[3]);
  EXPECT_EQ("Write Speeds: " + speeds, capsLines[4]);
  EXPECT_EQ(caps["write_speeds"][0]["kbps"], 0) << "Max first";
}

// A disc that takes no further session: msinfo says why on standard error
// with status 1, as text or with --json, and prints nothing on standard output.
TEST(JsonAnswers, MsinfoRefusesDiscsThatTakeNoSession) {
  struct Case {
    const char* Medium;
    std::vector<std::string> Burn;  // empty: left blank
    const char* Says;
  };
  const Case cases[] = {
      {"cd-r", {}, "the disc is blank"},
      {"cd-r", {"--close-disc"}, "the disc is closed"},
      {"dvd+r", {"--close-disc"}, "the disc is closed"},
      {"dvd+rw", {"--no-close-disc"}, "the DVD+RW keeps no sessions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Medium);
    const BurnSandbox sandbox(c.Medium);
    if (!c.Burn.empty()) {
      const std::string source = sandbox.dir().mkdir("source");
      WriteTree(source, {{"file.txt", PositionPattern(100, 21)}});
      std::vector<std::string> args{"burn"};
      args.insert(args.end(), c.Burn.begin(), c.Burn.end());
      args.push_back(source);
      ASSERT_EQ(sandbox.OnDrive(args).exitCode, 0);
    }
    for (const bool asJson : {false, true}) {
      const RunResult r = asJson ? sandbox.OnDrive({"--json", "msinfo"}) : sandbox.OnDrive({"msinfo"});
      EXPECT_EQ(r.exitCode, 1) << r.Describe();
      EXPECT_EQ(r.out, "") << r.Describe();
      EXPECT_NE(r.err.find(c.Says), std::string::npos) << r.Describe();
    }
  }
  // Another read command that fails with --json keeps standard output empty too.
  const BurnSandbox blank("cd-r");
  const RunResult ls = blank.OnDrive({"--json", "ls"});
  EXPECT_EQ(ls.exitCode, 1) << ls.Describe();
  EXPECT_EQ(ls.out, "") << ls.Describe();
}

} // namespace
} // namespace qnzb::acceptance
