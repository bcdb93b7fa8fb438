#!/usr/bin/python3
"""Draws the pictures of the windows into src/ui/pictures/ (committed with the code).

  background.jpg    the main window's background, 240 x 143
  arrow.bmp         the start arrow, a computer and a panel board, 200 x 59, 256 colours
  board-large.bmp   jumper instructions, board of the large models, 375 x 385, 24-bit
  board-small.bmp   jumper instructions, board of the small models, 427 x 297, 24-bit
  icon-<n>.png      the application icon, n x n for n of ICON_SIZES (16 to 256)

White (255, 255, 255) is the transparent colour of the bitmaps: everything meant to be seen is
drawn in other colours. The output depends only on this script, Pillow and the Liberation fonts,
so running it again gives the same files.

  scripts/make-pictures.py [output-dir]
"""

import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "src", "ui", "pictures")

FONT_DIR = "/usr/share/fonts/truetype/liberation"
WHITE = (255, 255, 255)

# Colours of the boards.
PCB = (18, 98, 56)
PCB_EDGE = (10, 62, 34)
TRACE = (34, 124, 72)
SILK = (236, 236, 228)  # silkscreen, kept off pure white so that it is not transparent
COPPER = (196, 160, 84)
METAL = (172, 176, 182)
METAL_DARK = (108, 112, 120)
CHIP = (30, 30, 34)
TERMINAL = (46, 142, 82)
TERMINAL_DARK = (28, 98, 54)
JUMPER_RED = (222, 0, 0)


def font(size, bold=False, narrow=False):
    name = "LiberationSans" + ("Narrow" if narrow else "") + ("-Bold" if bold else "-Regular") + ".ttf"
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


class Canvas:
    """A drawing surface in final pixels, rendered at `scale` times the size for smooth edges."""

    def __init__(self, width, height, scale, background=WHITE):
        self.width, self.height, self.s = width, height, scale
        self.image = Image.new("RGB", (width * scale, height * scale), background)
        self.draw = ImageDraw.Draw(self.image)

    def p(self, *values):
        return [round(v * self.s) for v in values]

    def rect(self, x0, y0, x1, y1, fill=None, outline=None, width=1.0, radius=0.0):
        box = self.p(x0, y0, x1, y1)
        w = max(1, round(width * self.s)) if outline else 0
        if radius:
            self.draw.rounded_rectangle(box, radius=round(radius * self.s), fill=fill, outline=outline, width=w)
        else:
            self.draw.rectangle(box, fill=fill, outline=outline, width=w)

    def ellipse(self, cx, cy, rx, ry, fill=None, outline=None, width=1.0):
        box = self.p(cx - rx, cy - ry, cx + rx, cy + ry)
        self.draw.ellipse(box, fill=fill, outline=outline, width=max(1, round(width * self.s)) if outline else 0)

    def circle(self, cx, cy, r, **kwargs):
        self.ellipse(cx, cy, r, r, **kwargs)

    def polygon(self, points, fill=None, outline=None, width=1.0):
        flat = [round(v * self.s) for pt in points for v in pt]
        self.draw.polygon(flat, fill=fill)
        if outline:
            self.line(points + [points[0]], outline, width)

    def line(self, points, fill, width=1.0):
        flat = [round(v * self.s) for pt in points for v in pt]
        self.draw.line(flat, fill=fill, width=max(1, round(width * self.s)), joint="curve")

    def text(self, x, y, s, size, fill, bold=False, narrow=False, anchor="la", rotate=0):
        f = font(round(size * self.s), bold, narrow)
        if rotate == 0:
            self.draw.text(self.p(x, y), s, font=f, fill=fill, anchor=anchor)
            return
        # Rotated text: drawn on its own layer and pasted through its own mask.
        left, top, right, bottom = f.getbbox(s)
        layer = Image.new("L", (right + 4, bottom + 4), 0)
        ImageDraw.Draw(layer).text((2, 2), s, font=f, fill=255)
        layer = layer.rotate(rotate, expand=True, resample=Image.BICUBIC)
        colour = Image.new("RGB", layer.size, fill)
        px, py = self.p(x, y)
        if anchor == "mm":
            px -= layer.width // 2
            py -= layer.height // 2
        self.image.paste(colour, (px, py), layer)

    def result(self):
        return self.image.resize((self.width, self.height), Image.LANCZOS)


# ---------------------------------------------------------------------------------------------
# Board parts. Coordinates are final pixels.


def board(c, x0, y0, x1, y1, holes):
    c.rect(x0 + 2, y0 + 3, x1 + 2, y1 + 3, fill=(214, 214, 210), radius=7)  # shadow on the table
    c.rect(x0, y0, x1, y1, fill=PCB, outline=PCB_EDGE, width=1.5, radius=7)
    for hx, hy in holes:
        c.circle(hx, hy, 6.5, fill=COPPER)
        c.circle(hx, hy, 3.6, fill=(250, 250, 250))
        c.circle(hx, hy, 3.6, outline=(150, 122, 60), width=0.6)


def traces(c, paths, width=1.2):
    for path in paths:
        c.line(path, TRACE, width)


def via(c, x, y):
    c.circle(x, y, 1.6, fill=COPPER)
    c.circle(x, y, 0.7, fill=PCB_EDGE)


