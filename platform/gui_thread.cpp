/*
 * Compares the calling thread with the one the application object belongs to.
 */
#include "platform/gui_thread.h"

#include <QCoreApplication>
#include <QThread>

bool InGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}
