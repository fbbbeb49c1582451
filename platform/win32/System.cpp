// Time zone, code pages, the platform's log and the program's folders on Windows.

#include "platform/System.h"

#include <cstdlib>
#include <vector>

#include "platform/win32/WinApi.h"

namespace qnzb::platform {

namespace win32 {

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which must be freed with
// LocalFree. Language 0 lets the system choose; on failure the text is "error" followed by the
// number.
std::string ErrorText(DWORD error) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = n && text ? std::string(text, n) : "error " + std::to_string(error);
  if (text)
    ::LocalFree(text);
  // System messages end in a period and a line break; these are trimmed, so "Access is
  // denied.\r\n" becomes "Access is denied".
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' ||
                             result.back() == '.'))
    result.pop_back();
  return result;
}

// Only forward slashes are changed; the path is not otherwise normalized.
std::string NativePath(const std::string& path) {
  std::string native = path;
  for (char& c : native)
    if (c == '/')
      c = '\\';
  return native;
}

} // namespace win32

namespace {

// The ANSI code page's default character is "?"; UTF-8 takes none.
bool AnsiIsUtf8() { return ::GetACP() == CP_UTF8; }

} // namespace

// Only Bias is used and DaylightBias is ignored, which matches the header's standard-time meaning;
// if the zone can't be read, 0 (UTC) is returned.
int32_t TimeZoneBias() {
  TIME_ZONE_INFORMATION zone{};
  if (::GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
    return 0;
  return static_cast<int32_t>(zone.Bias);
}

std::u16string AnsiToUtf16(std::string_view text) {
  if (text.empty())
    return {};
  const int size = static_cast<int>(text.size());
  // The first call, with no output buffer, only measures. The length is passed explicitly, so no
  // terminator is counted.
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  // If conversion fails, each input byte becomes one U+FFFD.
  if (n <= 0)
    return std::u16string(text.size(), u'\uFFFD');
  // wchar_t is 16 bits on Windows, so an element-wise copy into std::u16string keeps every UTF-16
  // unit.
  std::wstring wide(static_cast<size_t>(n), L'\0');
  (void)::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
  return std::u16string(wide.begin(), wide.end());
}

std::string Utf16ToAnsi(std::u16string_view text) {
  if (text.empty())
    return {};
  const std::wstring wide(text.begin(), text.end());
  const int size = static_cast<int>(wide.size());
  // For CP_UTF8, WideCharToMultiByte requires a null default character, so "?" is passed only for
  // other code pages.
  const char* fallback = AnsiIsUtf8() ? nullptr : "?";
  const int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, fallback, nullptr);
  // If conversion fails, each UTF-16 unit becomes one "?".
  if (n <= 0)
    return std::string(text.size(), '?');
  std::string result(static_cast<size_t>(n), '\0');
  (void)::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, result.data(), n, fallback, nullptr);
  return result;
}

size_t Utf16Length(std::string_view text) {
  if (text.empty())
    return 0;
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // If the text can't be converted, its byte count stands in for the length.
  return n > 0 ? static_cast<size_t>(n) : text.size();
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so standard error redirected to a file or
  // pipe gives false.
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) == 0)
    return 0;
  // This is the visible window's width, not the buffer's; the bounds are inclusive, so Left 0 and
  // Right 119 give 120 columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

std::string ProgramDirectory() {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    // When the path is truncated, the return value equals the buffer size, so only n < size means
    // the whole path fit; otherwise the buffer doubles from MAX_PATH.
    const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0)
      return {};
    if (n < path.size()) {
      const std::string full(path.data(), n);
      const size_t slash = full.find_last_of("\\/");
      // Either separator is accepted: "C:\Tools\qnzb.exe" gives "C:\Tools".
      return slash == std::string::npos ? std::string() : full.substr(0, slash);
    }
    path.resize(path.size() * 2);
  }
}

// Tried in order: USERPROFILE, then HOMEDRIVE plus a non-empty HOMEPATH, then HOME; an empty
// string if none is set.
std::string HomeDirectory() {
  if (const char* profile = std::getenv("USERPROFILE"); profile && *profile)
    return profile;
  const char* drive = std::getenv("HOMEDRIVE");
  const char* path = std::getenv("HOMEPATH");
  if (drive && path && *path)
    return std::string(drive) + path;
  if (const char* home = std::getenv("HOME"); home && *home)
    return home;
  return {};
}

} // namespace qnzb::platform
