#pragma once
// EECONST: the constants blocks written into the panel's EEPROM, built into the program from
// firmware/data/*.bin. Plain blocks, index 0 first. The bounds are the fixed sizes; the build
// checks each file against them. Read them through Payloads.h.

extern const unsigned char ConstantsSmallData[539];
extern const unsigned char ConstantsLargeData[1773];
extern const unsigned char ServiceConstantsData[1031];
