#!/usr/bin/env python3
"""Builds the wide benchmark tree: 50 top folders x 1000 sub-folders x 20 files
(1,000,000 files in 50,051 folders), sparse files of varied small sizes, a few folders named
like the clean-up rules. Usage: make_wide_tree.py DIR  (DIR must not exist yet)."""
import os
import sys

root = sys.argv[1]
tops, subs, files = 50, 1000, 20
os.makedirs(root)
names = ["cache", "Temp", "npm-cache", "src", "lib", "data", "assets", "build"]
for t in range(tops):
    top = os.path.join(root, f"t{t:02d}")
    os.mkdir(top)
    for s in range(subs):
        sub = os.path.join(top, f"{names[s % len(names)]}{'' if s < len(names) else s}")
        os.mkdir(sub)
        dfd = os.open(sub, os.O_RDONLY | os.O_DIRECTORY)
        for f in range(files):
            fd = os.open(f"f{f:02d}.bin", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=dfd)
            os.ftruncate(fd, (t * 7919 + s * 104729 + f * 1299709) % 65536)
            os.close(fd)
        os.close(dfd)
