#!/usr/bin/env python3
"""Builds the flat benchmark tree: one folder with 200,000 sparse files of varied small sizes
(named entry0 to entry199999, as the engine's flat fixture). Usage: make_flat_tree.py DIR
(DIR must not exist yet)."""
import os
import sys

root = sys.argv[1]
os.makedirs(root)
dfd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
for f in range(200000):
    fd = os.open(f"entry{f}", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=dfd)
    os.ftruncate(fd, (f * 1299709) % 65536)
    os.close(fd)
os.close(dfd)
