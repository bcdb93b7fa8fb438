// Allowed: the procedures call the serial layer.
#pragma once
#include "serial/Port.h"
