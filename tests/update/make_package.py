"""Builds an update package for the tests: a ZIP of a directory's files under their
relative names, with their Unix modes.

Usage: make_package.py OUT.zip SRC_DIR [--stored] [--entry NAME=TEXT]...
--stored stores entries uncompressed; --entry adds an entry with a raw name.
"""
import os
import sys
import zipfile

out, source = sys.argv[1], sys.argv[2]
options = sys.argv[3:]
method = zipfile.ZIP_STORED if "--stored" in options else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(out, "w", method) as archive:
    for folder, _, files in os.walk(source):
        for name in sorted(files):
            path = os.path.join(folder, name)
            archive.write(path, os.path.relpath(path, source))
    for i, option in enumerate(options):
        if option == "--entry":
            name, _, text = options[i + 1].partition("=")
            archive.writestr(name, text)
