// Reader of the version resource of PE files.
#pragma once
#include <cstdint>
#include <string>

// A version text such as "4.72.31.0" as a number: the text before its second "." when that
// dot lies at position 6 or less (1-based), else 0. Raises Exception on an unreadable number.
double VersionStrToFloat(const std::string& text);

class TCbCustomVersionInfo {
public:
  // The owner is not kept; the file is the running program until FileName is set.
  explicit TCbCustomVersionInfo(void* owner = nullptr);
  virtual ~TCbCustomVersionInfo() = default;

  const std::string& GetFileName() const { return fileName_; }
  // A non-empty name of no existing file raises ECbVersionInfoError 73; "" selects the program.
  void SetFileName(const std::string& name);

  // Each reads the resource first when it is not loaded yet.
  std::string GetFileVersion();
  std::string GetProductVersion();
  double GetFileVersionFloat();
  double GetProductVersionFloat();
  uint32_t GetFileOS();
  uint32_t GetFileMajorVersion();
  uint32_t GetFileMinorVersion();
  uint32_t GetProductMajorVersion();
  uint32_t GetProductMinorVersion();
  // Set once the fields have been read; cleared when FileName changes.
  bool VersionInfoLoaded() const { return loaded_; }

  // With a key: that string of the first translation, fields untouched (134 when absent).
  // With "": fills the fields and returns "". Raises 100 or 101 when the resource is unreadable.
  std::string LoadVersionInfo(const std::string& key);

private:
  void EnsureLoaded();

  uint32_t fileMajorVersion_ = 0;
  uint32_t fileMinorVersion_ = 0;
  std::string fileName_;
  uint32_t fileOS_ = 0;
  std::string fileVersion_;
  double fileVersionFloat_ = 0;
  uint32_t productMajorVersion_ = 0;
  uint32_t productMinorVersion_ = 0;
  std::string productVersion_;
  double productVersionFloat_ = 0;
  bool loaded_ = false;
};

class TCbVersionInfo : public TCbCustomVersionInfo {
public:
  using TCbCustomVersionInfo::TCbCustomVersionInfo;
};
