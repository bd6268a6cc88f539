#!/usr/bin/env python3
"""Checks every project include in src/ against the folder table of src/README.md, and that each
file declares the namespace of its folder.

Usage: check_include_rules.py <src dir>

The table's "may include" column names, per folder, the project folders its files may include:
- "common, x11" names folders (a folder also covers its subfolders that have no row of their own);
- "agent" names a folder and everything under it;
- "agent (config, events)" names those subfolders of agent only; other parenthesised text is a note;
- "nothing ..." allows no other folder;
- "...; `run_modes.cpp` only (...) also app" allows app for that one file of the folder.
A file may always include its own folder. A file in a folder without a row fails: a new folder
gets its row (and its rules) before its code lands.

Namespaces follow the top folder: every `namespace zarn...` a file under <top>/ opens is
zarn::<top> or nested in it, except where NAMESPACE_OF_TOP names another. Exit status 1 on any
violation.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".ipp", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|.*\|\s*([^|]*?)\s*\|\s*$")
NAMESPACE = re.compile(r"^\s*(?:inline\s+)?namespace\s+(zarn(?:::\w+)*)\s*\{")

# Top folders whose namespace is not zarn::<top>.
NAMESPACE_OF_TOP = {"common": "zarn"}


class Rules:
    def __init__(self, folders, allowed, file_allowed):
        self.folders = folders  # table folders, without the trailing slash
        self.allowed = allowed  # folder -> set of allowed folder prefixes
        self.file_allowed = file_allowed  # (folder, file name) -> extra allowed prefixes

    def folder_of(self, relative_path):
        """The table folder that owns a path relative to src/ (longest match), or None."""
        best = None
        for folder in self.folders:
            if relative_path == folder or relative_path.startswith(folder + "/"):
                if best is None or len(folder) > len(best):
                    best = folder
        return best

    def may_include(self, source, target_folder):
        folder = self.folder_of(source)
        if target_folder == folder:
            return True
        prefixes = set(self.allowed.get(folder, ()))
        prefixes |= self.file_allowed.get((folder, os.path.basename(source)), set())
        # "capture" covers its subfolders unless they have a row of their own, whose owner is
        # then target_folder itself; "agent" covers every agent/ row.
        return any(target_folder == p or target_folder.startswith(p + "/") for p in prefixes)


def split_top_level(text, separator):
    """Splits on separator outside parentheses."""
    parts, depth, current = [], 0, ""
    for ch in text:
        depth += ch == "("
        depth -= ch == ")"
        if ch == separator and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += ch
    parts.append(current)
    return [p.strip() for p in parts if p.strip()]


def parse_names(text, src_dir):
    """Folder prefixes named by one clause of the "may include" column."""
    if text.lower().startswith("nothing"):
        return set()
    names = set()
    for item in split_top_level(text, ","):
        match = re.match(r"^`?([A-Za-z0-9_/]+?)/?`?\s*(?:\((.*)\))?$", item)
        if not match:
            raise ValueError(f"cannot read the allowed folder {item!r}")
        name, inner = match.group(1), match.group(2)
        subfolders = []
        if inner:
            candidates = [c.strip() for c in inner.split(",")]
            if all(os.path.isdir(os.path.join(src_dir, name, c)) for c in candidates):
                subfolders = candidates
        names |= {f"{name}/{s}" for s in subfolders} if subfolders else {name}
    return names


def parse_rules(readme_path, src_dir):
    folders, allowed, file_allowed = [], {}, {}
    with open(readme_path, encoding="utf-8") as readme:
        for line in readme:
            match = ROW.match(line)
            if not match or match.group(1) == "folder":
                continue
            folder = match.group(1).rstrip("/")
            clauses = [c.strip() for c in match.group(2).split(";")]
            folders.append(folder)
            allowed[folder] = parse_names(clauses[0], src_dir)
            for clause in clauses[1:]:
                extra = re.match(r"^`([^`]+)`\s+only\b.*?\balso\s+(.+)$", clause)
                if not extra:
                    raise ValueError(f"cannot read the clause {clause!r} of {folder}/")
                file_allowed[(folder, extra.group(1))] = parse_names(extra.group(2), src_dir)
    if not folders:
        raise ValueError(f"no folder table in {readme_path}")
    return Rules(folders, allowed, file_allowed)


def resolve(include, quote, source_dir, src_dir):
    """The included path relative to src/, or None when it is not a project header (a path that
    names no table folder is not one either)."""
    candidates = [os.path.join(src_dir, include)]
    if quote == '"':
        candidates.insert(0, os.path.join(source_dir, include))
    for candidate in candidates:
        if os.path.isfile(candidate):
            relative = os.path.relpath(os.path.realpath(candidate), os.path.realpath(src_dir))
            return None if relative.startswith("..") else relative.replace(os.sep, "/")
    # Not in the tree: a header generated into the build tree ("common/build_info.hpp") still
    # belongs to the folder its path names.
    return os.path.normpath(include).replace(os.sep, "/") if quote == '"' else None


def expected_namespace(source):
    """The namespace a file under src/ declares, or None beside main.cpp."""
    if "/" not in source:
        return None  # beside main.cpp
    top = source.split("/", 1)[0]
    return NAMESPACE_OF_TOP.get(top, f"zarn::{top}")


def namespace_violations(source, lines):
    expected = expected_namespace(source)
    if expected is None:
        return []
    found = []
    for number, line in enumerate(lines, 1):
        match = NAMESPACE.match(line)
        if match and match.group(1) != expected and not match.group(1).startswith(expected + "::"):
            found.append(f"{source}:{number}: declares namespace {match.group(1)}, but files under "
                         f"{source.split('/', 1)[0]}/ belong to {expected}")
    return found


def violations(src_dir, rules):
    found = []
    for root, dirs, files in os.walk(src_dir):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            source = os.path.relpath(path, src_dir).replace(os.sep, "/")
            folder = rules.folder_of(source)
            if folder is None:
                found.append(f"{source}: its folder has no row in the table of src/README.md")
                continue
            with open(path, encoding="utf-8", errors="replace") as text:
                lines = text.read().splitlines()
            found += namespace_violations(source, lines)
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(match.group(2), match.group(1), os.path.dirname(path), src_dir)
                if target is None:
                    continue
                target_folder = rules.folder_of(target)
                if target_folder is None:
                    continue  # a header beside main.cpp has no folder; a folder-less file was reported
                if not rules.may_include(source, target_folder):
                    found.append(f"{source}:{number}: includes \"{match.group(2)}\" ({target_folder}/), "
                                 f"but {folder}/ may include only: "
                                 f"{', '.join(sorted(rules.allowed[folder])) or 'nothing'}")
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    src_dir = argv[1]
    try:
        rules = parse_rules(os.path.join(src_dir, "README.md"), src_dir)
    except (OSError, ValueError) as error:
        print(f"src/README.md: {error}", file=sys.stderr)
        return 1
    found = violations(src_dir, rules)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) or namespace(s) break the folder rules of src/README.md")
        return 1
    print(f"include and namespace rules hold for {len(rules.folders)} folders")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
