/*
 * Fetches a version file and turns its first line into the texts and link for the labels.
 * CheckForUpdate runs the steps in order and reports through the result alone, touching no widget,
 * so it can run on a worker thread. DownloadFile replaces the target only after a complete reply.
 */
#include "app/update_check.h"

#include <filesystem>
#include <unistd.h>

#include "platform/http_get.h"
#include "platform/safe_save.h"
#include "platform/string_list.h"

std::string UpdateUrlFor(const std::string& siteAddress, const std::string& programTitle) {
  std::string title = programTitle;
  for (char& c : title)
    if (c == ' ') c = '+';
  return siteAddress + "/cgi-bin/check_update.cgi?title=" + title;
}

bool DownloadFile(const std::string& url, const std::string& target, const std::string& userAgent,
                  const std::atomic<bool>& stop) {
  THttpRequest request;
  request.url = url;
  request.userAgent = userAgent;
  request.bodyLimit = kHttpVersionBodyLimit;
  request.ShouldStop = [&stop] { return bool(stop); };
  const THttpResult reply = HttpGet(request);
  // stop is read again here, so a stop that arrives as the transfer ends still leaves the target
  // alone.
  if (!reply.Succeeded() || stop) return false;
  try {
    TSafeSaveFile file(target);
    const int64_t size = int64_t(reply.body.size());
    // An empty body skips the write and commits an empty file; a short write returns before
    // Commit.
    if (size && file.Stream().Write(reply.body.data(), size) != size) return false;
    file.Commit();
  } catch (const std::exception&) {
    return false;  // the safe save leaves no partial file behind
  }
  return true;
}

void ReadVersionFile(const TUpdateCheckInput& input, TUpdateCheckResult& result) {
  TStringList lines;
  try {
    lines.LoadFromFile(input.versionFile);
  } catch (const std::exception&) {
    return;
  }
  result.setLink = true;
  const std::string latest = lines.Count() ? lines[0] : std::string();
  // An empty file or an equal version is not newer and gives stringLastVersion, with the link left
  // empty.
  result.newer = lines.Count() && latest > input.programVersion;
  if (result.newer) {
    result.resultText = input.stringNewVersion + latest;
    result.link = input.downloadPage;
  } else {
    result.resultText = input.stringLastVersion;
  }
}

TUpdateCheckResult CheckForUpdate(const TUpdateCheckInput& input, const std::atomic<bool>& stop) {
  TUpdateCheckResult result;
  // This text stays when there is no connection or the downloaded file cannot be read.
  result.resultText = input.previousResult;
  if (!input.connected) return result;
  result.checked = true;
  if (!DownloadFile(input.url, input.versionFile, input.userAgent, stop)) {
    result.failed = true;
    result.resultText = input.stringCantConnect;
    return result;
  }
  ReadVersionFile(input, result);
  return result;
}
