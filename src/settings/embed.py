#!/usr/bin/env python3
"""Turns the front-end build into the embedded asset table, and raw bytes into an array body.

embed.py assets DIST OUT.cpp     every file of DIST, Brotli-compressed, plus script digests
embed.py bytes FILE OUT.inc      the bytes of FILE as a comma-separated list
"""
import base64
import hashlib
import os
import subprocess
import sys


def array_body(data: bytes) -> str:
    lines = []
    for i in range(0, len(data), 24):
        lines.append(",".join(str(b) for b in data[i:i + 24]) + ",")
    return "\n".join(lines) + "\n"


def write_file(path: str, text: str) -> None:
    # Always rewritten: the build tool compares times, and an untouched output would rerun us.
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def cpp_string(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def assets(dist: str, out: str) -> None:
    files = []
    for root, _, names in os.walk(dist):
        for name in names:
            full = os.path.join(root, name)
            files.append("/" + os.path.relpath(full, dist).replace(os.sep, "/"))
    files.sort()
    if "/index.html" not in files:
        sys.exit(f"embed.py: {dist} holds no index.html; build the page first")
    parts = ['#include "settings/assets.hpp"', "", "namespace nimbrel::settings {", "", "namespace {", ""]
    table, digests = [], []
    for i, key in enumerate(files):
        with open(os.path.join(dist, key[1:]), "rb") as f:
            raw = f.read()
        packed = subprocess.run(["brotli", "-c", "-q", "11", "-"], input=raw, capture_output=True, check=True).stdout
        parts.append(f"constexpr unsigned char file_{i}[] = {{\n{array_body(packed)}}};")
        table.append(f"    {{{cpp_string(key)}, file_{i}, {len(raw)}}},")
        if key.endswith(".js") or key.endswith(".mjs"):
            digest = base64.b64encode(hashlib.sha256(raw).digest()).decode()
            digests.append(f"    \"'sha256-{digest}'\",")
    parts += ["", "const Asset table[] = {", *table, "};", ""]
    parts += ["const std::string_view digests[] = {", *(digests or ['    ""']), "};", ""]
    parts += ["}  // namespace", ""]
    parts += ["std::span<const Asset> embedded_assets() { return table; }", ""]
    count = len(digests)
    parts += [f"std::span<const std::string_view> embedded_script_digests() {{ return std::span(digests).first({count}); }}", ""]
    parts += ["}  // namespace nimbrel::settings", ""]
    write_file(out, "\n".join(parts))


def main() -> None:
    if len(sys.argv) == 4 and sys.argv[1] == "assets":
        assets(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "bytes":
        with open(sys.argv[2], "rb") as f:
            write_file(sys.argv[3], array_body(f.read()))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
