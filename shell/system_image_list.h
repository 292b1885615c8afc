// The process's system image list: 16- and 32-pixel icons from the icon theme, one index per
// icon name, given on first use. Names the theme lacks get a drawn icon, so every index is valid.
#pragma once
#include <QImage>
#include <string>
#include <unordered_map>
#include <vector>

class TSystemImageList {
public:
  static constexpr int kSmall = 16;
  static constexpr int kLarge = 32;
  static constexpr int kLinkOverlay = 1;  // overlay slot of "emblem-symbolic-link"

  // The process's list; GUI thread only.
  static TSystemImageList& Instance();

  // The index of the first of the names the theme has; the last name's drawn icon otherwise.
  int IndexOf(const std::vector<std::string>& names);
  int Count() const { return int(small_.size()); }
  // The icon at an index in 16 or 32 pixels; a null image for an index never given.
  QImage Image(int index, int size) const;
  // The overlay image of a slot (1: symbolic link); null for other slots.
  QImage Overlay(int slot, int size);
  // The theme in use ("Adwaita" when none was set).
  std::string ThemeName() const;

private:
  TSystemImageList();
  int Add(const std::string& name, bool fromTheme);

  std::unordered_map<std::string, int> byName_;  // icons of the theme
  std::unordered_map<std::string, int> drawn_;   // drawn in place of missing ones
  std::unordered_map<std::string, int> byFirstName_;
  std::vector<QImage> small_, large_;
  QImage linkSmall_, linkLarge_;
};

// A simple icon drawn for a name the theme lacks: a folder, a drive, a bin, a computer or a page.
QImage DrawFallbackIcon(const std::string& name, int size);
