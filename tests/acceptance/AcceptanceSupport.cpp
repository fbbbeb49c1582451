/*
 * Runs the built command-line program as a child process and gives acceptance tests the means to
 * check what it produced. Run forks and execs an argument list with standard output sent to a
 * temporary file and standard error sent to another file or to a pseudo-terminal, then polls until
 * the child exits, is interrupted, is stopped or passes its deadline. CliSandbox points the ini
 * file, the virtual drive, the home folder and the locale into one temporary folder, and Cli, Tool
 * and Extract all run under that environment. The tree helpers write, read and compare folder
 * trees as maps from relative path to content. ImageBytes, ReadDirectory and Utf16BE read ISO 9660
 * and Joliet structures from an image, and a read out of range is recorded as a test failure that
 * yields empty or zero, so the test goes on.
 */
#include "AcceptanceSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

#ifndef QNZB_CLI_PATH
#error "QNZB_CLI_PATH must name the built qnzb-cli"
#endif

namespace qnzb::acceptance {

std::string CliPath() {
  return QNZB_CLI_PATH;
}

// The outcome is reported in a fixed order: timeout, early stop, signal, then exit code. Each
// stream is cut to its first 4000 bytes so a failure message stays readable.
std::string RunResult::Describe() const {
  std::ostringstream s;
  if (timedOut)
    s << "timed out";
  else if (stoppedEarly)
    s << "stopped early";
  else if (signal)
    s << "killed by signal " << signal;
  else
    s << "exit code " << exitCode;
  s << "\n--- stdout ---\n" << out.substr(0, 4000) << "\n--- stderr ---\n" << err.substr(0, 4000);
  return s.str();
}

// Sanitized builds run several times slower, and CI runs them two at a time:
// the deadlines are for hangs, not for the speed of an instrumented build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int SanitizerSlowdown = 4;
#else
constexpr int SanitizerSlowdown = 1;
#endif

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty())
    throw std::invalid_argument("Run: empty argv");
  // Output goes to files, not pipes: a chatty child can never block on a full pipe
  // while we wait for it.
  test::TempDir capture;
  const std::string outPath = capture.at("stdout");
  const std::string errPath = capture.at("stderr");

  // execvp takes a null-terminated array of non-const pointers; the const_cast only matches that
  // signature, and the strings stay alive in argv until the exec.
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The terminal's master side stays here; the child opens the other side.
  int master = -1;
  std::string terminal;
  if (options.stderrTerminal) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
      throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
    // The master is made non-blocking, so readTerminal returns at once when nothing is pending
    // instead of stalling the poll loop.
    terminal = ::ptsname(master);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  std::string shown;
  // Drains whatever the child has shown on the terminal so far; it is called on every poll so
  // output is collected while the child runs.
  const auto readTerminal = [&] {
    char chunk[4096];
    for (ssize_t n; master >= 0 && (n = ::read(master, chunk, sizeof chunk)) > 0;)
      shown.append(chunk, static_cast<size_t>(n));
  };

  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  // In the child, setpgid(0, 0) starts a new process group, so that kill(-pid) on a stop or
  // timeout also reaches any processes the program started.
  if (pid == 0) {
    ::setpgid(0, 0);
    if (master >= 0)
      ::close(master);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = options.stderrTerminal ? ::open(terminal.c_str(), O_WRONLY | O_NOCTTY)
                                           : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed redirection exits with 126 and a failed exec with 127, following the shell's
    // convention, so Describe shows which step failed.
    if (in < 0 || out < 0 || err < 0)
      ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Entries are set in order, so a later entry with the same name overrides an earlier one;
    // CliSandbox::Tool relies on this.
    for (const auto& [name, value] : options.env)
      ::setenv(name.c_str(), value.c_str(), 1);
    if (options.fileSizeLimit) {
      // Without this the kernel kills the writer with SIGXFSZ; ignored, the write
      // fails with EFBIG as a full disk would make it fail.
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = *options.fileSizeLimit;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }

  RunResult result;
  // With sanitizers the allowance is scaled: a 30-second timeout becomes 120 seconds.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout * SanitizerSlowdown;
  int status = 0;
  for (;;) {
    // WNOHANG checks for exit without blocking; together with the 20 ms sleep below, the child is
    // polled about fifty times a second.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid)
      break;
    // The interrupt signal goes once, to the child only and not to its group, and
    // result.interrupted records that it was sent.
    if (!result.interrupted && options.interruptWhen && options.interruptWhen()) {
      ::kill(pid, options.interruptSignal);
      result.interrupted = true;
    }
    const bool stop = options.stopWhen && options.stopWhen();
    // The group is killed first and then the pid itself, and the blocking waitpid reaps the child
    // so that status holds its end.
    if (stop || std::chrono::steady_clock::now() >= deadline) {
      (stop ? result.stoppedEarly : result.timedOut) = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    readTerminal();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last drain after exit catches what the child wrote just before it ended.
  readTerminal();
  if (master >= 0)
    ::close(master);
  if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  result.out = test::readFile(outPath);
  // In terminal mode, standard error is what appeared on the terminal, read through the master
  // side.
  result.err = options.stderrTerminal ? shown : test::readFile(errPath);
  return result;
}

// A name containing "/" is checked as a path; otherwise each non-empty PATH entry is tried, with a
// default search path when PATH is unset.
bool HaveTool(const std::string& name) {
  if (name.find('/') != std::string::npos)
    return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
      return true;
  return false;
}

CliSandbox::CliSandbox() {
  dir_.mkdir("home/.config");
  dir_.mkdir("vdrive");
}

Env CliSandbox::env() const {
  return {
      {"QNZB_INI", dir_.at("QNZB.ini")},
      {"QNZB_VDRIVE", dir_.at("vdrive")},
      // A drive letter mapped to a path that is no device: no run ever reaches a real drive.
      {"QNZB_DRIVES", "D=" + dir_.at("no-drive")},
      {"HOME", dir_.at("home")},
      {"XDG_CONFIG_HOME", dir_.at("home/.config")},
      {"LC_ALL", "C.UTF-8"},
      {"LANG", "C.UTF-8"},
  };
}

RunResult CliSandbox::Cli(const std::vector<std::string>& args, RunOptions options) const {
  std::vector<std::string> argv{CliPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Tool(argv, std::move(options));
}

RunResult CliSandbox::Tool(const std::vector<std::string>& argv, RunOptions options) const {
  // The sandbox's variables come first and the caller's after them, so a caller's value wins under
  // Run's in-order setenv.
  Env merged = env();
  merged.insert(merged.end(), options.env.begin(), options.env.end());
  options.env = std::move(merged);
  return Run(argv, options);
}

RunResult CliSandbox::Extract(const std::string& image, const std::string& out) const {
  // Copies the image's whole tree, from "/", into out; "-osirrox on" enables xorriso's extraction
  // to disk.
  return Tool({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", out});
}

// Each 4-byte word takes a value from its word index and the seed, and its bytes are stored low
// byte first. Content therefore depends on position: a block written at the wrong offset differs,
// and the same size and seed always give the same bytes.
std::string PositionPattern(uint64_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (uint64_t i = 0; i < size; ++i) {
    const uint32_t word = static_cast<uint32_t>(i / 4);
    // A multiplicative hash of the word index mixed with the seed.
    const uint32_t v = (word * 2654435761u) ^ (seed * 40503u + 0x9E3779B9u);
    s[i] = static_cast<char>((v >> (8 * (i % 4))) & 0xFF);
  }
  return s;
}

// Parent folders are created and existing files truncated; a failed write throws.
void WriteTree(const std::string& root, const TreeContent& tree) {
  for (const auto& [rel, content] : tree) {
    const fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
      throw std::runtime_error("cannot write " + p.string());
  }
}

// A name without a dot gets a trailing one ("README" becomes "README."). AsJolietNames applies
// this to the last path component only, so folder names are unchanged.
std::string JolietFileName(const std::string& name) {
  return name.find('.') == std::string::npos ? name + "." : name;
}

TreeContent AsJolietNames(const TreeContent& tree) {
  TreeContent renamed;
  for (const auto& [rel, content] : tree) {
    const auto slash = rel.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    renamed[dir + JolietFileName(name)] = content;
  }
  return renamed;
}

TreeContent ReadTree(const std::string& root, std::vector<std::string>* dirs) {
  TreeContent tree;
  // Paths are made relative and generic ("/"-separated) to match the keys of an expected tree;
  // folders go to dirs only when it is given.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      if (dirs)
        dirs->push_back(rel);
    } else {
      tree[rel] = test::readFile(it->path().string());
    }
  }
  return tree;
}

// Collects every prefix that ends before a "/": "a/b/c.txt" gives "a" and "a/b". The set sorts and
// removes duplicates, which the binary_search in CompareTrees needs.
std::vector<std::string> FoldersOf(const TreeContent& tree) {
  std::set<std::string> folders;
  for (const auto& [rel, content] : tree) {
    for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
      folders.insert(rel.substr(0, slash));
  }
  return {folders.begin(), folders.end()};
}

// An empty result means the trees match. A folder holding no expected file is reported as
// unexpected, because expected folders are derived only from file paths.
std::vector<std::string> CompareTrees(const TreeContent& expected, const std::string& extractedRoot) {
  std::vector<std::string> problems;
  if (!fs::is_directory(extractedRoot)) {
    problems.push_back("no extracted folder " + extractedRoot);
    return problems;
  }
  std::vector<std::string> dirs;
  const TreeContent actual = ReadTree(extractedRoot, &dirs);
  for (const auto& [rel, content] : expected) {
    const auto found = actual.find(rel);
    if (found == actual.end()) {
      problems.push_back("missing: " + rel);
      continue;
    }
    const std::string& got = found->second;
    if (got == content)
      continue;
    // The four-iterator mismatch stops at the shorter string, so when one is a prefix of the other
    // the offset is the shorter length.
    const auto mismatch = std::mismatch(content.begin(), content.end(), got.begin(), got.end());
    std::ostringstream s;
    s << "content differs: " << rel << " (size " << got.size() << ", expected " << content.size()
      << ", first difference at offset " << (mismatch.first - content.begin()) << ")";
    problems.push_back(s.str());
  }
  for (const auto& [rel, content] : actual)
    if (!expected.count(rel))
      problems.push_back("unexpected file: " + rel);
  const std::vector<std::string> wanted = FoldersOf(expected);
  for (const std::string& d : dirs)
    if (!std::binary_search(wanted.begin(), wanted.end(), d))
      problems.push_back("unexpected folder: " + d);
  return problems;
}

// ---- ImageBytes

ImageBytes ImageBytes::Load(const std::string& path) {
  return ImageBytes(test::readFile(path));
}

ImageBytes ImageBytes::LoadHead(const std::string& path, uint64_t length) {
  return ImageBytes(ReadRange(path, 0, length));
}

// The result is shortened to the bytes actually read, so a range past the end of the file returns
// fewer bytes or none.
std::string ReadRange(const std::string& path, uint64_t offset, uint64_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

std::string_view ImageBytes::Range(uint64_t offset, uint64_t length) const {
  // The check is written as length > size - offset so that offset + length cannot overflow; a
  // failure is non-fatal and returns an empty view.
  if (offset > bytes_.size() || length > bytes_.size() - offset) {
    ADD_FAILURE() << "read of " << length << " bytes at " << offset << " beyond the image's " << bytes_.size();
    return {};
  }
  return std::string_view(bytes_).substr(offset, length);
}

std::string_view ImageBytes::Sector(uint32_t n) const {
  return Range(uint64_t{n} * SectorSize, SectorSize);
}

uint8_t ImageBytes::U8(uint64_t offset) const {
  const std::string_view b = Range(offset, 1);
  // An out-of-range byte reads as 0, after Range has recorded the failure.
  return b.empty() ? 0 : static_cast<uint8_t>(b[0]);
}

uint16_t ImageBytes::U16LE(uint64_t offset) const {
  return static_cast<uint16_t>(U8(offset) | (U8(offset + 1) << 8));
}

uint16_t ImageBytes::U16BE(uint64_t offset) const {
  return static_cast<uint16_t>((U8(offset) << 8) | U8(offset + 1));
}

uint32_t ImageBytes::U32LE(uint64_t offset) const {
  return uint32_t{U16LE(offset)} | (uint32_t{U16LE(offset + 2)} << 16);
}

uint32_t ImageBytes::U32BE(uint64_t offset) const {
  return (uint32_t{U16BE(offset)} << 16) | uint32_t{U16BE(offset + 2)};
}

// ISO 9660 stores these fields twice, little-endian and then big-endian; a disagreement is flagged
// and the little-endian copy is returned.
uint32_t ImageBytes::U32Both(uint64_t offset) const {
  const uint32_t le = U32LE(offset);
  EXPECT_EQ(le, U32BE(offset + 4)) << "both-byte-order field at offset " << offset;
  return le;
}

// A range cut short by the end of the image counts as not all zero.
bool ImageBytes::AllZero(uint64_t offset, uint64_t length) const {
  const std::string_view b = Range(offset, length);
  return b.size() == length && std::all_of(b.begin(), b.end(), [](char c) { return c == 0; });
}

// Walks the records within the extent's length. A length byte of 0 marks padding, so the walk
// jumps to the next sector, for example from pos 2040 to 2048.
std::vector<DirRecord> ReadDirectory(const ImageBytes& image, uint32_t extent, uint32_t length) {
  std::vector<DirRecord> records;
  const uint64_t start = uint64_t{extent} * SectorSize;
  uint64_t pos = 0;
  while (pos < length) {
    const uint8_t len = image.U8(start + pos);
    if (len == 0) {
      // The rest of this sector is unused; records go on in the next one.
      pos = (pos / SectorSize + 1) * SectorSize;
      continue;
    }
    // A record needs 33 fixed bytes plus at least one identifier byte, and a record may not cross
    // a sector boundary.
    if (len < 34 || (pos % SectorSize) + len > SectorSize) {
      ADD_FAILURE() << "bad directory record of length " << int{len} << " at byte " << pos << " of extent " << extent;
      break;
    }
    DirRecord r;
    r.extent = image.U32Both(start + pos + 2);
    r.length = image.U32Both(start + pos + 10);
    r.flags = image.U8(start + pos + 25);
    const uint8_t idLen = image.U8(start + pos + 32);
    r.identifier = std::string(image.Range(start + pos + 33, idLen));
    records.push_back(std::move(r));
    pos += len;
  }
  return records;
}

// Decodes each UTF-8 sequence from its lead byte's length class and emits big-endian UTF-16 as
// Joliet stores names. Code points at or above U+10000 become surrogate pairs: U+1F600 minus
// 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
std::string Utf16BE(std::string_view utf8) {
  std::string out;
  auto put = [&out](uint32_t unit) {
    out.push_back(static_cast<char>(unit >> 8));
    out.push_back(static_cast<char>(unit & 0xFF));
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = 0;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    // A sequence cut off by the end of the input is built from the bytes present.
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

} // namespace qnzb::acceptance
