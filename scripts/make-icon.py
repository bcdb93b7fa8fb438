#!/usr/bin/python3
"""Packs the application icon, src/ui/pictures/icon-<n>.png (made by scripts/make-pictures.py), into
src/win32ui/icon.ico for the Windows program's resources: one entry for each size, so that Windows
takes the one drawn for the size it shows (16 px in a caption at 100 %, 24 at 150 %, 32 at 200 %,
up to 256 in Explorer's large views) instead of scaling one. The sizes up to 48 px are 32-bit
bitmaps with their AND mask, which every part of Windows reads; the larger ones keep their PNG,
which Windows reads since Vista and which keeps the file small. Standard library only (the PNG
decoder reads what make-pictures.py writes: 8-bit RGBA, not interlaced); the same input gives the
same file.

  scripts/make-icon.py
"""

import glob
import os
import re
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PICTURES = os.path.join(HERE, "..", "src", "ui", "pictures")
TARGET = os.path.join(HERE, "..", "src", "win32ui", "icon.ico")
LARGEST_BITMAP = 48


def read_png(data):
    """Width, height and rows of (r, g, b, a) bytes of an 8-bit RGBA PNG that is not interlaced."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour == 6 and interlace == 0, "only 8-bit RGBA, not interlaced"
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up = previous[x]
            up_left = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[x] = (line[x] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def bitmap_entry(width, height, rows):
    """An icon's bitmap: BITMAPINFOHEADER (twice the height: colours and mask), BGRA rows bottom up,
    then the AND mask (1 where transparent), each mask row padded to 32 bits."""
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colours = b"".join(
        bytes(v for x in range(width) for v in (row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]))
        for row in reversed(rows))
    mask_stride = ((width + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(width):
            if row[4 * x + 3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + colours + mask


def main():
    files = glob.glob(os.path.join(PICTURES, "icon-*.png"))
    sizes = sorted(int(re.search(r"icon-(\d+)\.png$", f).group(1)) for f in files)
    images = []
    for size in sizes:
        with open(os.path.join(PICTURES, f"icon-{size}.png"), "rb") as f:
            png = f.read()
        width, height, rows = read_png(png)
        assert width == height == size, f"icon-{size}.png is {width} x {height}"
        images.append((size, bitmap_entry(width, height, rows) if size <= LARGEST_BITMAP else png))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        # Width and height 0 stand for 256.
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(TARGET, "wb") as f:
        f.write(directory + b"".join(data for _, data in images))
    print(f"{os.path.relpath(TARGET)}: {', '.join(str(s) for s in sizes)} px")


if __name__ == "__main__":
    main()
