#!/usr/bin/env python3
"""Draws the programs' icons: a PNG for Linux and a Windows .ico (PNG entries) each; the
simulated gateway gets an .ico only. Also the Windows setup's pictures from the same
drawings: setup-header.bmp (150 x 57, the top right of the setup's pages) and setup-side.bmp
(164 x 314, the left of its welcome and finish pages), 24-bit BMPs as NSIS wants them.

Plain Python, no imaging library; shapes in a 0..1 square, sampled 4 x 4 per pixel. Run it
again after changing a drawing:

    python3 packaging/icons/make_icons.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 32, 48, 256)
SAMPLES = 4


def png_bytes(size, pixels):
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for rgba in row:
            raw += bytes(rgba)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return x0 <= x < x1 and y0 <= y < y1 and (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def render(size, shapes):
    return png_bytes(size, sample(size, shapes))


def sample(size, shapes):
    step = 1.0 / SAMPLES
    offsets = [(i + 0.5) * step for i in range(SAMPLES)]
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for oy in offsets:
                for ox in offsets:
                    x, y = (px + ox) / size, (py + oy) / size
                    colour = None
                    for inside, c in shapes:
                        if inside(x, y):
                            colour = c
                    if colour:
                        r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
            n = SAMPLES * SAMPLES
            row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)) if a else (0, 0, 0, 0))
        pixels.append(row)
    return pixels


def write_icon(name, shapes, png=True):
    images = [(size, render(size, shapes)) for size in SIZES]
    if png:
        with open(os.path.join(HERE, name + ".png"), "wb") as f:
            f.write(images[-1][1])
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(os.path.join(HERE, name + ".ico"), "wb") as f:
        f.write(header + entries + b"".join(data for _, data in images))


def write_bmp(name, width, height, background, pictures):
    """A 24-bit BMP: background(x, y) gives each pixel's colour, pictures are (left, top,
    size, shapes) drawn over it."""
    canvas = [[background(x, y) for x in range(width)] for y in range(height)]
    for left, top, size, shapes in pictures:
        for py, row in enumerate(sample(size, shapes)):
            for px, (r, g, b, a) in enumerate(row):
                under = canvas[top + py][left + px]
                canvas[top + py][left + px] = tuple(
                    round((c * a + u * (255 - a)) / 255) for c, u in zip((r, g, b), under))
    stride = (width * 3 + 3) // 4 * 4
    rows = b""
    for row in reversed(canvas):  # bottom-up
        line = b"".join(bytes((b, g, r)) for r, g, b in row)
        rows += line + b"\0" * (stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(rows), 0, 0, 14 + len(info))
    with open(os.path.join(HERE, name + ".bmp"), "wb") as f:
        f.write(header + info + rows)


BLUE = (30, 90, 170)
DARK_BLUE = (20, 50, 110)
WHITE = (255, 255, 255)
ORANGE = (255, 128, 0)
GREEN = (40, 150, 60)


def gateway_box():
    # A blue module with two connectors, one per field bus.
    return [(rounded(0.06, 0.14, 0.94, 0.86, 0.12), DARK_BLUE),
            (rounded(0.10, 0.18, 0.90, 0.82, 0.09), BLUE),
            (rect(0.0, 0.36, 0.14, 0.64), DARK_BLUE),
            (rect(0.86, 0.36, 1.0, 0.64), DARK_BLUE)]


def main():
    # The configurator: the module with a settings page.
    configurator = gateway_box() + [
        (rect(0.30, 0.28, 0.70, 0.72), WHITE),
        (rect(0.36, 0.36, 0.64, 0.42), BLUE),
        (rect(0.36, 0.47, 0.64, 0.53), GREEN),
        (rect(0.36, 0.58, 0.56, 0.64), BLUE)]
    write_icon("fwrodedadire", configurator)
    # The updater: the module with an arrow into it.
    updater = gateway_box() + [
        (circle(0.5, 0.5, 0.25), WHITE),
        (rect(0.44, 0.32, 0.56, 0.52), ORANGE),
        (polygon([(0.34, 0.50), (0.66, 0.50), (0.5, 0.68)]), ORANGE)]
    write_icon("Ser_52813_Update", updater)
    # The setup's pictures: both programs, on white in the header, on the module's blue
    # (darker at the bottom) at the side.
    write_bmp("setup-header", 150, 57, lambda x, y: WHITE,
              [(40, 4, 48, updater), (96, 4, 48, configurator)])
    write_bmp("setup-side", 164, 314,
              lambda x, y: tuple(round(c + (d - c) * y / 313) for c, d in zip(BLUE, DARK_BLUE)),
              [(26, 40, 112, configurator), (50, 180, 64, updater)])
    # The simulated gateway: the module drawn in outline with a green run light.
    write_icon("sim_gateway", gateway_box() + [
        (rect(0.26, 0.30, 0.74, 0.70), WHITE),
        (rect(0.32, 0.36, 0.68, 0.64), BLUE),
        (circle(0.5, 0.5, 0.10), GREEN)], png=False)


if __name__ == "__main__":
    main()
