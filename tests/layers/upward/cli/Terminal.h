// Allowed, written with angle brackets.
#pragma once
#include <serial/Port.h>
#include <vector>
