// Upward: the serial layer reaching the procedures.
#include "upgrade/Upgrade.h"
#include "serial/Port.h"
