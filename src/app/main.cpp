// The UZE Unit firmware upgrade tool: the windowed program.

#include "ui/Program.h"

int main(int argc, char* argv[]) {
  return RunWindows(argc, argv);
}
