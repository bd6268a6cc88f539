#!/usr/bin/env python3
"""The include-rule checker on small source trees: what it lets through and what it stops, for
includes and for the namespace each folder's files declare."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_include_rules.py")

README = """# Source layout

| folder | holds | may include |
|---|---|---|
| `common/` | base | nothing else |
| `capture/` | grabs; `capture/shm/`: the SHM path | common |
| `input/` | injection | common, capture (display layout) |
| `agent/config/` | configuration | common |
| `agent/events/` | events | common, agent/config |
| `agent/live/` | sessions | common, capture |
| `app/` | window | common, agent (config, events) |
| `modes/` | run modes | common, agent; `run_modes.cpp` only (the dispatch) also app |
| `session/` | transport | common |
| `main.cpp` | entry point | modes |
"""

BASE_FILES = {
    "common/error.hpp": "#pragma once\n",
    "capture/display.hpp": '#include "common/error.hpp"\n',
    "capture/shm/grab.hpp": '#include "../display.hpp"\n',
    "input/inject.cpp": '#include "capture/display.hpp"\n#include "capture/shm/grab.hpp"\n#include <vector>\n',
    "agent/config/args.hpp": '#include "common/error.hpp"\n',
    "agent/events/event.hpp": '#include "agent/config/args.hpp"\n',
    "agent/live/session.hpp": '#include "capture/shm/grab.hpp"\n',
    "app/state.hpp": '#include "agent/events/event.hpp"\n#include "generated/build_info.hpp"\n',
    "modes/run_modes.cpp": '#include "app/state.hpp"\n#include "agent/events/event.hpp"\n',
    "main.cpp": '#include "modes/run_modes.hpp"\n',
    "modes/run_modes.hpp": "#pragma once\nnamespace zarn::modes {\n}  // namespace zarn::modes\n",
    "common/log.hpp": "namespace zarn {\nnamespace {\n}\n}  // namespace zarn\nnamespace zarn::log {}\n",
}

# (what, extra files, expected exit status, text the output must hold)
CASES = [
    ("the table's own tree passes", {}, 0, "include and namespace rules hold for 10 folders"),
    ("a folder below the table stops", {"common/clock.hpp": '#include "capture/display.hpp"\n'}, 1,
     'common/clock.hpp:1: includes "capture/display.hpp" (capture/), but common/ may include only: nothing'),
    ("an angle include of a project header counts", {"capture/x.cpp": "#include <input/inject.cpp>\n"}, 1,
     'capture/x.cpp:1: includes "input/inject.cpp" (input/)'),
    ("a relative include that leaves the folder counts",
     {"capture/shm/bad.cpp": '#include "../../input/inject.cpp"\n'}, 1, "capture/shm/bad.cpp:1: includes"),
    ("listed subfolders do not open their siblings", {"app/bad.cpp": '#include "agent/live/session.hpp"\n'}, 1,
     'app/bad.cpp:1: includes "agent/live/session.hpp" (agent/live/)'),
    ("a bare folder name covers every folder under it",
     {"modes/worker.cpp": '#include "agent/live/session.hpp"\n'}, 0, "namespace rules hold"),
    ("the one-file exception stays with that file", {"modes/console.cpp": '#include "app/state.hpp"\n'}, 1,
     'modes/console.cpp:1: includes "app/state.hpp" (app/)'),
    ("a new file in a new folder needs its row", {"updater/check.cpp": '#include "common/error.hpp"\n'}, 1,
     "updater/check.cpp: its folder has no row in the table"),
    ("a note in parentheses is not a folder list", {"input/cursor.cpp": '#include "capture/shm/grab.hpp"\n'}, 0,
     "namespace rules hold"),
    ("a generated header counts by its path", {"common/log.cpp": '#include "app/generated.hpp"\n'}, 1,
     'common/log.cpp:1: includes "app/generated.hpp" (app/)'),
    ("a commented-out include is not an include", {"common/doc.hpp": '// #include "app/state.hpp"\n'}, 0,
     "namespace rules hold"),
    ("a file in another folder's namespace stops", {"capture/grab.cpp": "\nnamespace zarn::input {\n}\n"}, 1,
     "capture/grab.cpp:2: declares namespace zarn::input, but files under capture/ belong to zarn::capture"),
    ("the root namespace is common's alone", {"app/view.cpp": "namespace zarn {\n}\n"}, 1,
     "app/view.cpp:1: declares namespace zarn, but files under app/ belong to zarn::app"),
    ("a prefix of the name is not nesting", {"input/x.hpp": "namespace zarn::inputs {\n}\n"}, 1,
     "input/x.hpp:1: declares namespace zarn::inputs"),
    ("subfolders and nested namespaces belong to the top folder",
     {"agent/live/run.cpp": "namespace zarn::agent {\n}\nnamespace zarn::agent::detail {\n}\n",
      "capture/shm/shm.cpp": "namespace zarn::capture::shm {\n}\n"}, 0, "namespace rules hold"),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


class IncludeRules(unittest.TestCase):
    def test_cases(self):
        for what, extra, status, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as src:
                write_tree(src, {"README.md": README, **BASE_FILES, **extra})
                run = subprocess.run([sys.executable, CHECKER, src], capture_output=True, text=True)
                output = run.stdout + run.stderr
                self.assertEqual(run.returncode, status, output)
                self.assertIn(expected, output)

    def test_unreadable_table_fails(self):
        with tempfile.TemporaryDirectory() as src:
            write_tree(src, {"README.md": "# no table\n", "common/a.hpp": ""})
            run = subprocess.run([sys.executable, CHECKER, src], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn("no folder table", run.stderr)


if __name__ == "__main__":
    unittest.main()
