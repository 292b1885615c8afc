// The list view's geometry, scrolling and painting.
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "platform/canvas.h"
#include "platform/control_widget.h"
#include "platform/list_view.h"

namespace {
constexpr int32_t kLargeIcon = 32;
constexpr int32_t kSmallIcon = 16;
constexpr int32_t kIconCellWidth = 76;
// Reach of a column divider on either side, so the strip that grabs it is 9 pixels wide.
constexpr int32_t kDividerGrip = 4;
constexpr int32_t kTextPad = 4;

// ColorToRGB comes first because the shifts need plain colour bytes. Red sits in the low byte:
// 0xFF8000 becomes red 0, green 128, blue 255.
QColor ToQColor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }

// Rounds up, so a partly filled last line still counts: 10 rows at 4 per line give 13 / 4 = 3
// lines. A divisor of zero or less gives 0.
int32_t CeilDiv(int32_t a, int32_t b) { return b <= 0 ? 0 : (a + b - 1) / b; }
}  // namespace

int32_t TCustomListView::TextHeight() const { return QFontMetrics(font_).height(); }

int32_t TCustomListView::RowHeight() const { return std::max(TextHeight(), kSmallIcon) + 3; }

int32_t TCustomListView::HeaderHeightPx() const { return TextHeight() + 8; }

// Negative widths count as zero. The header, the hit tests and the row painting clamp the same
// way, which keeps their column edges aligned; change them together.
int32_t TCustomListView::ColumnsWidth() const {
  int32_t width = 0;
  for (const TListColumn& column : columns_) width += std::max(column.Width, 0);
  return width;
}

// Computed afresh on each call from the style, font and client size, so nothing has to be
// invalidated. perLine stays at least 1 because the callers divide by it and take remainders;
// cellWidth_ must be positive for the same reason.
TCustomListView::TLayout TCustomListView::Layout() const {
  TLayout layout;
  const int32_t clientWidth = ClientWidth(), clientHeight = ClientHeight();
  switch (style_) {
    case vsIcon:
      layout.cellWidth = kIconCellWidth;
      // Leaves room for two caption lines. With 13-pixel text the cell is 32 + 8 + 26 + 2 = 68
      // high, and GetLabelRect gets 28 of it below the icon.
      layout.cellHeight = kLargeIcon + 8 + 2 * TextHeight() + 2;
      layout.perLine = std::max(1, clientWidth / layout.cellWidth);
      break;
    case vsSmallIcon:
      layout.cellWidth = cellWidth_;
      layout.cellHeight = RowHeight();
      layout.perLine = std::max(1, clientWidth / layout.cellWidth);
      break;
    case vsList:
      layout.cellWidth = cellWidth_;
      layout.cellHeight = RowHeight();
      layout.perLine = std::max(1, clientHeight / layout.cellHeight);
      layout.columnMajor = true;
      break;
    case vsReport:
      // Without columns a row spans the client area; a width of zero would make GetItemAt reject
      // every point.
      layout.cellWidth = columns_.empty() ? clientWidth : ColumnsWidth();
      layout.cellHeight = RowHeight();
      break;
  }
  return layout;
}

int32_t TCustomListView::LineCount() const {
  if (style_ == vsReport) return count_;
  return CeilDiv(count_, Layout().perLine);
}

// Lines shown whole; at least one.
int32_t TCustomListView::VisibleLines() const {
  const TLayout layout = Layout();
  int32_t lines = 0;
  // A line of the list style is a whole column of rows, so the width decides how many fit.
  if (style_ == vsList) lines = ClientWidth() / layout.cellWidth;
  else lines = (ClientHeight() - HeaderHeight()) / layout.cellHeight;
  return std::max(lines, 1);
}

// Rows scrolled out of view still get a rectangle, outside the client area; only a row that does
// not exist gives an empty one. In the list style with 10 rows per column, 160-pixel cells and
// topLine_ 1, row 23 lies in column 2, so left is (2 - 1) * 160 = 160 and top is 3 cell heights.
TRect TCustomListView::GetItemRect(int32_t row) const {
  if (row < 0 || row >= count_) return TRect{};
  const TLayout layout = Layout();
  int32_t left = 0, top = 0;
  if (style_ == vsReport) {
    left = -scrollX_;
    top = HeaderHeight() + (row - topLine_) * layout.cellHeight;
  } else if (layout.columnMajor) {
    left = (row / layout.perLine - topLine_) * layout.cellWidth;
    top = (row % layout.perLine) * layout.cellHeight;
  } else {
    left = (row % layout.perLine) * layout.cellWidth;
    top = (row / layout.perLine - topLine_) * layout.cellHeight;
  }
  return TRect{left, top, left + layout.cellWidth, top + layout.cellHeight};
}

