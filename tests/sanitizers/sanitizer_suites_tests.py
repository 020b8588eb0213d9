"""Tests of scripts/sanitizer-suites: which programs a sanitizer run builds,
and that a suite without a sanitizer label stops it, on scratch tables and
on the table this build wrote."""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "sanitizer-suites")

loader = importlib.machinery.SourceFileLoader("sanitizer_suites", SCRIPT)
spec = importlib.util.spec_from_loader("sanitizer_suites", loader)
sanitizer_suites = importlib.util.module_from_spec(spec)
loader.exec_module(sanitizer_suites)


class ScratchBuild(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="sanitizer-suites-")
        os.makedirs(os.path.join(self.build, "sanitizers"))

    def tearDown(self):
        shutil.rmtree(self.build)

    def write(self, rows):
        with open(os.path.join(self.build, "sanitizers", "suites.tsv"), "w") as f:
            for row in rows:
                f.write("\t".join(row) + "\n")

    def run_script(self, *args):
        return subprocess.run([sys.executable, SCRIPT, self.build, *args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class ChoiceTests(ScratchBuild):
    ROWS = [
        ("runtime_tests", "runtime_tests", "runtime,tsan", ROOT + "/tests/runtime"),
        ("processor_tests", "processor_tests", "plugin,tsan,asan", ROOT + "/tests/plugin"),
        ("validator_battery", "validator_battery", "battery,asan", ROOT + "/tests/host"),
        ("dsp_tests", "dsp_tests", "patch,dsp,nosan", ROOT + "/tests/dsp"),
        ("page_tests", "", "editor,page,nosan", ROOT + "/tests/editor"),
        ("dsp_benchmark.smoke", "", "bench,nosan", ROOT + "/tests/dsp"),
    ]

    def test_each_label_builds_the_programs_that_carry_it(self):
        self.write(self.ROWS)
        cases = [
            ("tsan", ["runtime_tests", "processor_tests"]),
            ("asan", ["processor_tests", "validator_battery"]),
        ]
        for label, programs in cases:
            with self.subTest(label=label):
                result = self.run_script(label)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.split(), programs)
        self.assertEqual(self.run_script().returncode, 0)

    def test_a_suite_without_a_sanitizer_label_stops_every_run(self):
        cases = [
            ("new_tests", "new_tests", "patch"),
            ("new_tests", "new_tests", ""),
            ("new_tests", "", "editor,display"),
            ("new_tests", "new_tests", "tsanitizer,nosanity"),  # labels that only look alike
        ]
        for row in cases:
            self.write(self.ROWS + [row + (ROOT + "/tests/new",)])
            for label in ("tsan", "asan", None):
                with self.subTest(row=row, label=label):
                    result = self.run_script(*([label] if label else []))
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertEqual(result.stdout, "")
                    self.assertIn("new_tests (defined in tests/new/) carries no sanitizer label", result.stderr)

    def test_the_labels_of_tests_added_by_hand_come_from_ctest(self):
        with open(os.path.join(self.build, "CTestTestfile.cmake"), "w") as f:
            f.write('add_test(page_tests "node" "page.test.mjs")\n'
                    'set_tests_properties(page_tests PROPERTIES LABELS "editor;page;nosan")\n'
                    'add_test(display_tests "xvfb-run" "display_tests")\n'
                    'set_tests_properties(display_tests PROPERTIES LABELS "editor;display;tsan")\n'
                    'add_test(new_check "python3" "check.py")\n'
                    'set_tests_properties(new_check PROPERTIES LABELS "layers")\n')
        hand = [("page_tests", "", "?", ROOT + "/tests/editor"), ("display_tests", "display_tests", "?", ROOT + "/tests/editor")]
        self.write(self.ROWS + hand)
        result = self.run_script("tsan")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(), ["runtime_tests", "processor_tests", "display_tests"])
        self.write(self.ROWS + hand + [("new_check", "", "?", ROOT + "/tests/layers")])
        result = self.run_script("asan")
        self.assertEqual(result.returncode, 1)
        self.assertIn("new_check (defined in tests/layers/) carries no sanitizer label", result.stderr)

    def test_a_labelled_suite_without_a_program_cannot_be_built(self):
        self.write(self.ROWS + [("display_tests", "", "editor,tsan", ROOT + "/tests/editor")])
        result = self.run_script("tsan")
        self.assertEqual(result.returncode, 1)
        self.assertIn("display_tests (defined in tests/editor/) is labelled tsan but has no program", result.stderr)
        self.assertEqual(self.run_script("asan").returncode, 0)

    def test_wrong_invocations(self):
        self.write(self.ROWS)
        self.assertEqual(self.run_script("thread").returncode, 2)
        self.assertEqual(self.run_script("nosan").returncode, 2)
        self.assertEqual(subprocess.run([sys.executable, SCRIPT], stderr=subprocess.PIPE).returncode, 2)
        shutil.rmtree(os.path.join(self.build, "sanitizers"))
        result = self.run_script("tsan")
        self.assertEqual(result.returncode, 2)
        self.assertIn("configure", result.stderr)


class BuildTableTests(unittest.TestCase):
    """The table this build wrote (the build tree CTest names in
    VANTIDE_BUILD_DIR): it holds every kind of suite with its labels, and a
    suite planted without a label is reported."""

    def setUp(self):
        self.build = os.environ.get("VANTIDE_BUILD_DIR")
        if not self.build:
            self.skipTest("VANTIDE_BUILD_DIR names no build tree")
        self.suites = sanitizer_suites.read_suites(self.build)

    def test_the_table_holds_every_kind_of_suite(self):
        by_name = {name: (program, labels) for name, program, labels, _ in self.suites}
        cases = [
            # (suite, its program, labels it carries): a test program, a
            # program under both sanitizers, a test added by hand, a
            # benchmark's smoke test
            ("runtime_engine_tests", "runtime_engine_tests", {"runtime", "tsan"}),
            ("processor_tests", "processor_tests", {"plugin", "tsan", "asan"}),
            ("layer_check", "", {"layers", "nosan"}),
            ("sanitizer_labels", "", {"sanitizers", "nosan"}),
        ]
        for name, program, labels in cases:
            with self.subTest(suite=name):
                self.assertIn(name, by_name)
                self.assertEqual(by_name[name][0], program)
                self.assertTrue(labels <= set(by_name[name][1]), by_name[name])
        smoke = [name for name in by_name if name.endswith(".smoke")]
        if smoke:
            self.assertIn("nosan", by_name[smoke[0]][1])

    def test_a_suite_planted_without_a_label_is_reported(self):
        self.assertEqual(sanitizer_suites.choose(self.suites, "tsan")[1], [])
        planted = self.suites + [("planted_tests", "planted_tests", ["patch"], ROOT + "/tests/patch")]
        programs, faults = sanitizer_suites.choose(planted, "tsan", ROOT)
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("planted_tests (defined in tests/patch/) carries no sanitizer label", faults[0])


if __name__ == "__main__":
    unittest.main()
