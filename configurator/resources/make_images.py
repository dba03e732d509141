#!/usr/bin/env python3
"""Draws the configurator's button pictures and the About box picture as PNG files.

Plain Python, no imaging library: each picture is a list of shapes painted in order, each
pixel sampled on a small grid for smooth edges. Run it again after changing a drawing:

    python3 configurator/resources/make_images.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


# Shapes: functions (x, y) -> inside?, in picture coordinates (pixel centres at +0.5).
def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def frame(x0, y0, x1, y1, width=1.0):
    outer, inner = rect(x0, y0, x1, y1), rect(x0 + width, y0 + width, x1 - width, y1 - width)
    return lambda x, y: outer(x, y) and not inner(x, y)


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2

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


def rounded(x0, y0, x1, y1, r):
    core_h, core_v = rect(x0 + r, y0, x1 - r, y1), rect(x0, y0 + r, x1, y1 - r)
    corners = [circle(x0 + r, y0 + r, r), circle(x1 - r, y0 + r, r),
               circle(x0 + r, y1 - r, r), circle(x1 - r, y1 - r, r)]
    return lambda x, y: core_h(x, y) or core_v(x, y) or any(c(x, y) for c in corners)


def render(path, width, height, shapes, samples=4):
    pixels = []
    step = 1.0 / samples
    offsets = [(i + 0.5) * step for i in range(samples)]
    for py in range(height):
        row = []
        for px in range(width):
            r = g = b = a = 0.0
            for oy in offsets:
                for ox in offsets:
                    x, y = px + ox, py + oy
                    colour = None
                    for inside, c in shapes:
                        if inside(x, y):
                            colour = c
                    if colour:
                        alpha = colour[3] / 255.0 if len(colour) > 3 else 1.0
                        r, g, b, a = r + colour[0] * alpha, g + colour[1] * alpha, b + colour[2] * alpha, a + alpha
            n = samples * samples
            if a > 0:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    write_png(os.path.join(HERE, path), width, height, pixels)


GREY = (90, 90, 90)
PAPER = (255, 255, 255)
ORANGE = (255, 128, 0)
GREEN = (40, 150, 60)
BLUE = (30, 90, 170)
YELLOW = (240, 190, 60)
DARK = (70, 70, 70)


def page(x0, y0, x1, y1, fold=4):
    outline = polygon([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)])
    inner = polygon([(x0 + 1, y0 + 1), (x1 - fold - 0.5, y0 + 1), (x1 - 1, y0 + fold + 0.5),
                     (x1 - 1, y1 - 1), (x0 + 1, y1 - 1)])
    corner = polygon([(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)])
    return [(outline, GREY), (inner, PAPER), (corner, GREY)]


def main():
    render("new.png", 16, 16, page(2, 1, 13, 15) + [
        (rect(8, 10, 15, 12), GREEN), (rect(10.5, 7.5, 12.5, 14.5), GREEN)])

    render("open.png", 16, 16, [
        (polygon([(1, 3), (6, 3), (7.5, 5), (14, 5), (14, 13), (1, 13)]), (170, 120, 20)),
        (polygon([(2, 4), (5.5, 4), (7, 6), (13, 6), (13, 12), (2, 12)]), YELLOW),
        (polygon([(3.5, 8), (15.5, 8), (13.5, 13), (1.5, 13)]), (250, 215, 110)),
        (segment(3.5, 8, 15.5, 8, 0.8), (170, 120, 20))])

    render("comm.png", 16, 16, [
        (frame(1, 2, 7, 8), BLUE), (frame(9, 8, 15, 14), ORANGE),
        (segment(4, 8, 4, 11, 1.2), DARK), (segment(4, 11, 9, 11, 1.2), DARK),
        (segment(7, 5, 12, 5, 1.2), DARK), (segment(12, 5, 12, 8, 1.2), DARK)])

    render("gsd.png", 16, 16, page(2, 1, 14, 15) + [
        (rect(4, 5, 10, 6), BLUE), (rect(4, 8, 12, 9), GREY),
        (rect(4, 10, 12, 11), GREY), (rect(4, 12, 10, 13), GREY)])

    pins = [(rect(x, 2, x + 1, 4), GREY) for x in (4, 7, 10)] + \
           [(rect(x, 12, x + 1, 14), GREY) for x in (4, 7, 10)]
    render("update.png", 16, 16, pins + [
        (rect(2, 4, 13, 12), DARK), (rect(3, 5, 12, 11), (120, 120, 120)),
        (segment(12, 1.5, 12, 8, 2), GREEN),
        (polygon([(8.8, 7), (15.2, 7), (12, 11)]), GREEN)])

    render("about.png", 13, 13, [
        (circle(6.5, 6.5, 6), BLUE), (circle(6.5, 3.7, 1.1), PAPER),
        (rect(5.6, 5.5, 7.4, 10.5), PAPER)])

    # The About box picture: two networks joined by the gateway.
    s = 340 / 100.0

    def p(v):
        return v * s

    node = []
    for cx, cy, colour in ((22, 30, PAPER), (22, 70, PAPER), (78, 30, PAPER), (78, 70, PAPER)):
        node += [(circle(p(cx), p(cy), p(9)), colour), (circle(p(cx), p(cy), p(4.5)), ORANGE)]
    render("logo.png", 340, 340, [
        (rounded(p(2), p(2), p(98), p(98), p(16)), ORANGE),
        (segment(p(22), p(30), p(22), p(70), p(4)), PAPER),
        (segment(p(78), p(30), p(78), p(70), p(4)), PAPER),
        (segment(p(22), p(50), p(78), p(50), p(4)), PAPER),
        (rounded(p(38), p(36), p(62), p(64), p(5)), PAPER),
        (rounded(p(43), p(41), p(57), p(59), p(3)), (210, 95, 0)),
    ] + node, samples=2)


if __name__ == "__main__":
    main()
