// The running mark elsewhere: nothing (the packages of other systems replace running programs
// without harm).

#include "app/RunningMark.h"

TRunningMark::TRunningMark() = default;
TRunningMark::~TRunningMark() = default;
