// TFormAbout: the program's title, author, contact and web link.
#pragma once
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class TLanguageTexts;
class TLinkLabel;

class TFormAbout : public QDialog {
public:
  TFormAbout(QWidget* parent, const QString& title);
  void ApplyTexts(const TLanguageTexts& texts);
  void FitToTexts();

  QFrame* Panel1 = nullptr;
  QLabel* ProgramIcon = nullptr;
  QLabel* LabelTitle = nullptr;
  QLabel* LabelAbout = nullptr;
  QLabel* LabelAuthor = nullptr;
  QLabel* LabelEmail = nullptr;
  TLinkLabel* LabelSite = nullptr;
  QPushButton* OKButton = nullptr;
};

// The program's 32 x 32 icon.
QPixmap ProgramIconPixmap();
