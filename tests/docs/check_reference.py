#!/usr/bin/env python3
"""Keeps include/velmor.h, docs/reference.md and velmorctl's status texts together.

Fails when:
  - an exported function or a status code of the header is missing from the
    reference, or a status code is listed there with another value;
  - the number of functions found differs from the count the header states;
  - the reference names a VELMOR_ identifier that exists nowhere in the sources
    (a renamed or removed function, code or setting);
  - a status code has no message of its own in velmorctl (a `case` in
    tools/velmorctl/status_text.cpp);
  - an export's banner (the comment above its definition in src/*/exports.cpp)
    gives a status code by its number instead of its name.

usage: check_reference.py <source root>
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
header = (root / "include" / "velmor.h").read_text(encoding="utf-8")
reference_path = root / "docs" / "reference.md"
status_text_path = root / "tools" / "velmorctl" / "status_text.cpp"
problems = []


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


code = strip_comments(header)
# Continuation lines of macros joined, so a #define is one logical line.
code = code.replace("\\\n", " ")

# --- status codes: the enumerators of VelmorStatus ---------------------------------
enum = re.search(r"enum\s+VelmorStatus\s*\{(.*?)\}", code, flags=re.S)
if not enum:
    sys.exit("check_reference: enum VelmorStatus not found in include/velmor.h")
statuses = {}
for name, value in re.findall(r"\b(VELMOR_(?:OK|E_\w+))\s*=\s*(-?\d+)", enum.group(1)):
    statuses[name] = int(value)
if "VELMOR_OK" not in statuses or len(statuses) < 2:
    sys.exit("check_reference: no status codes parsed from include/velmor.h")

# --- exported functions: plain declarations and function-like macros ---------------
function_pattern = r"VELMOR_API\s+int\s+VELMOR_CALL\s+(VELMOR_[\w#]+)\s*\("
functions = set()
macros = {}
for line in code.splitlines():
    define = re.match(r"\s*#\s*define\s+(\w+)\(([^)]*)\)(.*)", line)
    if define:
        params = [p.strip() for p in define.group(2).split(",")]
        macros[define.group(1)] = (params, re.findall(function_pattern, define.group(3)))
        continue
    functions.update(name for name in re.findall(function_pattern, line) if "##" not in name)
for macro, (params, templates) in macros.items():
    if not templates:
        continue
    for call in re.finditer(r"\b" + macro + r"\s*\(([^)]*)\)", code):
        args = [a.strip() for a in call.group(1).split(",")]
        if args == params:
            continue  # the definition itself
        for template in templates:
            name = template
            for param, arg in zip(params, args):
                name = name.replace("##" + param + "##", arg).replace("##" + param, arg).replace(param + "##", arg)
            functions.add(name)

stated = re.search(r"\b(\d+)\s+functions\b", header)
if not stated:
    problems.append("include/velmor.h no longer states how many functions it declares")
elif int(stated.group(1)) != len(functions):
    problems.append(f"include/velmor.h states {stated.group(1)} functions, {len(functions)} are declared: "
                    + ", ".join(sorted(functions)))

# --- the reference ----------------------------------------------------------------
if not reference_path.exists():
    sys.exit(f"check_reference: {reference_path} is missing")
reference = reference_path.read_text(encoding="utf-8")
for name in sorted(functions):
    if not re.search(r"\b" + name + r"\b", reference):
        problems.append(f"docs/reference.md does not describe the export {name}")
for name, value in sorted(statuses.items(), key=lambda item: item[1]):
    lines = [line for line in reference.splitlines() if re.search(r"\b" + name + r"\b", line)]
    if not lines:
        problems.append(f"docs/reference.md does not list the status code {name} ({value})")
    elif not any(re.search(r"(?<![\w.-])" + str(value) + r"(?![\w.])", line) for line in lines):
        problems.append(f"docs/reference.md never shows {name} with its value {value}")

# Every VELMOR_ name the reference uses must exist somewhere in the project.
known = set(functions) | set(statuses)
for folder in ("include", "src", "cmake", "tools", "components", "scripts", "examples"):
    for path in (root / folder).rglob("*"):
        if path.is_file() and path.suffix in {".h", ".c", ".cpp", ".cmake", ".txt", ".in", ".sh", ".nsi", ".wxs"}:
            known.update(re.findall(r"\bVELMOR_\w+", path.read_text(encoding="utf-8", errors="replace")))
known.update(re.findall(r"\bVELMOR_\w+", (root / "CMakeLists.txt").read_text(encoding="utf-8")))
for name in sorted(set(re.findall(r"\bVELMOR_\w+", reference)) - known):
    problems.append(f"docs/reference.md names {name}, which exists nowhere in the sources")

# --- velmorctl: one message per status code ------------------------------------------
status_text = strip_comments(status_text_path.read_text(encoding="utf-8"))
for name in sorted(statuses):
    if not re.search(r"\bcase\s+" + name + r"\s*:", status_text):
        problems.append(f"tools/velmorctl/status_text.cpp has no message for {name}")

# --- export banners: statuses by name ------------------------------------------------
# From "Returns" to the end of each banner, a number that is a status code (other than
# 0 and 4, which also count other things) must be its name.
numbered = {str(value): name for name, value in statuses.items() if int(value) >= 100}
for exports in sorted((root / "src").glob("*/exports.cpp")):
    text = exports.read_text(encoding="utf-8")
    for banner in re.findall(r"/\*(.*?)\*/\s*\n\s*VELMOR_(?:LOGGED_EXPORT|DEFINE_RECORD_EXPORTS)", text, flags=re.S):
        returns = re.search(r"\b[Rr]eturns\b.*", banner, flags=re.S)
        for number in re.findall(r"(?<![\w.-])(\d+)(?![\w.-])", returns.group(0) if returns else ""):
            if number in numbered:
                problems.append(f"{exports.relative_to(root)}: a banner gives status {number}, "
                                f"not its name {numbered[number]}")

for problem in problems:
    print("check_reference:", problem)
print(f"check_reference: {len(functions)} functions, {len(statuses)} status codes checked; "
      f"{len(problems)} problem(s)")
sys.exit(1 if problems else 0)