def terminal_block(c, x, y, labels, pitch=12.6, label_side="below"):
    """A row of green screw terminals with their silkscreen names."""
    n = len(labels)
    width = n * pitch
    c.rect(x, y, x + width, y + 16, fill=TERMINAL, outline=TERMINAL_DARK, width=0.8, radius=1.2)
    c.rect(x, y + 11.5, x + width, y + 16, fill=TERMINAL_DARK)  # wire entries
    for i, name in enumerate(labels):
        cx = x + pitch * (i + 0.5)
        if i:
            c.line([(x + pitch * i, y), (x + pitch * i, y + 16)], TERMINAL_DARK, 0.8)
        c.circle(cx, y + 6, 4.1, fill=METAL, outline=METAL_DARK, width=0.6)
        c.line([(cx - 2.6, y + 6 + 1.2), (cx + 2.6, y + 6 - 1.2)], METAL_DARK, 1.0)  # screw slot
        c.rect(cx - 2.4, y + 12.6, cx + 2.4, y + 15.2, fill=(20, 56, 30))
        ty = y + 24 if label_side == "below" else y - 8
        c.text(cx, ty, name, 6.2, SILK, bold=True, narrow=True, anchor="mm")


def chip(c, x, y, w, h, label, pins_h=0, pins_v=0, sub=None):
    """A black package; pins_h pins on the left and right sides, pins_v on the top and bottom."""
    pin = 2.2
    for i in range(pins_h):
        py = y + h * (i + 0.5) / pins_h
        c.rect(x - pin, py - 0.55, x, py + 0.55, fill=METAL)
        c.rect(x + w, py - 0.55, x + w + pin, py + 0.55, fill=METAL)
    for i in range(pins_v):
        px = x + w * (i + 0.5) / pins_v
        c.rect(px - 0.55, y - pin, px + 0.55, y, fill=METAL)
        c.rect(px - 0.55, y + h, px + 0.55, y + h + pin, fill=METAL)
    c.rect(x, y, x + w, y + h, fill=CHIP, outline=(62, 62, 68), width=0.6, radius=0.8)
    c.circle(x + 3, y + 3, 1.1, fill=(70, 70, 76))  # pin 1
    size = 6.4 if w > 30 else 5.2
    text_width = font(round(size * c.s), bold=True).getlength(label) / c.s
    if text_width <= w - 3:
        c.text(x + w / 2, y + h / 2 - (3 if sub else 0), label, size, (200, 200, 196), bold=True, anchor="mm")
        if sub:
            c.text(x + w / 2, y + h / 2 + 4.5, sub, size - 1.2, (160, 160, 156), anchor="mm")
    elif text_width <= h - 3:  # a tall narrow package: the marking runs along it
        c.text(x + w / 2, y + h / 2, label, size, (200, 200, 196), bold=True, anchor="mm", rotate=90)
    else:  # too small for its marking: the name goes on the silkscreen beside it
        c.text(x + w / 2, y + h + 6, label, 5.4, SILK, narrow=True, anchor="mm")


def dip(c, x, y, pins_per_side, label, vertical=False):
    """A dual in-line package seen from above."""
    length = pins_per_side * 2.54 + 1.5
    if vertical:
        chip(c, x, y, 9, length, label, pins_h=pins_per_side)
    else:
        chip(c, x, y, length, 9, label, pins_v=pins_per_side)


def regulator(c, x, y, label):
    """A TO-220 voltage regulator on a finned heatsink."""
    c.rect(x, y, x + 26, y + 22, fill=(58, 60, 66), outline=(36, 38, 42), width=0.6, radius=1)
    for i in range(7):
        c.line([(x + 2 + i * 3.6, y + 1), (x + 2 + i * 3.6, y + 21)], (88, 92, 100), 0.9)
    c.rect(x + 7, y + 6, x + 19, y + 18, fill=(26, 26, 30))
    c.rect(x + 7, y + 2, x + 19, y + 6, fill=METAL)
    c.circle(x + 13, y + 4, 1.2, fill=(58, 60, 66))
    for i in range(3):
        c.rect(x + 9 + i * 4 - 0.6, y + 18, x + 9 + i * 4 + 0.6, y + 25, fill=METAL)
    c.text(x + 13, y + 31, label, 5.4, SILK, narrow=True, anchor="mm")


def diode(c, x, y, vertical=False):
    if vertical:
        c.line([(x, y - 7), (x, y + 7)], METAL, 0.8)
        c.rect(x - 2, y - 4.5, x + 2, y + 4.5, fill=(30, 30, 32), radius=1.2)
        c.rect(x - 2, y + 2.2, x + 2, y + 3.4, fill=(190, 190, 190))
    else:
        c.line([(x - 7, y), (x + 7, y)], METAL, 0.8)
        c.rect(x - 4.5, y - 2, x + 4.5, y + 2, fill=(30, 30, 32), radius=1.2)
        c.rect(x + 2.2, y - 2, x + 3.4, y + 2, fill=(190, 190, 190))


