// Entry point. The viewer's main window is not built yet: show a placeholder window.
#include <QApplication>
#include <QLabel>

#include "imaging/core/library_init.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  KVInitializeLibrary();
  QLabel window("The application is not built yet.");
  window.setWindowTitle("Brellwick Image Viewer");
  window.setAlignment(Qt::AlignCenter);
  window.resize(480, 200);
  window.show();
  return app.exec();
}