TRect TCustomListView::IconRect(int32_t row, int32_t size) const {
  const TRect cell = GetItemRect(row);
  if (style_ == vsIcon) {
    const int32_t left = cell.Left + (cell.Width() - size) / 2;
    return TRect{left, cell.Top + 3, left + size, cell.Top + 3 + size};
  }
  const int32_t top = cell.Top + (cell.Height() - size) / 2;
  return TRect{cell.Left + 2, top, cell.Left + 2 + size, top + size};
}

TRect TCustomListView::GetLabelRect(int32_t row) const {
  TRect cell = GetItemRect(row);
  if (row < 0 || row >= count_) return cell;
  if (style_ == vsIcon) return TRect{cell.Left + 2, cell.Top + kLargeIcon + 6, cell.Right - 2, cell.Bottom - 2};
  // Details give up the icon space when there are no small images; the small-icon and list styles
  // keep it regardless.
  const int32_t iconPart = (style_ != vsReport || smallImages_) ? kSmallIcon + 4 : 0;
  int32_t right = cell.Right - 2;
  if (style_ == vsReport && !columns_.empty()) right = cell.Left + std::max(columns_[0].Width, 0) - 2;
  // The max keeps a narrow first column from producing a negative width. At a column width of 10
  // with images, right would be Left + 8 but the text starts at Left + 22, so the label is empty.
  return TRect{cell.Left + 2 + iconPart, cell.Top + 1, std::max(right, cell.Left + 2 + iconPart), cell.Bottom - 1};
}

// The inverse of GetItemRect; a change to one needs the same change in the other. Negative
// coordinates are refused first because integer division rounds toward zero and would place them
// in the first cell.
int32_t TCustomListView::GetItemAt(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || count_ == 0) return -1;
  const TLayout layout = Layout();
  int32_t row = -1;
  if (style_ == vsReport) {
    const int32_t header = HeaderHeight();
    if (y < header || x + scrollX_ >= layout.cellWidth) return -1;
    row = topLine_ + (y - header) / layout.cellHeight;
  } else if (layout.columnMajor) {
    const int32_t line = y / layout.cellHeight;
    if (line >= layout.perLine) return -1;
    row = (topLine_ + x / layout.cellWidth) * layout.perLine + line;
  } else {
    const int32_t column = x / layout.cellWidth;
    // The same holds for the strip right of the last whole cell, which would otherwise hit the
    // first row of the next line.
    if (column >= layout.perLine) return -1;
    row = (topLine_ + y / layout.cellHeight) * layout.perLine + column;
  }
  return row >= 0 && row < count_ ? row : -1;
}

int32_t TCustomListView::TopItem() const {
  if (count_ == 0) return -1;
  return std::min(style_ == vsReport ? topLine_ : topLine_ * Layout().perLine, count_ - 1);
}

void TCustomListView::MakeVisible(int32_t row) {
  if (row < 0 || row >= count_) return;
  const int32_t line = style_ == vsReport ? row : row / Layout().perLine;
  const int32_t visible = VisibleLines();
  int32_t top = topLine_;
  if (line < top) top = line;
  else if (line >= top + visible) top = line - visible + 1;
  if (top != topLine_) ScrollTo(top, scrollX_);
}

// Both positions are clamped here, so callers may pass values beyond either end. The sideways
// offset exists only in details and is forced to 0 elsewhere.
void TCustomListView::ScrollTo(int32_t line, int32_t x) {
  const int32_t maxTop = std::max(LineCount() - VisibleLines(), 0);
  line = std::clamp(line, 0, maxTop);
  x = style_ == vsReport ? std::clamp(x, 0, std::max(ColumnsWidth() - ClientWidth(), 0)) : 0;
  // Returning before the edit is touched means a scroll that moves nothing leaves label editing
  // open.
  if (line == topLine_ && x == scrollX_) return;
  // The edited label is about to move, so the edit is committed while the old position still
  // holds.
  if (IsEditing()) FinishEditing(true);
  topLine_ = line;
  scrollX_ = x;
  UpdateScrollBars();
  Invalidate();
}

