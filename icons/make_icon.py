#!/usr/bin/env python3
"""Draws Orvane's 16x16 window and tray icon: a rounded tile split like a small treemap.
Writes icon-16.rgba (raw 8-bit RGBA rows, 1,024 bytes, embedded in the program) and icon-16.png."""
import struct, zlib, pathlib

W = H = 16
here = pathlib.Path(__file__).resolve().parent

def colour(x, y):
    # Rounded corners: the four corner pixels and their neighbours on the edge fade out.
    corners = {(0, 0), (15, 0), (0, 15), (15, 15)}
    if (x, y) in corners:
        return (0, 0, 0, 0)
    edge = x in (0, 15) or y in (0, 15)
    if edge:
        return (32, 48, 74, 255)          # frame
    if x <= 8:
        return (46, 160, 98, 255)          # big tile (green: clean-up candidate)
    if y <= 7:
        return (214, 72, 64, 255)          # red tile (keep)
    if x <= 11:
        return (88, 132, 214, 255)         # blue tile
    return (240, 190, 70, 255)             # small amber tile

def split_lines(x, y):
    # One-pixel gaps between the tiles.
    return (x == 9 and 0 < y < 15) or (y == 8 and 9 < x < 15) or (x == 12 and 8 < y < 15)

rows = []
for y in range(H):
    row = bytearray()
    for x in range(W):
        c = (32, 48, 74, 255) if split_lines(x, y) else colour(x, y)
        row += bytes(c)
    rows.append(bytes(row))
raw = b"".join(rows)
assert len(raw) == 1024
(here / "icon-16.rgba").write_bytes(raw)

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(b"\x00" + r for r in rows), 9)) + chunk(b"IEND", b"")
(here / "icon-16.png").write_bytes(png)
