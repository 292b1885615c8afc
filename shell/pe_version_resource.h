// Finds the version resource of a PE file and answers path queries on its block tree.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TPeResourceStatus { Found, NoVersionInfo, Unreadable };

// Reads the raw version block of a PE file: NoVersionInfo for a file that is not PE or has
// no version resource, Unreadable for one whose structures leave the file or cannot be read.
TPeResourceStatus ReadPeVersionBlock(const std::string& fileName, std::vector<uint8_t>& block);

// One node of a version block: a key, a value (text or bytes) and child nodes.
struct TVersionNode {
  std::string Key;   // UTF-8
  bool IsText = false;
  std::string Text;  // UTF-8, for text values
  std::vector<uint8_t> Bytes;  // for binary values
  std::vector<TVersionNode> Children;
};

// Parses a version block; nothing when a node leaves the block.
std::optional<TVersionNode> ParseVersionBlock(const std::vector<uint8_t>& block);

// The node at a "\"-separated path ("\" is the root), keys compared without case.
const TVersionNode* QueryVersionNode(const TVersionNode& root, const std::string& path);