void TCustomListView::UpdateScrollBars() {
  // Showing or hiding a bar can change the client size and come back here through Resize; the flag
  // stops that recursion, and the loop below picks up the new size instead.
  if (layingOut_) return;
  layingOut_ = true;
  // Showing one bar narrows the client area, which may call for the other.
  for (int pass = 0; pass < 3; ++pass) {
    const int32_t lines = LineCount(), visible = VisibleLines();
    const int32_t lineBar = style_ == vsList ? SB_HORZ : SB_VERT;
    const int32_t otherBar = lineBar == SB_VERT ? SB_HORZ : SB_VERT;
    // Fewer rows or a larger window can leave the old top line too far down, so it is pulled back
    // before it reaches the bar.
    topLine_ = std::clamp(topLine_, 0, std::max(lines - visible, 0));
    // Under the Win32 rule the last position is max - page + 1. For 100 lines with 10 visible that
    // is 99 - 10 + 1 = 90, the same limit ScrollTo uses.
    SetScrollRange(lineBar, 0, std::max(lines - 1, 0));
    SetScrollPage(lineBar, visible);
    SetScrollPos(lineBar, topLine_);
    ShowScrollBar(lineBar, lines > visible);
    if (style_ == vsReport) {
      const int32_t width = ColumnsWidth();
      scrollX_ = std::clamp(scrollX_, 0, std::max(width - ClientWidth(), 0));
      SetScrollRange(SB_HORZ, 0, std::max(width - 1, 0));
      SetScrollPage(SB_HORZ, ClientWidth());
      SetScrollPos(SB_HORZ, scrollX_);
      ShowScrollBar(SB_HORZ, width > ClientWidth());
    } else {
      scrollX_ = 0;
      ShowScrollBar(otherBar, false);
    }
  }
  layingOut_ = false;
}

void TCustomListView::Resize() {
  UpdateScrollBars();
  Invalidate();
}

// Works in pixels for the horizontal bar of details and in lines otherwise, where a line of the
// list style is a column. The target may overshoot, since ScrollTo clamps it.
void TCustomListView::ScrollMessage(int32_t bar, uintptr_t wParam) {
  const bool pixels = style_ == vsReport && bar == SB_HORZ;
  const int32_t current = pixels ? scrollX_ : topLine_;
  const int32_t page = pixels ? ClientWidth() : VisibleLines();
  const int32_t line = pixels ? 16 : 1;
  int32_t next = current;
  switch (ScrollCode(wParam)) {
    case SB_LINEUP: next = current - line; break;
    case SB_LINEDOWN: next = current + line; break;
    case SB_PAGEUP: next = current - page; break;
    case SB_PAGEDOWN: next = current + page; break;
    case SB_TOP: next = 0; break;
    case SB_BOTTOM: next = INT32_MAX / 2; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      next = ScrollThumbPosition(wParam);
      // The message holds 16 bits of the position: take the whole one from the bar.
      if (auto* window = static_cast<TControlWidget*>(AllocatedHandle()))
        next = window->ScrollBar(bar)->sliderPosition();
      break;
    }
    default: return;
  }
  if (pixels) ScrollTo(topLine_, next);
  else ScrollTo(next, scrollX_);
}

void TCustomListView::Dispatch(TMessage& message) {
  if (message.Msg == WM_VSCROLL || message.Msg == WM_HSCROLL) {
    ScrollMessage(message.Msg == WM_VSCROLL ? SB_VERT : SB_HORZ, message.WParam);
    return;
  }
  TControl::Dispatch(message);
}

// Finds the column whose right edge is near x. With widths 100 and 50 and no scrolling, 96 to 104
// give column 0 and 146 to 154 give column 1. If two edges are in reach, the left one wins.
int32_t TCustomListView::DividerAt(int32_t x) const {
  int32_t right = -scrollX_;
  for (size_t i = 0; i < columns_.size(); ++i) {
    right += std::max(columns_[i].Width, 0);
    if (std::abs(x - right) <= kDividerGrip) return int32_t(i);
  }
  return -1;
}

int32_t TCustomListView::HeaderColumnAt(int32_t x) const {
  int32_t left = -scrollX_;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const int32_t width = std::max(columns_[i].Width, 0);
    // The right edge is excluded, so a pixel on a border belongs to the next column and a
    // zero-width column cannot be hit.
    if (x >= left && x < left + width) return int32_t(i);
    left += width;
  }
  return -1;
}

// ---- painting ----

