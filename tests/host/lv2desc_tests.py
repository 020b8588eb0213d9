"""Tests of the build tool that rewrites the LV2 bundle's parameter
description: it rewrites a description once, leaves a rewritten one alone,
and a write that fails leaves the description as it was."""

import os
import shutil
import subprocess
import tempfile
import unittest

TOOL = os.environ["VANTIDE_LV2DESC"]
BUNDLE_TTL = os.environ["VANTIDE_LV2_DSP_TTL"]
MARKER = "# Parameter scale points in the parameters' own units.\n"


class Lv2Description(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="lv2desc-")
        self.path = os.path.join(self.folder, "dsp.ttl")
        with open(BUNDLE_TTL, encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith(MARKER), "the built bundle's description is rewritten")
        # A description as the framework writes it: without the tool's mark.
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(text[len(MARKER):])
        with open(self.path, "rb") as f:
            self.before = f.read()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_tool(self):
        return subprocess.run([TOOL, self.path], capture_output=True, text=True, timeout=60)

    def test_rewrites_once_and_leaves_nothing_beside_it(self):
        done = self.run_tool()
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path, "rb") as f:
            first = f.read()
        self.assertTrue(first.startswith(MARKER.encode()))
        self.assertEqual(os.listdir(self.folder), ["dsp.ttl"])
        again = self.run_tool()
        self.assertEqual(again.returncode, 0, again.stderr)
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), first)

    def test_a_write_that_fails_leaves_the_description_as_it_was(self):
        # A folder where the rewritten text would go: it cannot be written.
        os.mkdir(self.path + ".new")
        done = self.run_tool()
        self.assertEqual(done.returncode, 1)
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        self.assertIn("cannot write it", done.stderr)
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), self.before)


if __name__ == "__main__":
    unittest.main()
