#!/usr/bin/env python3
"""Grabs a part of the X screen (what is drawn there, pop-up menus included),
writes it to a PNG file and prints its mean colour as JSON [r, g, b].

usage: grab_screen.py OUT.png X Y WIDTH HEIGHT"""
import json
import struct
import sys
import zlib

from Xlib import X, display


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw)))
        out.write(chunk(b"IEND", b""))


def main():
    path = sys.argv[1]
    x, y, width, height = (int(value) for value in sys.argv[2:6])
    screen = display.Display().screen()
    image = screen.root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    stride = len(data) // height
    rows = []
    totals = [0, 0, 0]
    for row in range(height):
        line = bytearray()
        for column in range(width):
            blue, green, red = data[row * stride + column * 4: row * stride + column * 4 + 3]
            line += bytes((red, green, blue))
            totals[0] += red
            totals[1] += green
            totals[2] += blue
        rows.append(bytes(line))
    write_png(path, width, height, rows)
    print(json.dumps([round(total / (width * height)) for total in totals]))


if __name__ == "__main__":
    main()