void TCustomListView::Paint() {
  if (Updating()) return;
  TCanvas& canvas = GetCanvas();
  TCanvasTarget* target = canvas.Target();
  if (!target) return;
  const TRect clip = canvas.GetClipRect();
  QImage* image = target->BeginPaint();
  if (!image) return;
  {
    // The painter lives in an inner block so that it is destroyed, and has finished with the
    // image, before EndPaint runs.
    QPainter painter(image);
    painter.setClipRect(ToQRect(clip));
    painter.setFont(font_);
    painter.fillRect(ToQRect(clip), ToQColor(clWindow));
    // TopItem backs up the hit test, which finds nothing when all columns have zero width. Only an
    // empty list leaves first at -1.
    const int32_t first = std::max(GetItemAt(0, HeaderHeight()), TopItem());
    if (first >= 0) {
      const TLayout layout = Layout();
      // VisibleLines counts whole lines, so one more covers the line cut off at the edge: 10 lines
      // of 5 cells make 55 candidates.
      const int32_t shown = (VisibleLines() + 1) * (style_ == vsReport ? 1 : layout.perLine);
      for (int32_t row = first; row < count_ && row < first + shown; ++row) {
        const TRect r = GetItemRect(row);
        // Rows outside the clip are dropped before PaintRow, which spares their data fetch.
        if (r.Left >= clip.Right || r.Right <= clip.Left || r.Top >= clip.Bottom || r.Bottom <= clip.Top) continue;
        if (r.Top >= ClientHeight() || r.Left >= ClientWidth()) continue;
        PaintRow(painter, row);
      }
    }
    if (style_ == vsReport) PaintHeader(painter);
  }
  target->EndPaint();
}

void TCustomListView::PaintHeader(QPainter& painter) {
  const int32_t height = HeaderHeightPx();
  painter.fillRect(QRect(0, 0, ClientWidth(), height), ToQColor(clBtnFace));
  // Starts at the same sideways offset as the rows, so captions stay above their columns; topLine_
  // plays no part, and the header stays put when rows scroll.
  int32_t left = -scrollX_;
  const QFontMetrics metrics(font_);
  for (const TListColumn& column : columns_) {
    const int32_t width = std::max(column.Width, 0);
    const QRect cell(left, 0, width, height);
    painter.setPen(ToQColor(clWindowText));
    const QRect text = cell.adjusted(6, 0, -6, 0);
    const int flags = Qt::AlignVCenter | (column.Alignment == taRightJustify ? Qt::AlignRight
                                          : column.Alignment == taCenter   ? Qt::AlignHCenter
                                                                           : Qt::AlignLeft);
    painter.drawText(text, flags, metrics.elidedText(QString::fromStdString(column.Caption), Qt::ElideRight, text.width()));
    painter.setPen(ToQColor(clBtnShadow));
    painter.drawLine(cell.right(), 2, cell.right(), height - 3);
    left += width;
  }
  painter.setPen(ToQColor(clBtnShadow));
  painter.drawLine(0, height - 1, ClientWidth(), height - 1);
}

