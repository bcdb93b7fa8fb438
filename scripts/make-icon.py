#!/usr/bin/python3
"""Wraps the application icon, src/ui/pictures/icon.png, into src/win32ui/icon.ico for the Windows
program's resources: an icon file with one entry that holds the PNG as it is (Windows reads PNG
entries since Vista). Standard library only; the same input gives the same file.

  scripts/make-icon.py
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "src", "ui", "pictures", "icon.png")
TARGET = os.path.join(HERE, "..", "src", "win32ui", "icon.ico")

with open(SOURCE, "rb") as f:
    png = f.read()
width, height = struct.unpack(">II", png[16:24])  # the PNG's IHDR
header = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
with open(TARGET, "wb") as f:
    f.write(header + entry + png)
