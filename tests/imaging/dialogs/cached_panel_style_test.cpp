// The style that keeps an edit's panel: what it paints is what the application's style paints,
// and a change of palette, state or size is drawn anew.
#include "imaging/dialogs/cached_panel_style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <functional>

namespace {

QImage Grab(QLineEdit& edit) { return edit.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// The same edit twice, once with the cached style; both set up by one step and grabbed.
void ExpectSamePicture(const std::function<void(QLineEdit&)>& setUp, const char* what) {
  QLineEdit plain, cached;
  cached.setStyle(KVCachedPanelStyle());
  for (QLineEdit* edit : {&plain, &cached}) {
    edit->resize(44, 22);
    edit->setText("-12");
    setUp(*edit);
  }
  const QImage expected = Grab(plain), actual = Grab(cached);
  ASSERT_EQ(expected.size(), actual.size()) << what;
  EXPECT_TRUE(expected == actual) << what;
}

TEST(CachedPanelStyle, PaintsWhatTheApplicationStylePaints) {
  const struct {
    const char* what;
    std::function<void(QLineEdit&)> setUp;
  } cases[] = {
      {"plain", [](QLineEdit&) {}},
      {"disabled", [](QLineEdit& e) { e.setEnabled(false); }},
      {"read-only", [](QLineEdit& e) { e.setReadOnly(true); }},
      {"no frame", [](QLineEdit& e) { e.setFrame(false); }},
      {"wider", [](QLineEdit& e) { e.resize(120, 30); }},
      {"base colour",
       [](QLineEdit& e) {
         QPalette palette = e.palette();
         palette.setColor(QPalette::Base, QColor(200, 30, 40));
         e.setPalette(palette);
       }},
  };
  // Twice: the second pass draws from what the first kept.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : cases) ExpectSamePicture(c.setUp, c.what);
}

TEST(CachedPanelStyle, AChangedEditIsNotDrawnFromTheOldPicture) {
  QLineEdit edit;
  edit.setStyle(KVCachedPanelStyle());
  edit.resize(44, 22);
  const QPoint inside(edit.width() / 2, edit.height() / 2);
  QPalette palette = edit.palette();
  palette.setColor(QPalette::Base, QColor(0, 0, 255));
  edit.setPalette(palette);
  EXPECT_EQ(Grab(edit).pixelColor(inside), QColor(0, 0, 255));
  palette.setColor(QPalette::Base, QColor(0, 255, 0));
  edit.setPalette(palette);
  EXPECT_EQ(Grab(edit).pixelColor(inside), QColor(0, 255, 0));
  edit.resize(80, 30);
  const QImage wider = Grab(edit);
  EXPECT_EQ(wider.pixelColor(70, 15), QColor(0, 255, 0));
}

}  // namespace
