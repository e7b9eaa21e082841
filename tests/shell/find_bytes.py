"""Exits 0 when some file under a folder holds the text, stored as Latin-1 or UTF-16 (as web storage does)."""
import os
import sys

folder, text = sys.argv[1], sys.argv[2]
patterns = [text.encode("latin-1"), text.encode("utf-16-le")]
for root, _, files in os.walk(folder):
    for name in files:
        try:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
        except OSError:
            continue
        if any(p in data for p in patterns):
            sys.exit(0)
sys.exit(1)
