#!/usr/bin/env python3
"""Draws icon 128, a clock over a machine, at 32x32 and 16x16 in the 16-colour palette: the PNGs
of the Qt build and the .ico of the Windows build, from the same pixels."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The 16 colours of the classic palette; index 16 is transparent.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255), (0, 0, 0),
]
BLACK, MAROON, GREEN, NAVY, TEAL, SILVER, GRAY, RED, LIME, WHITE, CLEAR = 0, 1, 2, 4, 6, 7, 8, 9, 10, 15, 16


def draw(size):
    s = size / 32.0
    px = [[CLEAR] * size for _ in range(size)]
    cx, cy, r = 15.5 * s, 11.5 * s, 11.0 * s

    def put(x, y, c):
        if 0 <= x < size and 0 <= y < size:
            px[y][x] = c

    # The machine: a grey box with a lit lamp and a slot.
    top, bottom, left, right = int(22 * s), size - 1 - int(1 * s), int(3 * s), size - 1 - int(3 * s)
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            edge = y in (top, bottom) or x in (left, right)
            put(x, y, BLACK if edge else SILVER)
    for x in range(int(14 * s), int(26 * s)):
        put(x, bottom - max(1, int(3 * s)), GRAY)
    lamp = max(1, int(2 * s))
    for dy in range(lamp):
        for dx in range(lamp):
            put(int(6 * s) + dx, bottom - int(4 * s) + dy, LIME)

    # The clock face over it.
    for y in range(size):
        for x in range(size):
            d = math.hypot(x + 0.5 - cx - 0.5 * s, y + 0.5 - cy - 0.5 * s)
            if d <= r - 1.6 * s:
                px[y][x] = WHITE
            elif d <= r:
                px[y][x] = NAVY

    def line(x0, y0, x1, y1, c, width=1):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            t = i / steps
            x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
            for w in range(width):
                put(int(x) + (w if abs(y1 - y0) > abs(x1 - x0) else 0),
                    int(y) + (w if abs(y1 - y0) <= abs(x1 - x0) else 0), c)

    ox, oy = cx + 0.5 * s, cy + 0.5 * s
    for k in range(12):  # hour marks
        a = k * math.pi / 6
        inner = r - (3.5 if k % 3 == 0 else 2.6) * s
        line(ox + math.sin(a) * inner, oy - math.cos(a) * inner,
             ox + math.sin(a) * (r - 2.0 * s), oy - math.cos(a) * (r - 2.0 * s),
             BLACK)
    width = 2
    line(ox, oy, ox, oy - 7.0 * s, BLACK, width)                  # minutes at 12
    line(ox, oy, ox + 5.0 * s, oy + 0.0 * s, BLACK, width)        # hours at 3
    line(ox, oy, ox - 5.0 * s, oy + 5.0 * s, RED)                 # seconds toward 7
    put(int(ox), int(oy), MAROON)
    return px


def hexcolour(index):
    return "#%02x%02x%02x" % PALETTE[index]


def svg(path):
    """The same drawing as draw(32) in vector form, on the same 32-unit grid: the desktop's
    scalable icon, from which the build renders its sizes from 16 to 256 px."""
    cx, cy, r = 16.0, 12.0, 11.0
    parts = [
        # The machine: a grey box with a slot and a lit lamp.
        '<rect x="3.5" y="22.5" width="25" height="8" fill="%s" stroke="%s"/>' % (
            hexcolour(SILVER), hexcolour(BLACK)),
        '<rect x="14" y="27" width="12" height="1" fill="%s"/>' % hexcolour(GRAY),
        '<rect x="6" y="27" width="2" height="2" fill="%s"/>' % hexcolour(LIME),
        # The clock face over it.
        '<circle cx="%g" cy="%g" r="%g" fill="%s" stroke="%s" stroke-width="1.6"/>' % (
            cx, cy, r - 0.8, hexcolour(WHITE), hexcolour(NAVY)),
    ]
    marks = []
    for k in range(12):
        a = k * math.pi / 6
        inner = r - (3.5 if k % 3 == 0 else 2.6)
        marks.append("M%.3f %.3fL%.3f %.3f" % (cx + math.sin(a) * inner, cy - math.cos(a) * inner,
                                               cx + math.sin(a) * (r - 2.0), cy - math.cos(a) * (r - 2.0)))
    parts.append('<path d="%s" stroke="%s" stroke-width="1"/>' % ("".join(marks), hexcolour(BLACK)))
    parts.append('<path d="M%g %gV%gM%g %gH%g" stroke="%s" stroke-width="2" stroke-linecap="round"/>' % (
        cx, cy, cy - 7.0, cx, cy, cx + 5.0, hexcolour(BLACK)))                  # minutes at 12, hours at 3
    parts.append('<path d="M%g %gL%g %g" stroke="%s" stroke-width="1" stroke-linecap="round"/>' % (
        cx, cy, cx - 5.0, cy + 5.0, hexcolour(RED)))                          # seconds toward 7
    parts.append('<circle cx="%g" cy="%g" r="1" fill="%s"/>' % (cx, cy, hexcolour(MAROON)))
    body = "\n  ".join(parts)
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n'
                '  <title>kivRtcUtil</title>\n  ' + body + "\n</svg>\n")


svg(os.path.join(HERE, "app_icon.svg"))


def png(path, px):
    size = len(px)
    raw = b"".join(b"\x00" + bytes(row) for row in px)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    plte = b"".join(bytes(c) for c in PALETTE)
    trns = b"\xff" * 16 + b"\x00"
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0))
            + chunk(b"PLTE", plte) + chunk(b"tRNS", trns) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def ico(path, images):
    """One icon group of 4-bit images: colour bits bottom-up, then the transparency mask."""
    def rows(bits, width):  # each row padded to 4 bytes
        stride = (width * bits + 31) // 32 * 4
        return stride

    entries, blobs = [], []
    for px in images:
        size = len(px)
        colour, mask = b"", b""
        for row in reversed(px):
            packed = bytearray(rows(4, size))
            for x, c in enumerate(row):
                packed[x // 2] |= (0 if c == CLEAR else c) << (4 if x % 2 == 0 else 0)
            colour += bytes(packed)
            bits = bytearray(rows(1, size))
            for x, c in enumerate(row):
                if c == CLEAR:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bytes(bits)
        header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0,
                             len(colour) + len(mask), 0, 0, 16, 0)
        palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE[:16])
        blobs.append(header + palette + colour + mask)
        entries.append(size)
    offset = 6 + 16 * len(images)
    out = struct.pack("<HHH", 0, 1, len(images))
    for size, blob in zip(entries, blobs):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(out + b"".join(blobs))


# At 16 pixels the drawing is placed by hand: the same clock and machine, fewer details.
SMALL = [
    "................",
    ".....nnnnnn.....",
    "....nwwwkwwn....",
    "...nwwwwkwwwn...",
    "...nwwwwkwwwn...",
    "...nkwwwkkkkn...",
    "...nwwwrwwwwn...",
    "...nwwrwwwwwn...",
    "....nwwwkwwn....",
    ".....nnnnnn.....",
    ".kkkkkkkkkkkkkk.",
    ".kssssssssssssk.",
    ".ksgssssssssssk.",
    ".kssssssyyyyssk.",
    ".kkkkkkkkkkkkkk.",
    "................",
]
CODES = {".": CLEAR, "n": NAVY, "w": WHITE, "k": BLACK, "r": RED, "s": SILVER, "g": LIME, "y": GRAY}

LARGE_PX = draw(32)
SMALL_PX = [[CODES[c] for c in row] for row in SMALL]
png(os.path.join(HERE, "app_icon_32.png"), LARGE_PX)
png(os.path.join(HERE, "app_icon_16.png"), SMALL_PX)
ico(os.path.join(HERE, "app_icon.ico"), [LARGE_PX, SMALL_PX])
