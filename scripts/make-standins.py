#!/usr/bin/env python3
"""Writes the stand-in firmware payloads into src/firmware/data/<Name>.bin.

The panel maker's firmware is not part of this repository. These files take its place: they
have exactly the sizes and the layout of the real payloads (code regions, zero gaps, overlay
regions made of the sections of the matching section map, single-block images holding their
block and start address), filled with deterministic pseudo-random bytes.

Properties that make mistakes visible in tests:
  * every data byte lies in 0x01..0xFE, so a 0x00 or 0xFF where data belongs is padding;
  * no two neighbouring data bytes are equal, so a byte moved by one place changes the data;
  * each payload has its own seed (its name), so payloads cannot be mixed up unnoticed;
  * the loader's 8-bit sum is not 0, so an expected answer of 0 cannot pass by chance.

The output is the same on every run. Usage:
  scripts/make-standins.py [output-directory]
"""

import pathlib
import sys
import zlib

# Section sizes of the overlay sections, in map order (src/firmware/SectionMaps.cpp).
SECTIONS_LARGE = [
    20, 18, 74, 52, 70, 16, 34, 24, 74, 32,
    40, 94, 30, 24, 110, 36, 40, 30, 58, 18,
    42, 30, 120, 50, 38, 12, 52, 34, 74, 104,
    92, 88, 22, 54, 44, 28, 16, 34, 24, 92,
    128, 60, 18, 34, 18, 18, 40, 12, 22, 14,
    60, 12, 56, 16, 174, 78, 152, 48, 58, 10,
    22, 140, 110, 186, 96, 64, 248, 108, 82, 202,
    122, 102, 80, 172, 192, 242, 106, 122, 230,
]
SECTIONS_SERVICE = [114, 2, 248, 108, 82, 106, 204, 86, 142, 96]


class Filler:
    """xorshift32 seeded from the payload's name; yields bytes 0x01..0xFE, no two alike in a row."""

    def __init__(self, name):
        self.state = zlib.crc32(name.encode()) or 0x2545F491
        self.last = None

    def _next32(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def byte(self):
        while True:
            b = 1 + (self._next32() >> 8) % 254
            if b != self.last:
                self.last = b
                return b

    def bytes(self, count):
        return bytearray(self.byte() for _ in range(count))


def plain_block(name, size):
    return Filler(name).bytes(size)


def single_block_image(name, first, last, nonzero_sum=False):
    """Zeros everywhere except the block first..last and its start address (big-endian) at 0..1."""
    image = bytearray(last + 1)
    block = Filler(name).bytes(last - first + 1)
    if nonzero_sum and sum(block) % 256 == 0:
        # Nudge the last byte, keeping it in range and unlike its neighbour.
        b = block[-1]
        block[-1] = next(c for c in (b + 1, b - 1, b + 2, b - 2) if 0 < c < 0xFF and c != block[-2])
    image[first:last + 1] = block
    image[0] = first >> 8
    image[1] = first & 0xFF
    return image


def flash_image(name, code_last, overlay_base, sections, unlisted):
    """Code region 0..code_last, zeros up to the overlay base, then the sections one after another
    and the bytes that no section lists."""
    filler = Filler(name)
    image = bytearray(overlay_base)
    image[0:code_last + 1] = filler.bytes(code_last + 1)
    image += filler.bytes(sum(sections) + unlisted)
    return image


def payloads():
    return {
        "KernelCode": (single_block_image("KernelCode", 0xF780, 0xFA47), 64072),
        "FlashImageSmall": (plain_block("FlashImageSmall", 57313), 57313),
        "FlashImageLarge": (flash_image("FlashImageLarge", 0xDFFD, 0xFC04, SECTIONS_LARGE, 310), 70424),
        "ConstantsSmall": (plain_block("ConstantsSmall", 539), 539),
        "ConstantsLarge": (plain_block("ConstantsLarge", 1773), 1773),
        "ServiceCoreBlock": (single_block_image("ServiceCoreBlock", 0xF780, 0xF821), 63522),
        "ServiceLoader": (single_block_image("ServiceLoader", 0xE800, 0xED2D, nonzero_sum=True), 60718),
        "ServiceFlashImage": (flash_image("ServiceFlashImage", 0xD3C2, 0xE800, SECTIONS_SERVICE, 282), 60862),
        "ServiceConstants": (plain_block("ServiceConstants", 1031), 1031),
    }


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "src" / "firmware" / "data"
    out.mkdir(parents=True, exist_ok=True)
    for name, (data, size) in payloads().items():
        assert len(data) == size, (name, len(data), size)
        (out / f"{name}.bin").write_bytes(bytes(data))
        print(f"{name}.bin: {size} bytes")


if __name__ == "__main__":
    main()
