// The update check's work off the GUI thread: the download of the version file and the
// comparison of its first line with the program's version.
#pragma once
#include <atomic>
#include <string>

// SiteAddress + "/cgi-bin/check_update.cgi?title=" + the title with "+" for each blank.
std::string UpdateUrlFor(const std::string& siteAddress, const std::string& programTitle);

// GET url into target (at most 64 KiB, status 200-299, no proxy); false on any failure, when a
// partially written target is removed. stop ends the transfer.
bool DownloadFile(const std::string& url, const std::string& target, const std::string& userAgent,
                  const std::atomic<bool>& stop);

// What a check found. Texts are copies taken before the worker starts.
struct TUpdateCheckInput {
  bool connected = false;
  std::string url, versionFile, userAgent, programVersion, downloadPage;
  std::string stringLastVersion, stringNewVersion, stringCantConnect;
  std::string previousResult;
};
struct TUpdateCheckResult {
  bool checked = false;     // connected: the labels are updated
  bool failed = false;      // the download failed
  bool setLink = false;
  std::string link;
  std::string resultText;
  bool newer = false;
};
TUpdateCheckResult CheckForUpdate(const TUpdateCheckInput& input, const std::atomic<bool>& stop);
// The downloaded version file's first line against the program's version, into result (left
// as it is when the file cannot be read).
void ReadVersionFile(const TUpdateCheckInput& input, TUpdateCheckResult& result);
