/*
 * Reads version numbers and texts from the version resource of a PE file, by default the running
 * program. SetFileName picks the file and drops the loaded state when the name changes. The
 * getters go through EnsureLoaded, which runs LoadVersionInfo when the fields are not loaded and
 * lets its errors pass to the caller.
 */
#include "shell/version_info.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "shell/pe_version_resource.h"
#include "shell/shell_helpers.h"
#include "shell/st_errors.h"

namespace {

// The whole text as a number with "." as the decimal point; blanks around it allowed.
std::optional<double> ReadPlainNumber(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  size_t e = text.find_last_not_of(' ');
  if (b == std::string::npos) return std::nullopt;
  const char* first = text.data() + b;
  const char* last = text.data() + e + 1;
  // from_chars takes no leading plus sign.
  if (*first == '+') ++first;
  double value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

// The version field of a text: read directly, else through VersionStrToFloat, else 0.
double VersionFloat(const std::string& text) {
  if (auto v = ReadPlainNumber(text)) return *v;
  try {
    return VersionStrToFloat(text);
  } catch (const Exception&) {
    // Reached by a text such as "a.b.c", whose part before the second dot is no number.
    return 0;
  }
}

[[noreturn]] void RaiseVersionError(int32_t code) { RaiseStError<ECbVersionInfoError>(code); }

bool FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

double VersionStrToFloat(const std::string& text) {
  std::string buffer = "0";
  int dots = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '.') continue;
    if (++dots == 2) {
      if (i + 1 <= 6) buffer = text.substr(0, i);
      break;
    }
  }
  if (auto v = ReadPlainNumber(buffer)) return *v;
  throw Exception("'" + buffer + "' is not a valid floating point value");
}

TCbCustomVersionInfo::TCbCustomVersionInfo(void*) { SetFileName(""); }

void TCbCustomVersionInfo::SetFileName(const std::string& name) {
  // Checked before anything changes, so a wrong name leaves the old file and its fields.
  if (!name.empty() && !FileExists(name)) RaiseVersionError(cbscFileOpen);
  std::string resolved = name.empty() ? ProgramFileName() : name;
  if (resolved != fileName_) loaded_ = false;
  fileName_ = resolved;
}

std::string TCbCustomVersionInfo::LoadVersionInfo(const std::string& key) {
  std::vector<uint8_t> block;
  switch (ReadPeVersionBlock(fileName_, block)) {
    case TPeResourceStatus::Found: break;
    case TPeResourceStatus::NoVersionInfo: RaiseVersionError(cbscNoVerInfo);
    case TPeResourceStatus::Unreadable: RaiseVersionError(cbscVerInfoFail);
  }
  std::optional<TVersionNode> root = ParseVersionBlock(block);
  if (!root) RaiseVersionError(cbscVerInfoFail);
  const TVersionNode* translation = QueryVersionNode(*root, "\\VarFileInfo\\Translation");
  if (!translation || translation->Bytes.size() < 4) RaiseVersionError(cbscVerInfoFail);
  const uint8_t* t = translation->Bytes.data();
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "StringFileInfo\\%.4x%.4x\\", unsigned(t[0] | t[1] << 8),
                unsigned(t[2] | t[3] << 8));

  auto text = [&](const std::string& name) -> const TVersionNode* {
    const TVersionNode* node = QueryVersionNode(*root, prefix + name);
    return node && node->IsText ? node : nullptr;
  };
  if (!key.empty()) {
    const TVersionNode* node = text(key);
    if (!node) RaiseVersionError(cbscBadVerInfoKey);
    return node->Text;
  }

  if (root->Bytes.empty()) RaiseVersionError(cbscVerInfoFail);
  uint8_t fixed[52] = {};
  // A shorter block leaves zeros at the end and a longer one is cut, so dword reads within 52
  // bytes.
  std::memcpy(fixed, root->Bytes.data(), std::min(root->Bytes.size(), sizeof fixed));
  auto dword = [&](size_t index) {
    const uint8_t* p = fixed + index * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  fileMajorVersion_ = dword(2);
  fileMinorVersion_ = dword(3);
  productMajorVersion_ = dword(4);
  productMinorVersion_ = dword(5);
  fileOS_ = dword(8);

  const TVersionNode* file = text("FileVersion");
  // A missing string is no error; it gives an empty text and the number 0.
  fileVersion_ = file ? file->Text : std::string();
  fileVersionFloat_ = fileVersion_.empty() ? 0 : VersionFloat(fileVersion_);
  const TVersionNode* product = text("ProductVersion");
  productVersion_ = product ? product->Text : std::string();
  productVersionFloat_ = productVersion_.empty() ? 0 : VersionFloat(productVersion_);
  // Set last, so when a getter's load raises, the next getter tries again.
  loaded_ = true;
  return "";
}

void TCbCustomVersionInfo::EnsureLoaded() {
  if (!loaded_) LoadVersionInfo("");
}

std::string TCbCustomVersionInfo::GetFileVersion() { EnsureLoaded(); return fileVersion_; }
std::string TCbCustomVersionInfo::GetProductVersion() { EnsureLoaded(); return productVersion_; }
double TCbCustomVersionInfo::GetFileVersionFloat() { EnsureLoaded(); return fileVersionFloat_; }
double TCbCustomVersionInfo::GetProductVersionFloat() { EnsureLoaded(); return productVersionFloat_; }
uint32_t TCbCustomVersionInfo::GetFileOS() { EnsureLoaded(); return fileOS_; }
uint32_t TCbCustomVersionInfo::GetFileMajorVersion() { EnsureLoaded(); return fileMajorVersion_; }
uint32_t TCbCustomVersionInfo::GetFileMinorVersion() { EnsureLoaded(); return fileMinorVersion_; }
uint32_t TCbCustomVersionInfo::GetProductMajorVersion() { EnsureLoaded(); return productMajorVersion_; }
uint32_t TCbCustomVersionInfo::GetProductMinorVersion() { EnsureLoaded(); return productMinorVersion_; }
