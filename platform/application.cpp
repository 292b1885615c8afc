/*
 * Runs the base class's event delivery inside RunShowingExceptions, which receives it as a lambda.
 */
#include "platform/application.h"

#include "platform/message_box.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  return RunShowingExceptions([&] { return QApplication::notify(receiver, event); });
}
