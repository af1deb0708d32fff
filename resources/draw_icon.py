#!/usr/bin/env python3
"""Draws Tovamere's application icon and writes it as resources/tovamere.ico.

The artwork is a server cabinet, a globe and a yellow folder labelled ":8080",
drawn here from plain shapes so that the icon needs no image tools: every
shape is a signed distance function, and a pixel's coverage comes from its
distance to the shape's edge, which gives smooth edges without supersampling.

The .ico holds one 128 x 128 image, 32 bits per pixel with alpha, stored as an
uncompressed bitmap (40-byte header, BGRA rows bottom-up, 1-bit AND mask).

    python3 resources/draw_icon.py                  # rewrite tovamere.ico
    python3 resources/draw_icon.py --preview DIR    # also PNGs at 128 and 32 px
"""

import argparse
import math
import os
import struct
import zlib

SIZE = 128
HERE = os.path.dirname(os.path.abspath(__file__))


# ---------------------------------------------------------------- shapes
# A shape is (distance, box): distance(x, y) is negative inside and measured in
# pixels; box = (x0, y0, x1, y1) bounds where the distance can be below 0.5.

def circle(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r,
            (cx - r, cy - r, cx + r, cy + r))


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def distance(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return distance, (x0, y0, x1, y1)


def capsule(ax, ay, bx, by, r):
    """A line segment from a to b with round ends, r wide on either side."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy or 1.0

    def distance(x, y):
        t = min(max(((x - ax) * dx + (y - ay) * dy) / length2, 0.0), 1.0)
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - r
    return distance, (min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r)


def ellipse(cx, cy, rx, ry):
    """First-order distance to an ellipse: exact enough for a one-pixel edge."""
    def distance(x, y):
        u, v = (x - cx) / rx, (y - cy) / ry
        k = math.hypot(u, v)
        gradient = math.hypot(u / rx, v / ry)
        if gradient == 0.0:
            return -min(rx, ry)
        return k * (k - 1.0) / gradient
    return distance, (cx - rx, cy - ry, cx + rx, cy + ry)


def outline(shape, width):
    """The band of the given width centred on the shape's edge."""
    distance, (x0, y0, x1, y1) = shape
    h = width / 2
    return (lambda x, y: abs(distance(x, y)) - h, (x0 - h, y0 - h, x1 + h, y1 + h))


def union(*shapes):
    boxes = [box for _, box in shapes]
    return (lambda x, y: min(d(x, y) for d, _ in shapes),
            (min(b[0] for b in boxes), min(b[1] for b in boxes),
             max(b[2] for b in boxes), max(b[3] for b in boxes)))


def intersect(a, b):
    (da, ba), (db, bb) = a, b
    return (lambda x, y: max(da(x, y), db(x, y)),
            (max(ba[0], bb[0]), max(ba[1], bb[1]), min(ba[2], bb[2]), min(ba[3], bb[3])))


def subtract(a, b):
    (da, ba), (db, _) = a, b
    return (lambda x, y: max(da(x, y), -db(x, y)), ba)


def moved(shape, dx, dy):
    distance, (x0, y0, x1, y1) = shape
    return (lambda x, y: distance(x - dx, y - dy), (x0 + dx, y0 + dy, x1 + dx, y1 + dy))


# ---------------------------------------------------------------- painting

def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) / 255 for i in (1, 3, 5))


def vertical(top, bottom, y0, y1):
    """A paint that runs from colour `top` at y0 to `bottom` at y1."""
    a, b = hex_colour(top), hex_colour(bottom)

    def paint(_x, y):
        t = min(max((y - y0) / (y1 - y0), 0.0), 1.0)
        return tuple(p + (q - p) * t for p, q in zip(a, b))
    return paint


def radial(inner, outer, cx, cy, r):
    a, b = hex_colour(inner), hex_colour(outer)

    def paint(x, y):
        t = min(math.hypot(x - cx, y - cy) / r, 1.0)
        return tuple(p + (q - p) * t for p, q in zip(a, b))
    return paint


