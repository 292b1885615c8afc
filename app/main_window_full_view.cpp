// The full-window view, the zoom modes of the preview and stepping through the folder.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QSplitter>
#include <QFrame>
#include <QTreeView>

#include "app/main_window.h"
#include "platform/message_box.h"
#include "app/splitter_bar.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/timer.h"
#include "shell/shell_tree_view.h"

// The full view shows the preview also where the View menu hides it, and takes the keys from
// whichever control had them; leaving it restores the menu's switches.
void TForm1::SetFullView(bool value) {
  FullView = value;
  if (value) {
    StShellTreeView1->SetVisible(false);
    PanelThumbs->setVisible(false);
    PanelLeft->setVisible(true);
    ImageDraw->SetVisible(true);
    ImageDraw->SetAlign(alClient);
    ShowFullViewItems(true);
    if (Checked("MZoomFullSize")) MZoomFullSizeClick();
    if (Checked("MZoomFitImage")) MZoomFitImageClick();
    if (QWidget* preview = ImageDraw->AllocatedHandle()) preview->setFocus();
    return;
  }
  StShellTreeView1->SetVisible(true);
  PanelThumbs->setVisible(true);
  PanelLeft->setVisible(ShowDirs);
  ImageDraw->SetVisible(ShowPreview);
  Splitter2->setSizes({320, std::max(0, Splitter2->width() - 320 - Splitter2->handleWidth())});
  ImageDraw->SetAlign(alBottom);
  ImageDraw->SetBounds(ImageDraw->GetLeft(), ImageDraw->GetTop(), 320, 240);
  const bool selected = KelvoraMView1->GetMultiSelectedImagesCount() >= 1;
  const int32_t first = selected ? KelvoraMView1->GetMultiSelectedImages(0) : -1;
  if (EditPending() && (!selected || SameFile(KelvoraMView1->GetImageFileName(first), ShownFile))) {
    // An edit stays on show, unsaved, with its undo states, unless another picture is selected.
    CurrentIndex = selected ? first : ItemOfFile(ShownFile);
  } else if (!selected) {
    ClearPreview();
    CurrentIndex = -1;
    StatusFileName.clear();
    CurrentImageInfo.clear();
    ShowSelectionInfo();
  } else if (AskBeforeDroppingEdit()) {
    CurrentIndex = KelvoraMView1->GetMultiSelectedImages(0);
    LoadPreview(KelvoraMView1->GetImageFileName(CurrentIndex));
  } else {
    CurrentIndex = ItemOfFile(ShownFile);  // the edit stays, and its item is the current one
    KelvoraMView1->DeselectNU();
    if (CurrentIndex >= 0) KelvoraMView1->SetSelectedItem(CurrentIndex);
  }
  ShowFullViewItems(false);
}

// Zoom steps in percentage points; the preview ignores a zoom of 0 or below.
void TForm1::ZoomBy(double points) {
  ImageDraw->AutoShrink = false;
  ImageDraw->AutoStretch = false;
  ImageDraw->SetZoom(ImageDraw->GetZoomX() + points);
}

void TForm1::MZoomInClick() { ZoomBy(10); }

void TForm1::MZoomOutClick() { ZoomBy(-10); }

// Both flags for an image larger than the preview one way and smaller the other: fitted. One
// larger or smaller both ways gets one flag, which the preview's automatic zoom leaves at 100.
void TForm1::MZoomFullSizeClick() {
  CheckZoomMode("MZoomFullSize");
  ImageDraw->AutoShrink = false;
  ImageDraw->AutoStretch = false;
  ReadItemIfUnread(CurrentIndex);
  const int32_t w = KelvoraMView1->GetImageOriginalWidth(CurrentIndex);
  const int32_t h = KelvoraMView1->GetImageOriginalHeight(CurrentIndex);
  const int32_t viewWidth = ImageDraw->GetWidth(), viewHeight = ImageDraw->GetHeight();
  if (w < viewWidth || h < viewHeight) ImageDraw->AutoShrink = true;
  if (w > viewWidth || h > viewHeight) ImageDraw->AutoStretch = true;
  ImageDraw->Update();
}

void TForm1::MZoomFitImageClick() {
  CheckZoomMode("MZoomFitImage");
  ImageDraw->AutoShrink = true;
  ImageDraw->AutoStretch = true;
  ImageDraw->Update();
}

void TForm1::FitOneSide(const char* mode, void (TKelvoraView::*fit)()) {
  CheckZoomMode(mode);
  ImageDraw->AutoShrink = false;
  ImageDraw->AutoStretch = false;
  (ImageDraw->*fit)();
}

void TForm1::MZoomFitWidthClick() { FitOneSide("MZoomFitWidth", &TKelvoraView::FitToWidth); }

void TForm1::MZoomFitHeightClick() { FitOneSide("MZoomFitHeight", &TKelvoraView::FitToHeight); }

void TForm1::StepTo(int32_t index) {
  CurrentIndex = index;
  KelvoraMView1->SetSelectedItem(CurrentIndex);
  KelvoraMView1ImageSelect(KelvoraMView1, CurrentIndex);
  if (Checked("MZoomFullSize")) MZoomFullSizeClick();
  if (Checked("MZoomFitImage")) MZoomFitImageClick();
}

void TForm1::tbNextClick() {
  if (AskBeforeDroppingEdit()) StepTo(CurrentIndex < KelvoraMView1->GetImageCount() - 1 ? CurrentIndex + 1 : 0);
}

// A modal dialog acts on the image it opened on, a menu's command on the item it opened over,
// and a file operation on the items it began with: no step while any of them is open.
void TForm1::TimerSlideshowTimer() {
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget() || fileOperationRunning_) return;
  // An edit kept stops the show: it would ask again at every tick.
  if (!AskBeforeDroppingEdit()) return TimerSlideshow->SetEnabled(false);
  StepTo(CurrentIndex < KelvoraMView1->GetImageCount() - 1 ? CurrentIndex + 1 : 0);
}

void TForm1::tbPrevClick() {
  if (AskBeforeDroppingEdit()) StepTo(CurrentIndex <= 0 ? KelvoraMView1->GetImageCount() - 1 : CurrentIndex - 1);
}

void TForm1::tbSlideshowClick() {
  TimerSlideshow->SetEnabled(!TimerSlideshow->GetEnabled());
  TimerSlideshow->SetInterval(static_cast<uint32_t>(std::max(SlideShowDelay, 1)));
}

void TForm1::FormKeyDown(uint16_t& key) {
  if (!FullView) return;
  switch (key) {
    case VK_ESCAPE: SetFullView(false); break;
    case VK_SPACE: tbNextClick(); break;
    case VK_ADD: MZoomInClick(); break;
    case VK_SUBTRACT: MZoomOutClick(); break;
    default: break;
  }
}

void TForm1::ImageDrawKeyDown(uint16_t& key) { FormKeyDown(key); }

void TForm1::keyPressEvent(QKeyEvent* event) {
  uint16_t key = VirtualKeyFromQt(event->key(), event->modifiers());
  if (key != 0) FormKeyDown(key);
  QMainWindow::keyPressEvent(event);
}

void TForm1::FormMouseWheelUp(bool& handled) {
  tbNextClick();
  handled = true;
}

void TForm1::FormMouseWheelDown(bool& handled) {
  tbPrevClick();
  handled = true;
}