def pin_header(c, x, y, cols, rows, name, shroud=False):
    """A grid of header pins, optionally in a shrouded box (a ribbon-cable socket)."""
    w, h = cols * 2.54 + 1.6, rows * 2.54 + 1.6
    if shroud:
        c.rect(x - 2, y - 2, x + w + 2, y + h + 2, fill=(40, 40, 44), outline=(20, 20, 22), width=0.5)
        c.rect(x + w / 2 - 2, y + h + 0.4, x + w / 2 + 2, y + h + 2, fill=(90, 90, 96))  # key
    else:
        c.rect(x, y, x + w, y + h, fill=(30, 30, 32))
    for i in range(cols):
        for j in range(rows):
            px, py = x + 0.8 + i * 2.54 + 1.27, y + 0.8 + j * 2.54 + 1.27
            c.rect(px - 0.6, py - 0.6, px + 0.6, py + 0.6, fill=(224, 190, 90))
    c.text(x + w / 2, y - 5, name, 5.4, SILK, narrow=True, anchor="mm")


def smd(c, x, y, vertical=False, colour=(190, 150, 100)):
    if vertical:
        c.rect(x - 0.8, y - 1.6, x + 0.8, y + 1.6, fill=colour)
        c.rect(x - 0.8, y - 1.6, x + 0.8, y - 1.0, fill=METAL)
        c.rect(x - 0.8, y + 1.0, x + 0.8, y + 1.6, fill=METAL)
    else:
        c.rect(x - 1.6, y - 0.8, x + 1.6, y + 0.8, fill=colour)
        c.rect(x - 1.6, y - 0.8, x - 1.0, y + 0.8, fill=METAL)
        c.rect(x + 1.0, y - 0.8, x + 1.6, y + 0.8, fill=METAL)


def bus(c, points, count, spacing=2.4, width=0.9):
    """Parallel traces along a path of horizontal and vertical runs."""
    for k in range(count):
        off = (k - (count - 1) / 2) * spacing
        shifted = []
        for i, (px, py) in enumerate(points):
            # Offset each point across the runs that meet at it.
            prev_pt = points[i - 1] if i else None
            next_pt = points[i + 1] if i + 1 < len(points) else None
            dx = dy = 0.0
            for a, b in ((prev_pt, (px, py)), ((px, py), next_pt)):
                if a is None or b is None:
                    continue
                if a[0] == b[0]:
                    dx = off
                else:
                    dy = off
            shifted.append((px + dx, py + dy))
        c.line(shifted, TRACE, width)



def capacitor(c, cx, cy, r, label=None):
    """An electrolytic capacitor from above: sleeve, minus stripe, vent cross."""
    c.circle(cx, cy, r + 0.8, fill=(230, 230, 226))  # silkscreen ring
    c.circle(cx, cy, r, fill=(34, 52, 118), outline=(20, 30, 80), width=0.6)
    c.draw.pieslice(c.p(cx - r, cy - r, cx + r, cy + r), 200, 250, fill=(150, 160, 186))
    c.circle(cx, cy, r * 0.62, fill=(180, 184, 192))
    c.line([(cx - r * 0.4, cy), (cx + r * 0.4, cy)], (120, 124, 132), 0.7)
    c.line([(cx, cy - r * 0.4), (cx, cy + r * 0.4)], (120, 124, 132), 0.7)
    if label:
        c.text(cx, cy + r + 5, label, 5.4, SILK, narrow=True, anchor="mm")


def resistor(c, x, y, vertical=False, bands=((150, 90, 30), (20, 20, 20), (200, 40, 30))):
    if vertical:
        c.line([(x, y - 6), (x, y + 6)], METAL, 0.8)
        c.rect(x - 1.8, y - 4, x + 1.8, y + 4, fill=(214, 190, 140), radius=1.2)
        for i, band in enumerate(bands):
            c.rect(x - 1.8, y - 2.5 + i * 1.9, x + 1.8, y - 1.7 + i * 1.9, fill=band)
    else:
        c.line([(x - 6, y), (x + 6, y)], METAL, 0.8)
        c.rect(x - 4, y - 1.8, x + 4, y + 1.8, fill=(214, 190, 140), radius=1.2)
        for i, band in enumerate(bands):
            c.rect(x - 2.5 + i * 1.9, y - 1.8, x - 1.7 + i * 1.9, y + 1.8, fill=band)


def led(c, cx, cy, colour, label):
    c.circle(cx, cy, 3.2, fill=(220, 220, 214))
    c.circle(cx, cy, 2.5, fill=colour)
    c.circle(cx - 0.8, cy - 0.8, 0.8, fill=(250, 240, 240))
    c.text(cx + 6, cy, label, 5.4, SILK, narrow=True, anchor="lm")


def crystal(c, x, y):
    c.rect(x, y, x + 11, y + 4.4, fill=(200, 204, 210), outline=METAL_DARK, width=0.5, radius=2.2)
    c.text(x + 5.5, y + 2.2, "8.000", 3.4, (90, 90, 96), anchor="mm")


