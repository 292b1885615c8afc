// Test helper: makes a comma-decimal locale the global C and C++ locale for its lifetime.
#pragma once
#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>


class ScopedCommaLocale {
public:
  ScopedCommaLocale() : savedCpp_(std::locale()) {
    const char* current = std::setlocale(LC_ALL, nullptr);
    savedC_ = current ? current : "C";
    cSet_ = TrySetCLocale() || (BuildLocale() && std::setlocale(LC_ALL, kBuiltName));
    std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  }
  ~ScopedCommaLocale() {
    std::setlocale(LC_ALL, savedC_.c_str());
    std::locale::global(savedCpp_);
  }
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;

  // True when the C library's decimal point is now ",".
  bool CLocaleIsComma() const {
    const lconv* conv = std::localeconv();
    return cSet_ && conv && std::string(conv->decimal_point) == ",";
  }

private:
  struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };

  static bool TrySetCLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
      if (std::setlocale(LC_ALL, name)) return true;
    return false;
  }

  // A name never tried before: the C library remembers names it failed to load.
  static constexpr const char* kBuiltName = "brellwick_comma";

  // Compiles de_DE with UTF-8 once per build folder (needs the locales package); later runs reuse it.
  static bool BuildLocale() {
    const std::string dir = std::string(BRELLWICK_TEST_CACHE) + "/locales";
    const std::string target = dir + "/" + kBuiltName;
    const std::string command =
        "test -f '" + target + "/LC_NUMERIC' || { mkdir -p '" + dir + "' && tmp=$(mktemp -d '" + dir +
        "/build.XXXXXX') && localedef -i de_DE -f UTF-8 \"$tmp/" + kBuiltName + "\" >/dev/null 2>&1; " +
        "mv -T \"$tmp/" + kBuiltName + "\" '" + target + "' 2>/dev/null; rm -rf \"$tmp\"; " +
        "test -f '" + target + "/LC_NUMERIC'; }";
    if (std::system(command.c_str()) != 0) return false;
    setenv("LOCPATH", dir.c_str(), 1);
    return true;
  }

  std::locale savedCpp_;
  std::string savedC_;
  bool cSet_ = false;
};
