// The UZE Unit firmware upgrade tool: the application, its four windows, the event loop.

#include <QApplication>

#include "ui/Main.h"

int main(int argc, char* argv[]) {
  PrepareApplication();
  QApplication application(argc, argv);
  TProgram program;
  Form1->show();
  return application.exec();
}