def fuse(c, x, y, label, vertical=False):
    if vertical:
        c.rect(x - 3, y, x + 3, y + 20, fill=(40, 40, 44), radius=1)
        c.rect(x - 2, y + 1, x + 2, y + 19, fill=(210, 220, 226), radius=1)
        c.rect(x - 2.2, y + 1, x + 2.2, y + 4.5, fill=METAL)
        c.rect(x - 2.2, y + 15.5, x + 2.2, y + 19, fill=METAL)
        c.line([(x, y + 4.5), (x, y + 15.5)], (120, 120, 120), 0.5)
        c.text(x + 6, y + 10, label, 5.4, SILK, narrow=True, anchor="lm")
    else:
        c.rect(x, y - 3, x + 20, y + 3, fill=(40, 40, 44), radius=1)
        c.rect(x + 1, y - 2, x + 19, y + 2, fill=(210, 220, 226), radius=1)
        c.rect(x + 1, y - 2.2, x + 4.5, y + 2.2, fill=METAL)
        c.rect(x + 15.5, y - 2.2, x + 19, y + 2.2, fill=METAL)
        c.line([(x + 4.5, y), (x + 15.5, y)], (120, 120, 120), 0.5)
        c.text(x + 10, y - 7, label, 5.4, SILK, narrow=True, anchor="mm")


def relay(c, x, y, w, h, label):
    c.rect(x, y, x + w, y + h, fill=(36, 82, 160), outline=(20, 50, 110), width=0.8, radius=1.5)
    c.text(x + w / 2, y + h / 2 - 3, label, 5.6, (226, 232, 244), bold=True, anchor="mm")
    c.text(x + w / 2, y + h / 2 + 4, "12VDC 5A", 4.4, (200, 210, 232), anchor="mm")


def buzzer(c, cx, cy):
    c.circle(cx, cy, 7, fill=(24, 24, 26))
    c.circle(cx, cy, 1.6, fill=(60, 60, 64))
    c.text(cx, cy + 11, "BZ1", 5.4, SILK, narrow=True, anchor="mm")


def db9(c, x, y, facing):
    """A DB9 connector at the board's edge; facing says to which side its shell looks out."""
    # Body on the board, then the metal shell with its two posts, then the D with nine contacts.
    if facing == "left":
        c.rect(x + 6, y - 2, x + 22, y + 42, fill=(58, 60, 64), radius=1)
        c.rect(x, y - 6, x + 7, y + 46, fill=METAL, outline=METAL_DARK, width=0.6)
        for py in (y - 1, y + 41):
            c.circle(x + 3.5, py, 2.6, fill=(150, 154, 160), outline=METAL_DARK, width=0.5)
            c.circle(x + 3.5, py, 1.1, fill=(70, 72, 78))
        d = [(x - 6, y + 5), (x + 1, y + 3), (x + 1, y + 37), (x - 6, y + 35)]
        c.polygon(d, fill=(150, 154, 160), outline=METAL_DARK, width=0.6)
        for i in range(5):
            c.circle(x - 2.6, y + 8 + i * 6, 1.1, fill=(40, 40, 40))
        for i in range(4):
            c.circle(x - 0.2, y + 11 + i * 6, 1.1, fill=(40, 40, 40))
    else:  # right
        c.rect(x - 22, y - 2, x - 6, y + 42, fill=(58, 60, 64), radius=1)
        c.rect(x - 7, y - 6, x, y + 46, fill=METAL, outline=METAL_DARK, width=0.6)
        for py in (y - 1, y + 41):
            c.circle(x - 3.5, py, 2.6, fill=(150, 154, 160), outline=METAL_DARK, width=0.5)
            c.circle(x - 3.5, py, 1.1, fill=(70, 72, 78))
        d = [(x - 1, y + 3), (x + 6, y + 5), (x + 6, y + 35), (x - 1, y + 37)]
        c.polygon(d, fill=(150, 154, 160), outline=METAL_DARK, width=0.6)
        for i in range(5):
            c.circle(x + 2.6, y + 8 + i * 6, 1.1, fill=(40, 40, 40))
        for i in range(4):
            c.circle(x + 0.2, y + 11 + i * 6, 1.1, fill=(40, 40, 40))


def battery_connector(c, x, y, wire_end, label_at):
    """A two-pin battery header with its red and black leads running off the board to the
    battery's spade terminals."""
    c.rect(x, y, x + 16, y + 8, fill=(226, 222, 206), outline=(150, 146, 130), width=0.6, radius=1)
    c.rect(x + 2.5, y + 2, x + 6.5, y + 6, fill=(120, 116, 100))
    c.rect(x + 9.5, y + 2, x + 13.5, y + 6, fill=(120, 116, 100))
    ex, ey = wire_end
    for dx, colour in ((4.5, (200, 28, 28)), (11.5, (24, 24, 24))):
        sx = x + dx
        mid = ((sx + ex + dx) / 2, y + 4 + (ey - y) * 0.6)
        path = [(sx, y + 4)]
        for t in (0.25, 0.5, 0.75, 1.0):  # a gentle quadratic curve
            px = (1 - t) ** 2 * sx + 2 * (1 - t) * t * mid[0] + t * t * (ex + dx)
            py = (1 - t) ** 2 * (y + 4) + 2 * (1 - t) * t * mid[1] + t * t * ey
            path.append((px, py))
        c.line(path, colour, 2.6)
        end = path[-1]
        c.rect(end[0] - 2.6, end[1] - 1.5, end[0] + 2.6, end[1] + 5.5, fill=METAL, outline=METAL_DARK, width=0.5)
    c.text(label_at[0], label_at[1], "BATTERY 12V", 5.8, SILK, bold=True, narrow=True, anchor="mm")
    c.text(x - 3, y + 4, "+", 7, SILK, bold=True, anchor="rm")
    c.text(x + 19, y + 4, "-", 7, SILK, bold=True, anchor="lm")


