// Time zone, code page choice, the platform log and well-known folders.

#include "platform/System.h"

#include <langinfo.h>
#include <pwd.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/posix/CodePage.h"

namespace qnzb::platform {
namespace {

// The C locale reports plain ASCII; a program that never called setlocale
// still gets UTF-8 file names from the kernel, so it counts as UTF-8 too.
const char* NonUtf8CodeSet() {
  // nl_langinfo(CODESET) names the current LC_CTYPE code set. A null or empty name, either
  // spelling of UTF-8, or the C locale's ASCII name gives nullptr, which callers take as UTF-8;
  // any other name is returned so text is converted through it.
  const char* codeSet = ::nl_langinfo(CODESET);
  if (!codeSet || !*codeSet || ::strcasecmp(codeSet, "UTF-8") == 0 || ::strcasecmp(codeSet, "UTF8") == 0 ||
      ::strcmp(codeSet, "ANSI_X3.4-1968") == 0)
    return nullptr;
  return codeSet;
}

} // namespace

// tzset rereads TZ, so a changed zone is seen. In a UTC+1 zone, timezone is -3600 seconds, which
// gives -60 minutes.
int32_t TimeZoneBias() {
  ::tzset();
  // glibc's `timezone`: seconds west of UTC for standard time, Bias's sign.
  return static_cast<int32_t>(::timezone / 60);
}

std::u16string AnsiToUtf16(std::string_view text) {
  // The code set is looked up on each call, so a setlocale between calls takes effect.
  const char* codeSet = NonUtf8CodeSet();
  return codeSet ? posix::CodeSetToUtf16(text, codeSet) : posix::Utf8ToUtf16(text);
}

std::string Utf16ToAnsi(std::u16string_view text) {
  const char* codeSet = NonUtf8CodeSet();
  return codeSet ? posix::Utf16ToCodeSet(text, codeSet) : posix::Utf16ToUtf8(text);
}

size_t Utf16Length(std::string_view text) {
  const char* codeSet = NonUtf8CodeSet();
  // For another code set the text is converted and counted; for UTF-8 the units are counted
  // directly.
  return codeSet ? posix::CodeSetToUtf16(text, codeSet).size() : posix::Utf8Utf16Length(text);
}

std::string ProgramDirectory() {
  std::string exe(256, '\0');
  for (;;) {
    // readlink does not null-terminate and silently truncates. A result that fills the buffer may
    // be cut, so the buffer doubles from 256 bytes and the call is given up on at 1 MiB.
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    if (n < 0)
      return {};
    if (static_cast<size_t>(n) < exe.size()) {
      exe.resize(static_cast<size_t>(n));
      break;
    }
    if (exe.size() >= 1 << 20)
      return {};
    exe.resize(exe.size() * 2);
  }
  // "/usr/bin/qnzb" gives "/usr/bin"; an executable directly under the root, with its slash at 0,
  // gives "/".
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos)
    return {};
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home)
    return home;
  // sysconf returns -1 when no size is advertised; 16384 bytes is the first try then.
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small, so it doubles up to 1 MiB. Any other error, or no
    // entry for the user, gives an empty string.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return (rc == 0 && found && found->pw_dir) ? std::string(found->pw_dir) : std::string();
  }
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int StandardErrorColumns() {
  struct winsize size {};
  // A terminal that reports no size leaves ws_col at 0, which also means unknown.
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

} // namespace qnzb::platform