// Draws on the background Paint has already filled, so a row whose fetch fails is left blank. The
// order matters: the highlight goes under the caption, and the focus frame goes over both.
void TCustomListView::PaintRow(QPainter& painter, int32_t row) {
  TListItem item;
  if (!FetchItem(row, item)) return;
  TColor textColor = clWindowText;
  CustomDrawItem(item, textColor);
  const bool cut = item.Cut || IsCut(row);
  const bool lit = IsSelected(row) || IsDropHighlighted(row);
  // A drop target shows the full highlight even when the focus is in another control.
  const bool active = Focused() || IsDropHighlighted(row);
  const QFontMetrics metrics(font_);
  const TRect cell = GetItemRect(row);
  TRect label = GetLabelRect(row);
  const QString caption = QString::fromStdString(item.Caption);

  // The picture.
  const int32_t size = style_ == vsIcon ? kLargeIcon : kSmallIcon;
  const TListImageSource& images = style_ == vsIcon ? largeImages_ : smallImages_;
  if (images && item.ImageIndex >= 0) {
    const QRect iconRect = ToQRect(IconRect(row, size));
    // Save and restore confine the half opacity of a cut row to its picture; the caption is drawn
    // at full strength.
    painter.save();
    if (cut) painter.setOpacity(0.5);
    const QImage icon = images(item.ImageIndex, size);
    if (!icon.isNull()) painter.drawImage(iconRect, icon);
    if (item.OverlayIndex >= 0 && overlays_) {
      const QImage overlay = overlays_(item.OverlayIndex, size);
      if (!overlay.isNull()) painter.drawImage(iconRect, overlay);
    }
    if (lit) painter.fillRect(iconRect, QColor(ToQColor(clHighlight).red(), ToQColor(clHighlight).green(),
                                               ToQColor(clHighlight).blue(), 80));
    painter.restore();
  }

  // The caption: wrapped below a large icon, else on one line.
  QRect textRect;
  int flags = 0;
  QString shown;
  if (style_ == vsIcon) {
    const QRect area = ToQRect(label);
    QRect need = metrics.boundingRect(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere, caption);
    // Limiting the wrapped text to the label area keeps the highlight tight around a short caption
    // and inside the cell for a long one.
    need = need.intersected(area);
    textRect = need.adjusted(-1, 0, 1, 0);
    flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere;
    shown = caption;
  } else {
    // Two pixels of padding on each side, matched by the inset when the text is drawn. A 50-pixel
    // caption in a wide label gets a 54-pixel highlight.
    const int32_t width = std::max(label.Width() - 2 * 2, 0);
    shown = metrics.elidedText(caption, Qt::ElideRight, width);
    const int32_t textWidth = metrics.horizontalAdvance(shown);
    textRect = QRect(label.Left, label.Top, std::min(textWidth + 4, label.Width()), label.Height());
    // Row selection stretches the highlight from the label to the end of the last column, leaving
    // the icon to its own tint.
    if (RowSelect && style_ == vsReport) textRect = QRect(label.Left, label.Top, cell.Right - label.Left, label.Height());
    flags = Qt::AlignVCenter | Qt::AlignLeft;
  }
  if (lit) painter.fillRect(textRect, active ? ToQColor(clHighlight) : ToQColor(clBtnFace));
  painter.setPen(lit && active ? ToQColor(clHighlightText) : ToQColor(textColor));
  painter.drawText(style_ == vsIcon ? textRect : textRect.adjusted(2, 0, -2, 0), flags, shown);

  // The details.
  if (style_ == vsReport) {
    int32_t left = cell.Left + (columns_.empty() ? 0 : std::max(columns_[0].Width, 0));
    // Without RowSelect the highlight ends with the caption, so the details lie on the plain
    // background and keep the ordinary text colour.
    painter.setPen(lit && active && RowSelect ? ToQColor(clHighlightText) : ToQColor(textColor));
    for (size_t i = 1; i < columns_.size(); ++i) {
      const int32_t width = std::max(columns_[i].Width, 0);
      // SubItems starts at the second column, hence i - 1. A row with too few entries leaves the
      // remaining cells blank, and a column of 8 pixels or less has no room after padding.
      if (i - 1 < item.SubItems.size() && width > 2 * kTextPad) {
        const QRect sub(left + kTextPad, cell.Top, width - 2 * kTextPad, cell.Height());
        const int align = columns_[i].Alignment == taRightJustify ? Qt::AlignRight
                          : columns_[i].Alignment == taCenter     ? Qt::AlignHCenter
                                                                  : Qt::AlignLeft;
        painter.drawText(sub, Qt::AlignVCenter | align,
                         metrics.elidedText(QString::fromStdString(item.SubItems[i - 1]), Qt::ElideRight, sub.width()));
      }
      left += width;
    }
  }
  if (row == focused_ && Focused()) {
    QPen pen(ToQColor(clWindowText));
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // drawRect with a one-pixel pen extends a pixel beyond the rectangle's size, so it is shrunk
    // to stay within the highlight.
    painter.drawRect(textRect.adjusted(0, 0, -1, -1));
  }
}

// Sized to the whole caption, without eliding: a small icon and 60 pixels of text give 16 + 4 + 60
// + 4 = 84. Selection, cut state and overlay are left out, and a row that cannot be fetched gives
// a null image.
QImage TCustomListView::RowImage(int32_t row) {
  TListItem item;
  if (!FetchItem(row, item)) return QImage();
  const int32_t size = style_ == vsIcon ? kLargeIcon : kSmallIcon;
  const QFontMetrics metrics(font_);
  const QString caption = QString::fromStdString(item.Caption);
  const int32_t height = std::max(size, int32_t(metrics.height()));
  QImage image(size + 4 + metrics.horizontalAdvance(caption) + 4, height, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before drawing.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  const TListImageSource& images = style_ == vsIcon ? largeImages_ : smallImages_;
  if (images && item.ImageIndex >= 0) {
    const QImage icon = images(item.ImageIndex, size);
    if (!icon.isNull()) painter.drawImage(QRect(0, (height - size) / 2, size, size), icon);
  }
  painter.setFont(font_);
  painter.setPen(ToQColor(clWindowText));
  painter.drawText(QRect(size + 4, 0, image.width() - size - 4, height), Qt::AlignVCenter | Qt::AlignLeft, caption);
  return image;
}