def header(c, x, y, pins, name):
    """A row of header pins (the jumper positions) with its silkscreen outline and name."""
    c.rect(x - 1.5, y - 1.5, x + pins * 5.08 + 1.5, y + 6.5, outline=SILK, width=0.6)
    for i in range(pins):
        px = x + i * 5.08
        c.rect(px + 0.3, y + 0.3, px + 4.7, y + 4.7, fill=(24, 24, 24))
        c.rect(px + 1.5, y + 1.5, px + 3.5, y + 3.5, fill=(224, 190, 90))
    c.text(x + pins * 2.54, y + 12, name, 5.4, SILK, narrow=True, anchor="mm")


def callout(c, cx, cy, r, label, label_xy, anchor):
    """The red circle around a jumper position and its red name on a white tag."""
    c.circle(cx, cy, r, outline=JUMPER_RED, width=2.6)
    lx, ly = label_xy
    f = font(round(14 * c.s), bold=True)
    left, top, right, bottom = c.draw.textbbox(c.p(lx, ly), label, font=f, anchor=anchor)
    pad = round(3 * c.s)
    # Leader from the circle towards the tag.
    tx = (left + right) / 2 / c.s
    ty = (top + bottom) / 2 / c.s
    angle = math.atan2(ty - cy, tx - cx)
    c.line([(cx + r * math.cos(angle), cy + r * math.sin(angle)), (tx, ty)], JUMPER_RED, 1.6)
    c.draw.rounded_rectangle((left - pad, top - pad, right + pad, bottom + pad), radius=round(2.5 * c.s),
                             fill=(255, 255, 254), outline=JUMPER_RED, width=round(1.4 * c.s))
    c.draw.text(c.p(lx, ly), label, font=f, fill=JUMPER_RED, anchor=anchor)


def finish_board(image):
    """Keeps the transparent colour exact: pixels that came out nearly white from the smoothing
    become white, and nothing drawn on purpose is white."""
    pixels = image.load()
    for y in range(image.height):
        for x in range(image.width):
            r, g, b = pixels[x, y]
            if r >= 252 and g >= 252 and b >= 252:
                pixels[x, y] = WHITE if (r, g, b) != (255, 255, 254) else (254, 254, 254)
    return image


# ---------------------------------------------------------------------------------------------
# The two boards of the jumper instructions.


