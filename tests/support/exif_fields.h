// The fields exiftool reads in a file, and what a written file lost, gained or changed against
// the file it came from.
#pragma once
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "tests/support/command_output.h"

// Group and tag ("IFD0:Artist") to the value as JSON text, without the fields that describe the
// file's layout rather than its content (offsets, strip sizes, the file's own name, size and dates).
inline std::map<std::string, std::string> ExifToolFields(const std::string& path) {
  static const std::regex layout(
      R"(^(File|System|ExifTool|Composite):|:(StripOffsets|StripByteCounts|RowsPerStrip|TileOffsets|)"
      R"(TileByteCounts|ThumbnailOffset|ThumbnailLength|PreviewImageStart|PreviewImageLength|ExifOffset|)"
      R"(GPSInfo|InteropOffset|SubIFD\w*|ImageDataMD5|CurrentIPTCDigest)$)");
  const std::string json = CommandOutput("exiftool -j -a -G1 -n -b -struct '" + path + "' 2>/dev/null");
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json));
  std::map<std::string, std::string> fields;
  if (!document.isArray() || document.array().isEmpty()) return fields;
  const QJsonObject object = document.array().first().toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string key = it.key().toStdString();
    if (key == "SourceFile" || std::regex_search(key, layout)) continue;
    QJsonObject wrapped;
    wrapped["v"] = it.value();
    fields[key] = QJsonDocument(wrapped).toJson(QJsonDocument::Compact).toStdString();
  }
  return fields;
}

// One line per field written lost, added or changed against original; "" when none. allowed
// names the fields that may change, by tag ("Orientation") or by group and tag ("IFD1:XResolution").
inline std::string ExifToolChanges(const std::string& original, const std::string& written,
                                   const std::set<std::string>& allowed = {}) {
  const auto before = ExifToolFields(original), after = ExifToolFields(written);
  const auto ok = [&](const std::string& key) {
    return allowed.count(key) > 0 || allowed.count(key.substr(key.find(':') + 1)) > 0;
  };
  const auto show = [](const std::string& v) { return v.size() > 90 ? v.substr(0, 90) + "..." : v; };
  std::string out;
  for (const auto& [key, value] : before) {
    if (ok(key)) continue;
    const auto it = after.find(key);
    if (it == after.end()) out += "lost " + key + " = " + show(value) + "\n";
    else if (it->second != value) out += "changed " + key + ": " + show(value) + " -> " + show(it->second) + "\n";
  }
  for (const auto& [key, value] : after)
    if (!ok(key) && before.count(key) == 0) out += "added " + key + " = " + show(value) + "\n";
  return out;
}
