#!/usr/bin/env python3
"""Keeps the arrows between the rooms of src/ (and components/) pointing down.

The rule is the one docs/architecture.md states under "Layout": on the ground
floor agentlibs/text <- os <- config <- framework, and agentlibs/classes uses
the ground floor; above it common/mainapi; above that the families, each of
which uses the floors below and its own files only. Components use the ground
floor and common/mainapi. Every quoted #include is checked: one that names a
room the includer may not use, or a folder the rule does not know, fails.

Public headers (include/), generated ones and a component's own headers are
no rooms and may be included from anywhere.

usage: check_layers.py <source root>
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])

GROUND = ["agentlibs/text", "agentlibs/os", "agentlibs/config", "agentlibs/framework"]
FAMILIES = ["status", "containers", "records", "removal", "userinfo", "settings"]

# Which rooms each room may include (its own always).
ALLOWED = {room: GROUND[: i + 1] for i, room in enumerate(GROUND)}
ALLOWED["agentlibs/classes"] = GROUND + ["agentlibs/classes"]
ALLOWED["common/mainapi"] = GROUND + ["agentlibs/classes", "common/mainapi"]
for family in FAMILIES:
    ALLOWED[family] = ALLOWED["common/mainapi"] + [family]
ALLOWED["components"] = ALLOWED["common/mainapi"] + ["components"]

# The one pair that uses each other on the ground floor: the configuration
# reports a missing or wrong setting through the framework's trace file and
# call log (and notes the call log's settings at each reading), while the
# trace file's place is itself a setting. Named by file, so nothing else of the
# framework becomes usable from below.
EXCEPTIONS = {
    ("agentlibs/config", "agentlibs/framework/trace_file.h"),
    ("agentlibs/config", "agentlibs/framework/call_log.h"),
}

GENERATED = {"velmor_version.h", "velmor_build_id.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of_source(path):
    """The room of a file under src/ or components/, e.g. 'agentlibs/os' or 'status'."""
    parts = path.relative_to(root).parts
    if parts[0] == "components":
        return "components"
    if parts[1] in ("agentlibs", "common"):
        return "/".join(parts[1:3]) if len(parts) > 3 else None
    return parts[1] if len(parts) > 2 else None


def room_of_include(name):
    parts = name.split("/")
    if parts[0] in ("agentlibs", "common"):
        return "/".join(parts[:2]) if len(parts) > 2 else None
    if parts[0] in FAMILIES and len(parts) > 1:
        return parts[0]
    return None


def is_no_room(source, name):
    """A public, generated or component-local header: usable from anywhere."""
    if name in GENERATED or (root / "include" / name).is_file():
        return True
    if "/" not in name and (source.parent / name).is_file():
        return True
    if source.relative_to(root).parts[0] == "components" and "/" not in name:
        return any((root / "components").rglob(name))
    return False


problems = []
sources = sorted(p for folder in ("src", "components") for p in (root / folder).rglob("*")
                 if p.suffix in (".h", ".cpp", ".c") and p.is_file())
for source in sources:
    room = room_of_source(source)
    where = source.relative_to(root)
    if room not in ALLOWED:
        problems.append(f"{where}: lies in no room of the rule")
        continue
    text = source.read_text(encoding="utf-8", errors="replace")
    for match in INCLUDE.finditer(text):
        name = match.group(1)
        line = text.count("\n", 0, match.start()) + 1
        if is_no_room(source, name):
            continue
        target = room_of_include(name)
        if target is None:
            problems.append(f"{where}:{line}: includes \"{name}\", which lies in no room of the rule")
        elif target not in ALLOWED[room] and (room, name) not in EXCEPTIONS:
            problems.append(f"{where}:{line}: includes \"{name}\": {room} may not use {target}")

for problem in problems:
    print(problem)
if problems:
    print(f"{len(problems)} include(s) against the room rule of docs/architecture.md (Layout)")
    sys.exit(1)
print(f"{len(sources)} files: every include points down")
