#pragma once
// The bytes of the flash images and of the single-block images (kernel, service core block,
// service loader), built into the program from firmware/data/*.bin. Each array is an image indexed
// by panel address (FlashImageLarge beyond 0xFFFF by position). The bounds are the fixed sizes;
// the build checks each file against them. Read them through Payloads.h.

extern const unsigned char KernelCodeData[64072];
extern const unsigned char FlashImageSmallData[57313];
extern const unsigned char FlashImageLargeData[70424];
extern const unsigned char ServiceCoreBlockData[63522];
extern const unsigned char ServiceLoaderData[60718];
extern const unsigned char ServiceFlashImageData[60862];
