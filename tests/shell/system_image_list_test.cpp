/*
 * Checks that icon names become stable indexes into one process-wide image list, and that shell
 * items pick their pictures through it. A list of candidate names goes to IndexOf, and the index
 * that comes back selects a picture by size. Because the list is shared and remembers names, what
 * one test looks up is still there for later tests in the same run.
 */
#include "shell/system_image_list.h"

#include <gtest/gtest.h>

#include <QIcon>

#include "shell/shell_controller.h"
#include "shell/shell_file_info.h"
#include "shell/shell_namespace.h"
#include "tests/shell/shell_test_env.h"

namespace {

TEST(SystemImageList, ThemeIconsAndDrawnFallbacks) {
  TSystemImageList& images = TSystemImageList::Instance();
  EXPECT_EQ(images.ThemeName(), "Adwaita");  // offscreen sets none
  EXPECT_TRUE(QIcon::hasThemeIcon("folder"));
  int folder = images.IndexOf({"folder"});
  EXPECT_EQ(images.IndexOf({"folder"}), folder);
  EXPECT_NE(images.IndexOf({"user-trash"}), folder);
  // The theme has neither name, so a picture is drawn and its index is remembered for both, as the
  // next two lookups show.
  int fallback = images.IndexOf({"no-such-icon-anywhere", "also-missing-folder"});
  EXPECT_EQ(images.IndexOf({"also-missing-folder"}), fallback);  // the drawn one, kept by name
  EXPECT_EQ(images.IndexOf({"no-such-icon-anywhere", "text-x-generic"}), fallback);  // first use decided
  for (int index : {folder, fallback}) {
    EXPECT_EQ(images.Image(index, 16).size(), QSize(16, 16));
    EXPECT_EQ(images.Image(index, 32).size(), QSize(32, 32));
  }
  EXPECT_TRUE(images.Image(images.Count(), 16).isNull());
  EXPECT_FALSE(images.Overlay(TSystemImageList::kLinkOverlay, 16).isNull());
  EXPECT_TRUE(images.Overlay(2, 16).isNull());
  // A drawn icon is not empty.
  QImage drawn = DrawFallbackIcon("folder", 32);
  // Counts the pixels with some alpha. More than 200 of the 32 x 32 = 1024 must have it, so a
  // nearly blank picture fails.
  int opaque = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) opaque += qAlpha(drawn.pixel(x, y)) > 0;
  EXPECT_GT(opaque, 200);
}

TEST(SystemImageList, ItemsGetTheirThemeIcons) {
  TTestNamespace ns;
  MakeDir(ns.Home() + "/dir");
  MakeFile(ns.Home() + "/photo.jpg");
  MakeLink("photo.jpg", ns.Home() + "/link.jpg");
  TSystemImageList& images = TSystemImageList::Instance();
  TStCustomShellController controller;
  TStShellItem dir(ns.Home() + "/dir", &controller);
  TStShellItem photo(ns.Home() + "/photo.jpg", &controller);
  TStShellItem link(ns.Home() + "/link.jpg", &controller);
  TStShellItem trash(MakeList({{0x1F, "trash"}}).get(), &controller);
  EXPECT_EQ(dir.GetIconIndex(), images.IndexOf({"folder"}));
  EXPECT_EQ(dir.GetOpenIconIndex(), images.IndexOf({"folder-open", "folder"}));
  // The names run from the exact type to the general one. Indexes are compared here, not pictures.
  EXPECT_EQ(photo.GetIconIndex(), images.IndexOf({"image-jpeg", "image-x-generic", "text-x-generic"}));
  EXPECT_EQ(photo.GetOpenIconIndex(), photo.GetIconIndex());
  EXPECT_EQ(photo.GetOverlayIconIndex(), -1);
  EXPECT_EQ(link.GetOverlayIconIndex(), 1);
  EXPECT_EQ(trash.GetIconIndex(), images.IndexOf({"user-trash"}));
  EXPECT_EQ(controller.LinkOverlayIndex, 1);
  EXPECT_EQ(controller.SubstituteIconIndex, -1);
  EXPECT_EQ(photo.GetSmallIcon().size(), QSize(16, 16));
  EXPECT_EQ(&photo.GetSmallIcon(), &photo.GetSmallIcon());  // made once
  EXPECT_EQ(photo.GetLargeIcon().size(), QSize(32, 32));
}

}  // namespace
