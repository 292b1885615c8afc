// TApplication: the program's QApplication. An exception that escapes an event handler is shown
// in the message box and the event loop goes on.
#pragma once
#include <QApplication>

class TApplication : public QApplication {
public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};
