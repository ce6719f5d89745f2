#!/usr/bin/env python3
"""Fails when a file under src/ includes a header from a higher layer.

The layers, lowest first: models, infrastructure, services, commands, lib,
platform. A file may include its own layer or a lower one. child_guard stands
apart and includes nothing from the others.
"""

import pathlib
import re
import sys

LAYERS = ["models", "infrastructure", "services", "commands", "lib", "platform"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(relative_path):
    top = pathlib.PurePosixPath(relative_path).parts[0]
    return LAYERS.index(top) if top in LAYERS else None


def upward_includes(src_dir):
    for path in sorted(src_dir.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(src_dir).as_posix()
        own = layer_of(relative)
        separate = relative.startswith("child_guard/")
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = layer_of(match.group(1))
            if target is None:
                continue
            if separate or (own is not None and target > own):
                yield f"{relative}:{number}: includes {match.group(1)}"


def main():
    if len(sys.argv) != 2:
        print("usage: include_layers_test.py SRC_DIR", file=sys.stderr)
        return 2
    src_dir = pathlib.Path(sys.argv[1])
    if not (src_dir / "models").is_dir():
        print(f"{src_dir} holds no models/ folder", file=sys.stderr)
        return 2
    faults = list(upward_includes(src_dir))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) point up the layers "
              f"({' <- '.join(LAYERS)})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
