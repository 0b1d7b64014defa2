// The executable's folder, sleeping, the tick counter, the local time and the
// locale's separators, on Windows.
#include <windows.h>

#include "PlatformInternal.h"

namespace plat {
namespace {

std::string Utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n =
      ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// One item of the user's locale, UTF-8; "" when it has none.
std::string LocaleItem(LCTYPE item) {
  wchar_t buf[16];
  int n = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, item, buf, 16);
  return n > 1 ? Utf8(std::wstring_view(buf, static_cast<size_t>(n - 1))) : std::string();
}

}  // namespace

std::string ExeDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "./";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  size_t slash = buf.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return "./";
  buf.resize(slash);
  // In the form every other name of ours has: cp1250, "/" separators.
  std::string dir = Utf8ToCp1250(Utf8(buf));
  for (char& c : dir)
    if (c == '\\') c = '/';
  return dir + "/";
}

void Sleep(uint32_t ms) { ::Sleep(ms); }

uint32_t TickCount() { return ::GetTickCount(); }

LocalDateTime Now() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

const Separators& LocaleSeparators() {
  // The locale names the separators themselves; as one-character "formats"
  // they pass the same checks as the Linux locale's strings.
  static const Separators seps =
      detail::SeparatorsFrom(LocaleItem(LOCALE_SDATE), LocaleItem(LOCALE_STIME), LocaleItem(LOCALE_SDECIMAL),
                             LocaleItem(LOCALE_STHOUSAND));
  return seps;
}

}  // namespace plat
