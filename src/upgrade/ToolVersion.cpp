/*
 * Hands out the version text that the build defines as UZE_VERSION.
 */
#include "upgrade/ToolVersion.h"

#ifndef UZE_VERSION
#error "UZE_VERSION must be defined by the build"
#endif

const char* ToolVersion() {
  return UZE_VERSION;
}
