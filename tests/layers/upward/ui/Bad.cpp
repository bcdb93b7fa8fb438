// Sideways: one program reaching into the other.
#include "cli/Terminal.h"
#include "app/Missing.h"
