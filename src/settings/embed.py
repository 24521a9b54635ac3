#!/usr/bin/env python3
"""Turns the front-end build into the embedded asset table, and raw bytes into an array body.

embed.py assets DIST OUT.cpp     every file of DIST, Brotli-compressed, plus script digests
embed.py bytes FILE OUT.inc      the bytes of FILE as a comma-separated list
embed.py script FILE OUT.inc     the script FILE as a C++ string literal, without its leading
                                 comment lines (they are for whoever reads the file)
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


def cpp_literal(data: bytes) -> str:
    # One literal per line. Octal escapes take at most three digits, so none runs into the next
    # character, and any byte outside printable ASCII comes through as it is.
    def char(b: int) -> str:
        if b == 0x0A:
            return "\\n"
        return chr(b) if 0x20 <= b < 0x7F and chr(b) not in '"\\' else f"\\{b:03o}"
    lines = ['"' + "".join(char(b) for b in line) + '"' for line in data.splitlines(keepends=True)]
    return "\n".join(lines or ['""']) + "\n"


def script(path: str, out: str) -> None:
    with open(path, "rb") as f:
        lines = f.read().splitlines(keepends=True)
    while lines and lines[0].lstrip().startswith(b"//"):
        lines.pop(0)
    write_file(out, cpp_literal(b"".join(lines)))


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
    elif len(sys.argv) == 4 and sys.argv[1] == "script":
        script(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "bytes":
        with open(sys.argv[2], "rb") as f:
            write_file(sys.argv[3], array_body(f.read()))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
