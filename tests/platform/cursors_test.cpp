/*
 * Checks the table of cursors by index: standard indexes map to Qt shapes, and a registered index
 * returns a bitmap cursor built from text rows.
 */
#include "platform/cursors.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

TEST(Cursors, StandardIndexesGiveQtShapesAndRegisteredOnesTheirPicture) {
  EXPECT_EQ(ScreenCursor(crCross).shape(), Qt::CrossCursor);
  EXPECT_EQ(ScreenCursor(crSizeAll).shape(), Qt::SizeAllCursor);
  EXPECT_EQ(ScreenCursor(crDefault).shape(), Qt::ArrowCursor);
  EXPECT_FALSE(HasScreenCursor(30000));
  EXPECT_EQ(ScreenCursor(30000).shape(), Qt::ArrowCursor);  // an empty index shows the arrow

  // Each character is one pixel: a space is transparent, '#' black and '.' white. The last two
  // arguments are the hot spot.
  SetScreenCursor(30000, CursorFromText({" #.", "##."}, 1, 0));
  ASSERT_TRUE(HasScreenCursor(30000));
  const QCursor cursor = ScreenCursor(30000);
  EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
  EXPECT_EQ(cursor.hotSpot(), QPoint(1, 0));
  const QImage picture = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(picture.size(), QSize(3, 2));
  EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
  EXPECT_EQ(picture.pixel(1, 0), qRgba(0, 0, 0, 255));
  EXPECT_EQ(picture.pixel(2, 1), qRgba(255, 255, 255, 255));
}