def board_large():
    """The large models' main board, upright: terminals along the top, the serial connector on
    the left edge, the battery leads leaving at the bottom."""
    c = Canvas(375, 385, 4)
    board(c, 14, 10, 362, 352, holes=[(24, 20), (352, 20), (24, 342), (352, 342)])
    traces(c, [
        [(60, 72), (60, 120), (96, 150)], [(72, 72), (72, 112), (104, 140)], [(120, 72), (120, 128)],
        [(160, 96), (200, 96), (200, 134)], [(228, 72), (228, 128)], [(252, 72), (252, 110), (236, 126)],
        [(300, 72), (300, 160), (246, 176)], [(320, 72), (320, 200), (246, 200)], [(56, 186), (96, 186)],
        [(56, 196), (100, 210), (150, 210)], [(150, 246), (110, 278), (80, 278)], [(196, 246), (196, 280)],
        [(230, 246), (272, 268), (300, 268)], [(246, 160), (286, 160)], [(150, 176), (128, 176), (128, 236)],
        [(40, 300), (90, 300), (120, 320)], [(270, 300), (330, 300)], [(190, 300), (190, 330), (250, 330)],
    ])
    for x, y in [(96, 150), (104, 140), (120, 128), (200, 134), (228, 128), (80, 278), (300, 268), (286, 160),
                 (128, 236), (120, 320), (250, 330), (330, 300), (150, 210)]:
        via(c, x, y)

    terminal_block(c, 34, 22, ["AC", "AC", "+B", "-B", "+12", "GND", "BL+", "BL-", "T+", "T-", "BUS+", "BUS-"],
                   pitch=13.2)
    terminal_block(c, 204, 22, ["Z1", "C", "Z2", "Z3", "C", "Z4", "Z5", "C", "Z6", "Z7", "C"], pitch=13.2)
    fuse(c, 40, 58, "F1 2A")
    fuse(c, 74, 58, "F2 1A")
    fuse(c, 108, 58, "F3 1A")

    chip(c, 150, 134, 86, 86, "UZE-R2", pins_h=16, pins_v=16, sub="MCU")  # QFP-64
    crystal(c, 168, 226)
    capacitor(c, 214, 236, 4.2)
    dip(c, 262, 142, 4, "EEPROM", vertical=True)
    dip(c, 284, 180, 8, "ULN2803", vertical=True)
    for i in range(6):
        resistor(c, 262 + i * 8, 232, vertical=True)
    for i, (colour, name) in enumerate([((230, 30, 30), "PWR"), ((30, 200, 60), "RUN"), ((240, 170, 20), "BUS")]):
        led(c, 318, 92 + i * 14, colour, name)

    db9(c, 14, 150, "left")
    c.text(46, 146, "SERIAL", 6.2, SILK, bold=True, narrow=True, anchor="mm")
    dip(c, 52, 160, 8, "RS-232", vertical=True)
    for i in range(4):
        capacitor(c, 78 + (i % 2) * 14, 164 + (i // 2) * 16, 4.0)

    capacitor(c, 62, 98, 9, "C1 2200u")
    capacitor(c, 98, 100, 6.5, "C2 470u")
    relay(c, 252, 280, 46, 30, "RELAY")
    buzzer(c, 320, 250)
    dip(c, 128, 276, 7, "LM339")
    for i in range(5):
        resistor(c, 120 + i * 10, 304, vertical=True)
    capacitor(c, 226, 296, 5.5, "C7")

    battery_connector(c, 44, 318, wire_end=(24, 372), label_at=(52, 340))

    regulator(c, 150, 70, "U5 7805")
    for i in range(4):
        diode(c, 206 + (i % 2) * 18, 74 + (i // 2) * 12)
    c.text(215, 98, "D1-D4", 5.4, SILK, narrow=True, anchor="mm")
    bus(c, [(150, 150), (128, 150), (128, 132), (112, 132)], 3)
    bus(c, [(236, 170), (256, 170), (256, 186), (284, 186)], 3)
    bus(c, [(180, 220), (180, 268), (168, 268)], 3)
    bus(c, [(236, 206), (262, 206), (262, 226)], 2)
    for x, y, v in [(146, 128, False), (240, 128, True), (146, 226, False), (240, 224, True), (134, 200, True),
                    (140, 160, True), (250, 150, False), (252, 196, True), (74, 146, False), (86, 146, False)]:
        smd(c, x, y, v)
    pin_header(c, 322, 280, 2, 5, "KEYPAD", shroud=True)
    pin_header(c, 314, 206, 3, 1, "TAMPER")
    c.text(140, 130, "U1", 5.4, SILK, narrow=True, anchor="mm")

    header(c, 182, 254, 2, "JP1")
    header(c, 96, 230, 2, "JP2")
    c.text(200, 344, "UZE UNIT  MAIN BOARD  REV. C", 6.4, SILK, bold=True, anchor="mm")

    callout(c, 187, 256, 15, "PRG", (222, 262), "lm")
    callout(c, 101, 232, 15, "SERV", (52, 262), "mm")
    return finish_board(c.result())


def board_small():
    """The small models' board, landscape: terminals along the bottom, the serial connector on
    the right edge, the battery leads leaving at the top."""
    c = Canvas(427, 297, 4)
    board(c, 12, 22, 404, 286, holes=[(22, 32), (394, 32), (22, 276), (394, 276)])
    traces(c, [
        [(60, 232), (60, 190), (96, 170)], [(84, 232), (84, 200), (110, 186)], [(132, 232), (132, 196)],
        [(180, 232), (180, 200), (160, 184)], [(220, 232), (220, 170), (196, 150)], [(268, 232), (268, 190)],
        [(316, 232), (316, 170), (340, 150)], [(350, 110), (300, 110)], [(350, 124), (306, 124), (290, 140)],
        [(160, 84), (160, 64), (196, 64)], [(100, 120), (60, 120), (60, 84)], [(236, 100), (282, 100)],
        [(112, 150), (112, 216)],
    ])
    for x, y in [(96, 170), (110, 186), (132, 196), (160, 184), (196, 150), (268, 190), (340, 150), (300, 110),
                 (290, 140), (196, 64), (60, 84), (282, 100), (112, 216)]:
        via(c, x, y)

    terminal_block(c, 36, 256, ["AC", "AC", "+B", "-B", "+12", "GND", "BL+", "BL-", "Z1", "C", "Z2", "Z3", "C",
                                "Z4", "T+", "T-", "BUS+", "BUS-", "GND", "+12", "OUT"], pitch=16.2,
                   label_side="above")

    chip(c, 152, 94, 70, 70, "UZE-S", pins_h=11, pins_v=11, sub="MCU")  # PLCC-44
    crystal(c, 134, 170)
    capacitor(c, 236, 176, 4.2)
    dip(c, 240, 92, 4, "EEPROM")
    dip(c, 86, 150, 7, "LM339")
    for i in range(6):
        resistor(c, 240 + i * 9, 132, vertical=True)
    for i in range(4):
        resistor(c, 84 + i * 9, 186, vertical=True)

    db9(c, 404, 92, "right")
    c.text(378, 84, "SERIAL", 6.2, SILK, bold=True, narrow=True, anchor="mm")
    dip(c, 330, 96, 8, "RS-232", vertical=True)
    for i in range(4):
        capacitor(c, 356 + (i % 2) * 0, 152 + i * 13, 3.8)

    capacitor(c, 48, 70, 9, "C1 2200u")
    capacitor(c, 48, 114, 6.5, "C2 470u")
    fuse(c, 80, 222, "F1 2A")
    fuse(c, 112, 222, "F2 1A")
    relay(c, 284, 184, 42, 28, "RELAY")
    buzzer(c, 376, 226)
    for i, (colour, name) in enumerate([((230, 30, 30), "PWR"), ((30, 200, 60), "RUN")]):
        led(c, 176 + i * 34, 196, colour, name)

    battery_connector(c, 86, 40, wire_end=(70, 4), label_at=(94, 58))

    regulator(c, 30, 140, "U5 7805")
    for i in range(4):
        diode(c, 36 + (i % 2) * 18, 200 + (i // 2) * 12)
    c.text(45, 224, "D1-D4", 5.4, SILK, narrow=True, anchor="mm")
    bus(c, [(222, 110), (262, 110), (262, 100), (282, 100)], 3)
    bus(c, [(222, 150), (300, 150), (300, 120), (330, 120)], 4)
    bus(c, [(152, 140), (120, 140), (120, 150)], 3)
    bus(c, [(190, 94), (190, 76), (240, 76)], 3)
    for x, y, v in [(146, 92, False), (228, 92, True), (146, 166, False), (228, 168, True), (140, 130, True),
                    (234, 130, True), (320, 94, False), (322, 140, True)]:
        smd(c, x, y, v)
    pin_header(c, 330, 214, 5, 2, "KEYPAD", shroud=True)
    pin_header(c, 236, 210, 3, 1, "TAMPER")

    header(c, 178, 46, 2, "JP1")
    header(c, 292, 46, 2, "JP2")
    c.text(208, 274 - 36, "UZE UNIT  CONTROL BOARD  REV. B", 6.4, SILK, bold=True, anchor="mm")

    callout(c, 183, 48, 14, "PRG", (140, 12), "mm")
    callout(c, 297, 48, 14, "SERV", (252, 12), "mm")
    return finish_board(c.result())


# ---------------------------------------------------------------------------------------------
# The main window: background and start arrow.


def background():
    width, height = 240, 143
    image = Image.new("RGB", (width, height))
    pixels = image.load()
    top, bottom = (238, 242, 249), (198, 211, 230)
    for y in range(height):
        t = y / (height - 1)
        row = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
        shade = -3 if y % 2 else 0  # fine horizontal lines, like brushed metal
        for x in range(width):
            glow = -round(6 * (x / (width - 1)))  # a little darker to the right
            pixels[x, y] = tuple(max(0, v + shade + glow) for v in row)
    c = ImageDraw.Draw(image)
    c.line([(6, 41), (233, 41)], fill=(168, 184, 212))
    c.line([(6, 42), (233, 42)], fill=(250, 252, 255))
    c.text((9, 128), "UZE Unit", font=font(11, bold=True), fill=(86, 104, 146))
    c.text((62, 129), "Firmware Upgrade", font=font(10), fill=(96, 112, 150))
    return image


def arrow(backdrop):
    """The start arrow: a computer on the left, a panel board on the right, a yellow arrow from
    one to the other. The top 14 rows stay white so that the gauge shows through."""
    c = Canvas(200, 59, 4)
    # Computer: monitor with a blue screen on a stand.
    c.rect(4, 15, 48, 46, fill=(196, 198, 204), outline=(96, 100, 110), width=1.0, radius=2.5)
    c.rect(8, 18.5, 44, 41, fill=(24, 60, 150))
    c.rect(8, 18.5, 44, 23, fill=(60, 110, 200))
    for i in range(4):
        c.line([(11, 27 + i * 3.2), (11 + (26, 18, 22, 12)[i], 27 + i * 3.2)], (170, 200, 240), 1.0)
    c.circle(42, 43.6, 0.9, fill=(40, 200, 60))
    c.polygon([(21, 46), (31, 46), (33, 52), (19, 52)], fill=(170, 172, 180), outline=(96, 100, 110), width=0.8)
    c.rect(12, 52, 40, 56, fill=(186, 188, 194), outline=(96, 100, 110), width=0.8, radius=1.5)

    # Panel board: a small green board with a chip, terminals and the serial connector.
    c.rect(150, 16, 197, 56, fill=PCB, outline=PCB_EDGE, width=1.0, radius=2)
    c.rect(162, 27, 180, 45, fill=CHIP, outline=(70, 70, 76), width=0.6)
    for i in range(5):
        y = 29 + i * 3.5
        c.line([(159.5, y), (162, y)], METAL, 0.8)
        c.line([(180, y), (182.5, y)], METAL, 0.8)
    c.rect(153, 49, 194, 54, fill=TERMINAL, outline=TERMINAL_DARK, width=0.6)
    for i in range(7):
        c.circle(156 + i * 5.9, 51.5, 1.4, fill=METAL)
    c.rect(146, 22, 152, 37, fill=METAL, outline=METAL_DARK, width=0.6)
    c.circle(187, 22, 2.2, fill=(34, 52, 118))
    c.circle(190, 36, 1.3, fill=(230, 30, 30))

    # The arrow, with a darker rim and a light top edge.
    body = [(54, 30), (122, 30), (122, 20), (147, 35.5), (122, 51), (122, 41), (54, 41)]
    c.polygon([(x + 1.2, y + 1.6) for x, y in body], fill=(150, 130, 90))  # shadow
    c.polygon(body, fill=(255, 214, 0), outline=(176, 112, 0), width=1.3)
    c.line([(56, 31.8), (121, 31.8)], (255, 244, 150), 1.2)
    c.line([(124, 23.5), (143, 35.2)], (255, 240, 140), 1.0)

    drawing = c.result()
    # Where the drawing left white, keep white (transparent); elsewhere the picture is opaque and
    # its smoothed edges are blended with the background beneath the arrow instead of with white.
    big_mask = Image.new("L", (200 * 4, 59 * 4), 0)
    mask_draw = ImageDraw.Draw(big_mask)
    for box in [(4, 15, 48, 46), (19, 46, 33, 52), (12, 52, 40, 56), (150, 16, 197, 56), (146, 22, 152, 37)]:
        mask_draw.rectangle([v * 4 for v in box], fill=255)
    mask_draw.polygon([v * 4 for pt in [(x + 1.2, y + 1.6) for x, y in body] for v in pt], fill=255)
    mask_draw.polygon([v * 4 for pt in body for v in pt], fill=255)
    coverage = big_mask.resize((200, 59), Image.LANCZOS)
    under = backdrop.crop((20, 67, 220, 126))
    solid = Image.composite(drawing, under, coverage)
    result = Image.new("RGB", (200, 59), WHITE)
    result.paste(solid, (0, 0), coverage.point(lambda v: 255 if v >= 24 else 0))
    return to_256_colours(result)


def to_256_colours(image):
    """An 8-bit palette image: 255 colours for the drawing and one exact white."""
    pixels = image.load()
    fill_in = None
    for y in range(image.height):
        for x in range(image.width):
            if pixels[x, y] != WHITE:
                fill_in = pixels[x, y]
                break
        if fill_in:
            break
    # Quantise without the white pixels so that they take no palette entries of their own.
    opaque = image.copy()
    opaque_pixels = opaque.load()
    for y in range(image.height):
        for x in range(image.width):
            if pixels[x, y] == WHITE:
                opaque_pixels[x, y] = fill_in
    quantised = opaque.quantize(colors=255, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    palette = quantised.getpalette()[: 255 * 3]
    palette += [0, 0, 0] * (255 - len(palette) // 3)
    for i in range(255):  # no drawn colour may come out as the transparent white
        if palette[3 * i: 3 * i + 3] == [255, 255, 255]:
            palette[3 * i + 2] = 254
    palette += [255, 255, 255]
    quantised.putpalette(palette)
    indexed = quantised.load()
    for y in range(image.height):
        for x in range(image.width):
            if pixels[x, y] == WHITE:
                indexed[x, y] = 255
    return quantised


# The sizes of the application icon: those Windows takes at 100 % to 200 % (small icons 16 to 32,
# large 32 to 64, the Start menu's tiles and Explorer's views up to 256) and the desktops' themes.
ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 96, 128, 256)


def icon(size):
    """The application icon at size x size pixels: one drawing on a 48-unit grid, rendered large and
    reduced, with the outlines kept at least about half a pixel wide at the small sizes."""
    scale = max(8, -(-size * 8 // 48))  # at least 8 samples a pixel each way
    big = 48 * scale
    thick = max(1.0, 24 / size)  # outlines of 1.2 units stay visible at 16 and 24 px
    c = Canvas(48, 48, scale, background=(0, 0, 0))
    c.rect(1, 1, 47, 47, fill=(0, 0, 128), radius=8)
    c.rect(25, 11, 43, 37, fill=PCB, outline=(140, 200, 160), width=1.2 * thick, radius=2)
    c.rect(30, 18, 38, 30, fill=CHIP)
    body = [(5, 20), (19, 20), (19, 13), (31, 24), (19, 35), (19, 28), (5, 28)]
    c.polygon(body, fill=(255, 214, 0), outline=(176, 112, 0), width=1.2 * thick)
    image = c.image.resize((size, size), Image.LANCZOS).convert("RGBA")
    mask = Image.new("L", (big, big), 0)
    ImageDraw.Draw(mask).rounded_rectangle((scale, scale, 47 * scale, 47 * scale), radius=8 * scale, fill=255)
    image.putalpha(mask.resize((size, size), Image.LANCZOS))
    return image


def main():
    os.makedirs(OUT, exist_ok=True)
    back = background()
    back.save(os.path.join(OUT, "background.jpg"), quality=92, subsampling=0, optimize=False)
    # The arrow's edges blend with the background as the JPEG decoder will give it back.
    decoded = Image.open(os.path.join(OUT, "background.jpg")).convert("RGB")
    arrow(decoded).save(os.path.join(OUT, "arrow.bmp"))
    board_large().save(os.path.join(OUT, "board-large.bmp"))
    board_small().save(os.path.join(OUT, "board-small.bmp"))
    for size in ICON_SIZES:
        icon(size).save(os.path.join(OUT, f"icon-{size}.png"), optimize=False)
    for name in sorted(os.listdir(OUT)):
        with Image.open(os.path.join(OUT, name)) as picture:
            print(f"{name}: {picture.size[0]} x {picture.size[1]}, {picture.mode}")


if __name__ == "__main__":
    main()
