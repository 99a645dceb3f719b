#!/usr/bin/env python3
"""Faults the include check must find, on small made-up source trees."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402


def make_tree(root, files):
    for rel, includes in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write("#pragma once\n")
            for target in includes:
                handle.write(f'#include "{target}"\n')
            handle.write("#include <vector>\n")


# A tree whose includes run down the layers: commands, toolpaths, gcode,
# geometry, platform, utils.
CLEAN = {
    "main.cpp": ["commands/run.h"],
    "commands/run.h": [],
    "commands/run.cpp": ["commands/run.h", "toolpaths/pocket/pocket.h", "platform/cli.h"],
    "toolpaths/base.h": ["gcode/points.h"],
    "toolpaths/pocket/pocket.h": ["toolpaths/base.h", "geometry/shape.h"],
    "toolpaths/pocket/pocket.cpp": ["toolpaths/pocket/pocket.h", "utils/errors.h"],
    "gcode/points.h": [],
    "geometry/shape.h": ["platform/grid.h"],
    "geometry/shape.cpp": ["geometry/shape.h", "utils/errors.h"],
    "platform/cli.h": ["utils/errors.h"],
    "platform/grid.h": [],
    "utils/errors.h": [],
}


class CheckIncludes(unittest.TestCase):
    def problems(self, changes, exceptions=""):
        files = {rel: list(includes) for rel, includes in CLEAN.items()}
        for rel, extra in changes.items():
            files.setdefault(rel, []).extend(extra)
        with tempfile.TemporaryDirectory() as root:
            src = os.path.join(root, "src")
            make_tree(src, files)
            path = os.path.join(root, "exceptions.txt")
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(exceptions)
            return check_includes.check(src, path)

    def test_a_tree_that_runs_down_passes(self):
        self.assertEqual(self.problems({}), [])

    def test_header_and_source_form_one_module_in_a_cycle(self):
        # Neither header includes the other: the sources close the cycle.
        found = self.problems({"platform/grid.cpp": ["platform/grid.h", "platform/cli.h"],
                               "platform/cli.cpp": ["platform/cli.h", "platform/grid.h"]})
        self.assertEqual(len(found), 1)
        self.assertIn("module cycle: platform/cli -> platform/grid, platform/grid -> platform/cli", found[0])

    def test_folders_in_a_cycle_without_a_module_cycle(self):
        found = self.problems({"toolpaths/pocket/pocket_fill.cpp": ["toolpaths/carving/groove.h"],
                               "toolpaths/carving/groove.h": [],
                               "toolpaths/carving/groove.cpp": ["toolpaths/carving/groove.h",
                                                                "toolpaths/pocket/pocket.h"]})
        self.assertEqual([p for p in found if p.startswith("module cycle")], [])
        self.assertTrue(any(p.startswith("folder cycle: toolpaths/carving -> toolpaths/pocket") for p in found))

    def test_an_arrow_up_a_layer_is_named_with_its_include(self):
        found = self.problems({"utils/errors.h": ["platform/grid.h"]})
        self.assertIn("upward arrow utils -> platform: utils/errors.h -> platform/grid.h", found)

    def test_a_folder_and_the_folders_inside_it_share_headers_both_ways(self):
        found = self.problems({"toolpaths/all.h": ["toolpaths/pocket/pocket.h"]})
        self.assertEqual(found, [])

    def test_a_listed_arrow_passes_and_a_stale_one_fails(self):
        changes = {"geometry/shape.cpp": ["toolpaths/base.h"]}
        self.assertTrue(self.problems(changes))
        self.assertEqual(self.problems(changes, "geometry/shape -> toolpaths/base  # being cut\n"), [])
        stale = self.problems({}, "geometry/shape -> toolpaths/base  # being cut\n")
        self.assertEqual(stale, ["stale exception geometry/shape -> toolpaths/base: no include makes this arrow"])

    def test_an_exception_without_a_reason_is_refused(self):
        with self.assertRaises(SystemExit):
            self.problems({}, "geometry/shape -> toolpaths/base\n")

    def test_modules_no_command_reaches(self):
        files = dict(CLEAN)
        files["toolpaths/pocket/pocket_extra.cpp"] = ["toolpaths/pocket/pocket.h"]
        files["toolpaths/preview.h"] = ["toolpaths/base.h"]
        files["toolpaths/preview.cpp"] = ["toolpaths/preview.h"]
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            unreached = check_includes.unreached_modules(check_includes.read_includes(root))
        # pocket_extra.cpp belongs to pocket, which the command reaches.
        self.assertEqual(unreached, ["toolpaths/preview"])


if __name__ == "__main__":
    unittest.main()