class Canvas:
    """Premultiplied RGBA in floats, composited with "over"."""

    def __init__(self, size):
        self.size = size
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def fill(self, shape, paint, opacity=1.0, blur=0.0, clip=None):
        """Paints the shape; `blur` > 0 softens its edge over that many pixels
        on either side (for shadows); `clip` limits it to another shape."""
        distance, (x0, y0, x1, y1) = shape
        if isinstance(paint, str):
            colour = hex_colour(paint)
            paint = lambda _x, _y: colour  # noqa: E731
        reach = max(blur, 0.5) + 1
        for py in range(max(0, math.floor(y0 - reach)), min(self.size, math.ceil(y1 + reach))):
            for px in range(max(0, math.floor(x0 - reach)), min(self.size, math.ceil(x1 + reach))):
                x, y = px + 0.5, py + 0.5
                d = distance(x, y)
                if clip is not None:
                    d = max(d, clip[0](x, y))
                if blur > 0:
                    t = min(max((blur - d) / (2 * blur), 0.0), 1.0)
                    coverage = t * t * (3 - 2 * t)
                else:
                    coverage = min(max(0.5 - d, 0.0), 1.0)
                alpha = coverage * opacity
                if alpha <= 0.0:
                    continue
                r, g, b = paint(x, y)
                pixel = self.pixels[py * self.size + px]
                keep = 1.0 - alpha
                pixel[0] = r * alpha + pixel[0] * keep
                pixel[1] = g * alpha + pixel[1] * keep
                pixel[2] = b * alpha + pixel[2] * keep
                pixel[3] = alpha + pixel[3] * keep

    def shrunk(self, factor):
        """Box-filtered copy, `factor` times smaller: how a small view shows it."""
        small = Canvas(self.size // factor)
        area = factor * factor
        for sy in range(small.size):
            for sx in range(small.size):
                total = [0.0, 0.0, 0.0, 0.0]
                for py in range(sy * factor, (sy + 1) * factor):
                    for px in range(sx * factor, (sx + 1) * factor):
                        for i, v in enumerate(self.pixels[py * self.size + px]):
                            total[i] += v
                small.pixels[sy * small.size + sx] = [v / area for v in total]
        return small

    def rgba_rows(self):
        """Straight (not premultiplied) 8-bit RGBA, top row first."""
        rows = []
        for py in range(self.size):
            row = bytearray()
            for px in range(self.size):
                r, g, b, a = self.pixels[py * self.size + px]
                if a <= 0.0:
                    row += b"\0\0\0\0"
                    continue
                row += bytes(min(255, round(v / a * 255)) for v in (r, g, b))
                row.append(min(255, round(a * 255)))
            rows.append(bytes(row))
        return rows


# ---------------------------------------------------------------- artwork

INK = "#4a2f00"          # the folder's label


def draw_cabinet(canvas):
    body = rounded_rect(8, 4, 68, 104, 8)
    canvas.fill(moved(body, 2, 3), "#000000", opacity=0.30, blur=3)
    canvas.fill(body, "#1b2330")
    canvas.fill(rounded_rect(10, 6, 66, 102, 6.5), vertical("#5b6b82", "#334056", 6, 102))
    # Rack units, each a dark bay with a front plate, vents and two lights.
    for top in (13, 32, 51, 70):
        canvas.fill(rounded_rect(15, top, 61, top + 15, 3), "#1b2330")
        canvas.fill(rounded_rect(16.5, top + 1.5, 59.5, top + 13.5, 2),
                    vertical("#8796ad", "#5f6e86", top, top + 15))
        for vent in range(3):
            x = 22 + vent * 6
            canvas.fill(capsule(x, top + 5, x, top + 10, 1.3), "#2b3646")
        canvas.fill(circle(47, top + 7.5, 2.4), "#36e07f")
        canvas.fill(circle(54, top + 7.5, 2.4), "#ffb020" if top == 32 else "#36e07f")
    # A light edge along the top catches the eye at small sizes.
    canvas.fill(capsule(16, 8.2, 60, 8.2, 0.9), "#ffffff", opacity=0.35)


def draw_globe(canvas):
    cx, cy, r = 93, 35, 30
    ball = circle(cx, cy, r)
    canvas.fill(moved(ball, 2, 3), "#000000", opacity=0.30, blur=3)
    canvas.fill(ball, radial("#7cc4ff", "#1f5fd0", cx - 11, cy - 13, 2.2 * r))
    inside = circle(cx, cy, r - 1)
    lines = "#e8f4ff"
    # Parallels, the equator bolder, and meridians as half-ellipses.
    canvas.fill(capsule(cx - r, cy, cx + r, cy, 1.4), lines, opacity=0.9, clip=inside)
    for dy in (-16, 16):
        canvas.fill(capsule(cx - r, cy + dy, cx + r, cy + dy, 1.1), lines, opacity=0.8, clip=inside)
    canvas.fill(capsule(cx, cy - r, cx, cy + r, 1.3), lines, opacity=0.9, clip=inside)
    for rx in (13, 24):
        canvas.fill(outline(ellipse(cx, cy, rx, r), 2.2), lines, opacity=0.8, clip=inside)
    # A soft shine on the upper left, then a crisp rim.
    canvas.fill(ellipse(cx - 10, cy - 14, 10, 6), "#ffffff", opacity=0.28, blur=4, clip=inside)
    canvas.fill(outline(circle(cx, cy, r - 0.8), 2.2), "#173f8f")


def draw_label(canvas, left, top, height, stroke):
    """":8080" in strokes: the colon as two dots, 8 and 0 as rounded loops."""
    h = stroke / 2
    digit_width = 15
    gap = 4
    shapes = []
    dot = stroke * 0.62
    shapes.append(circle(left + dot, top + height * 0.36, dot))
    shapes.append(circle(left + dot, top + height - dot, dot))
    x = left + 2 * dot + gap
    half = digit_width / 2 - h          # half width of a loop's centre line
    for digit in "8080":
        cx = x + digit_width / 2
        if digit == "0":
            shapes.append(outline(capsule(cx, top + h + half, cx, top + height - h - half, half), stroke))
        else:
            # Two stacked loops sharing one stroke; the upper one a little smaller.
            upper = half - 0.8
            split = top + h + (height - stroke) * 0.44
            shapes.append(outline(capsule(cx, top + h + upper, cx, split - upper, upper), stroke))
            shapes.append(outline(capsule(cx, split + half, cx, top + height - h - half, half), stroke))
        x += digit_width + gap
    label = union(*shapes)
    canvas.fill(moved(label, 0, 1.2), "#ffffff", opacity=0.45)
    canvas.fill(label, INK)
    return x - gap - left


def label_width(height, stroke):
    scratch = Canvas(0)
    return draw_label(scratch, 0, 0, height, stroke)


def draw_folder(canvas):
    x0, x1 = 24, 125
    back = union(rounded_rect(x0, 56, 64, 72, 5), rounded_rect(x0, 62, x1, 123, 6))
    canvas.fill(moved(back, 0, 3), "#000000", opacity=0.35, blur=3.5)
    canvas.fill(back, "#a86f00")
    canvas.fill(union(rounded_rect(x0 + 1.5, 57.5, 62.5, 72, 4), rounded_rect(x0 + 1.5, 63.5, x1 - 1.5, 121.5, 5)),
                vertical("#f0b400", "#d99a00", 56, 90))
    front = rounded_rect(x0, 70, x1, 123, 6)
    canvas.fill(moved(front, 0, -1.5), "#000000", opacity=0.20, blur=1.5)
    canvas.fill(front, "#a86f00")
    canvas.fill(rounded_rect(x0 + 1.5, 71.5, x1 - 1.5, 121.5, 5), vertical("#ffe27a", "#fdbb1e", 70, 123))
    canvas.fill(capsule(x0 + 6, 73.6, x1 - 6, 73.6, 0.9), "#ffffff", opacity=0.55)
    height, stroke = 29, 5.2
    width = label_width(height, stroke)
    draw_label(canvas, (x0 + x1) / 2 - width / 2, 83, height, stroke)


def draw():
    canvas = Canvas(SIZE)
    draw_cabinet(canvas)
    draw_globe(canvas)
    draw_folder(canvas)
    return canvas


# ---------------------------------------------------------------- files

def ico_bytes(canvas):
    """One-image .ico: directory, then a bottom-up 32-bit BMP with its mask."""
    size = canvas.size
    rows = canvas.rgba_rows()
    colour = bytearray()
    mask = bytearray()
    mask_stride = (size + 31) // 32 * 4
    for row in reversed(rows):
        mask_row = bytearray(mask_stride)
        for px in range(size):
            r, g, b, a = row[4 * px:4 * px + 4]
            colour += bytes((b, g, r, a))
            if a == 0:      # transparent pixels are masked out for old renderers
                mask_row[px // 8] |= 0x80 >> (px % 8)
        mask += mask_row
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def png_bytes(canvas):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + row for row in canvas.rgba_rows())
    head = struct.pack(">IIBBBBB", canvas.size, canvas.size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=os.path.join(HERE, "tovamere.ico"))
    parser.add_argument("--preview", metavar="DIR", help="also write PNGs at 128 and 32 px there")
    args = parser.parse_args()
    canvas = draw()
    with open(args.output, "wb") as f:
        f.write(ico_bytes(canvas))
    if args.preview:
        os.makedirs(args.preview, exist_ok=True)
        for name, picture in (("tovamere-128.png", canvas), ("tovamere-32.png", canvas.shrunk(4))):
            with open(os.path.join(args.preview, name), "wb") as f:
                f.write(png_bytes(picture))


if __name__ == "__main__":
    main()
