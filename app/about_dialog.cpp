/*
 * Builds the about box at fixed pixel positions and widens it to suit its texts. The constructor
 * creates the widgets, sets the title and contact itself and then runs ApplyTexts with the
 * built-in texts, so the box is complete before a caller hands over another language. ApplyTexts
 * ends in FitToTexts, which measures the five labels, so they must exist and hold their texts by
 * then.
 */
#include "app/about_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "app/language.h"
#include "app/link_label.h"

namespace {

QLabel* Line(QWidget* parent, const char* color, bool bold, int y) {
  auto* label = new QLabel(parent);
  label->setStyleSheet(QString("color: ") + color);
  QFont font = label->font();
  font.setBold(bold);
  label->setFont(font);
  label->setGeometry(56, y, 220, 18);
  return label;
}

}  // namespace

QPixmap ProgramIconPixmap() {
  // A resource that cannot be loaded gives a null pixmap; a 32 x 32 one then takes its place.
  QPixmap icon(":/app/icon.png");
  return icon.isNull() ? QPixmap(32, 32) : icon;
}

TFormAbout::TFormAbout(QWidget* parent, const QString& title) : QDialog(parent) {
  setObjectName("FormAbout");
  setMinimumSize(297, 161);
  resize(297, 161);
  Panel1 = new QFrame(this);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1->setGeometry(8, 8, 281, 113);
  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setPixmap(ProgramIconPixmap());
  ProgramIcon->setGeometry(12, 12, 32, 32);
  LabelTitle = Line(Panel1, "navy", true, 8);
  LabelTitle->setText(title);
  LabelAbout = Line(Panel1, "maroon", false, 26);
  LabelAuthor = Line(Panel1, "navy", true, 46);
  LabelEmail = Line(Panel1, "teal", true, 64);
  LabelEmail->setText("brellwick@brellwick.example");
  LabelSite = new TLinkLabel(Panel1);
  LabelSite->setGeometry(56, 84, 220, 18);
  // Owned by the panel as its QObject parent, so no pointer is kept.
  new TLinkCooler(Panel1, LabelSite);
  OKButton = new QPushButton("OK", this);
  OKButton->setDefault(true);
  OKButton->setGeometry(111, 128, 75, 25);
  connect(OKButton, &QPushButton::clicked, this, [this] { accept(); });
  ApplyTexts(TLanguageTexts());
}

void TFormAbout::ApplyTexts(const TLanguageTexts& texts) {
  setWindowTitle(QString::fromStdString(texts.Get("FormAbout->Caption")));
  LabelAbout->setText(QString::fromStdString(texts.Get("FormAbout->LabelAbout->Caption")));
  LabelAuthor->setText(QString::fromStdString(texts.Get("FormAbout->LabelAuthor->Caption")));
  LabelSite->setText(QString::fromStdString(texts.Get("FormAbout->LabelSite->Caption")));
  FitToTexts();
}

// The resource size is the least: longer texts widen the lines, the panel and the box.
void TFormAbout::FitToTexts() {
  int lineWidth = 220;
  for (QLabel* label : {LabelTitle, LabelAbout, LabelAuthor, LabelEmail, static_cast<QLabel*>(LabelSite)})
    lineWidth = std::max(lineWidth, label->fontMetrics().horizontalAdvance(label->text()) + 4);
  for (QLabel* label : {LabelTitle, LabelAbout, LabelAuthor, LabelEmail, static_cast<QLabel*>(LabelSite)})
    label->resize(lineWidth, label->height());
  // 61 is the labels' left edge at 56 plus 5 on the right. Lines of 300 give a panel of 361, a box
  // of 377 and the button at (377 - 75) / 2 = 151; the least width of 220 gives back the
  // constructor's 281, 297 and 111.
  Panel1->resize(lineWidth + 61, Panel1->height());
  const int width = Panel1->width() + 16;
  setMinimumSize(width, 161);
  resize(std::max(this->width(), width), height());
  OKButton->move((width - OKButton->width()) / 2, OKButton->y());
}
