"""Tests of scripts/check-layers on small scratch trees and on a copy of the
repository's own sources with an upward include planted in it."""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-layers")

loader = importlib.machinery.SourceFileLoader("check_layers", SCRIPT)
spec = importlib.util.spec_from_loader("check_layers", loader)
check_layers = importlib.util.module_from_spec(spec)
loader.exec_module(check_layers)

# A tree in which every layer uses only what it may: each lower layer's
# usual kinds of include (by path from the root, beside the file, through an
# include directory, a configured header's template, system headers), and
# upper folders that use the lower ones.
CLEAN = {
    "runtime/foundation/Types.h": "#pragma once\n#include <cstdint>\n",
    "runtime/patcher/Patcher.h": '#pragma once\n#include "runtime/foundation/Types.h"\n',
    "runtime/state/State.h": '#pragma once\n#include "runtime/patcher/Patcher.h"\n',
    "runtime/engine/Engine.cpp": '#include "runtime/state/State.h"\n#include "runtime/foundation/Types.h"\n',
    "runtime/engine/Engine.h": '#pragma once\n#include "runtime/state/State.h"\n',
    "runtime/clients/Client.h": '#pragma once\n#include "runtime/engine/Engine.h"\n',
    "runtime/external/Loader.h": '#pragma once\n#include "runtime/clients/Client.h"\n#include <dlfcn.h>\n',
    "runtime/DSPR.h": '#pragma once\n#include "runtime/external/Loader.h"\n',
    "orvik/cpp/include/matrix.h": "#pragma once\n#include <vector>\n",
    "orvik/cpp/src/matrix.cpp": '#include "matrix.h"\n#include <kiss_fftr.h>\n',
    "services/include/Zorv/Log.h": "#pragma once\n",
    "services/src/Config.h.in": "#define HOST \"@HOST@\"\n",
    "services/src/Log.cpp": '#include "Zorv/Log.h"\n#include "Config.h"\n',
    "patch/dsp/Filter.h": '#pragma once\n#include "runtime/DSPR.h"\n',
    "patch/dsp/Filter.cpp": '#include "patch/dsp/Filter.h"\n#include "Filter.h"\n#include "matrix.h"\n#include <Zorv/Log.h>\n',
    "patch/binaural/Joint.cpp": '#include "patch/dsp/Filter.h"\n',
    "plugin/include/membuf.h": "#pragma once\n",
    "plugin/src/Processor.cpp": '#include "patch/dsp/Filter.h"\n#include "membuf.h"\n',
    "editor/Editor.h": '#pragma once\n#include "plugin/include/membuf.h"\n',
}


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def append(root, rel, text):
    with open(os.path.join(root, rel), "a") as f:
        f.write(text)


class ScratchTree(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="check-layers-")
        self.source = os.path.join(self.dir, "src")
        write_tree(self.source, CLEAN)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def faults(self, build=None, allowances=(), table=None):
        checker = check_layers.Checker(check_layers.Tree(self.source, build), allowances)
        checker.check_includes()
        if table:
            checker.check_targets(table)
        return checker.faults


class IncludeTests(ScratchTree):
    def test_a_tree_whose_layers_look_only_down_passes(self):
        self.assertEqual(self.faults(), [])

    def test_each_upward_include_is_a_fault_at_its_line(self):
        cases = [
            # (file, planted text, what the fault names)
            ("patch/dsp/Filter.cpp", '#include "plugin/include/membuf.h"\n', "plugin/include/membuf.h, above patch/"),
            ("patch/dsp/Filter.cpp", '#include "membuf.h"\n', "plugin/include/membuf.h, above patch/"),
            ("patch/dsp/Filter.h", "#include <membuf.h>\n", "plugin/include/membuf.h, above patch/"),
            ("patch/dsp/Filter.cpp", '  #  include "../../editor/Editor.h"\n', "editor/Editor.h, above patch/"),
            ("orvik/cpp/src/matrix.cpp", '#include "runtime/DSPR.h"\n', "runtime/DSPR.h, above orvik/"),
            ("services/src/Log.cpp", '#include "patch/dsp/Filter.h"\n', "patch/dsp/Filter.h, above services/"),
            ("runtime/foundation/Types.h", '#include "Zorv/Log.h"\n', "services/include/Zorv/Log.h, above runtime/"),
            ("runtime/engine/Engine.cpp", '#include "runtime/clients/Client.h"\n', "runtime/clients/Client.h, above runtime/engine/"),
            ("runtime/patcher/Patcher.h", '#include "runtime/state/State.h"\n', "runtime/state/State.h, above runtime/patcher/"),
            ("runtime/foundation/Types.h", '#include "runtime/DSPR.h"\n', "runtime/DSPR.h, above runtime/foundation/"),
            ("patch/dsp/Filter.cpp", '#include "BinaryData.h"\n', '"BinaryData.h", which is found nowhere patch/ may look'),
        ]
        for rel, text, named in cases:
            with self.subTest(file=rel, include=text.strip()):
                write_tree(self.source, CLEAN)
                append(self.source, rel, text)
                line = CLEAN[rel].count("\n") + 1
                self.assertEqual(len(self.faults()), 1, self.faults())
                fault = self.faults()[0]
                self.assertTrue(fault.startswith("%s:%d: " % (rel, line)), fault)
                self.assertIn(named, fault)

    def test_includes_in_comments_and_strings_are_not_read(self):
        append(self.source, "patch/dsp/Filter.cpp",
               '// #include "plugin/include/membuf.h"\n'
               '/* an old way:\n#include "plugin/include/membuf.h"\n*/\n'
               'const char* text = "#include \\"membuf.h\\""; // "/*"\n'
               '#include "matrix.h"\n')
        self.assertEqual(self.faults(), [])

    def test_generated_headers_count_for_the_folder_whose_build_made_them(self):
        build = os.path.join(self.dir, "build")
        write_tree(build, {
            "plugin/juce_binarydata/JuceLibraryCode/BinaryData.h": "#pragma once\n",
            "services/generated/Statistics.h": "#pragma once\n",
            "CMakeCache.txt": "",
        })
        append(self.source, "services/src/Log.cpp", '#include "Statistics.h"\n')
        self.assertEqual(self.faults(build), [])
        append(self.source, "patch/dsp/Filter.cpp", '#include "BinaryData.h"\n')
        faults = self.faults(build)
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("from plugin/juce_binarydata/JuceLibraryCode/BinaryData.h, above patch/", faults[0])

    def test_a_build_tree_inside_the_source_tree_is_not_taken_for_sources(self):
        write_tree(self.source, {"build/CMakeCache.txt": "", "build/patch/gen/Made.h": "#pragma once\n"})
        append(self.source, "patch/dsp/Filter.cpp", '#include "Made.h"\n')
        self.assertEqual(len(self.faults()), 1)
        self.assertEqual(self.faults(os.path.join(self.source, "build")), [])

    def test_an_allowance_covers_its_folder_only(self):
        append(self.source, "patch/binaural/Joint.cpp", '#include "membuf.h"\n')
        append(self.source, "patch/dsp/Filter.cpp", '#include "membuf.h"\n')
        faults = self.faults(allowances=["patch/binaural/"])
        self.assertEqual(len(faults), 1, faults)
        self.assertTrue(faults[0].startswith("patch/dsp/Filter.cpp:"), faults[0])


class TargetTests(ScratchTree):
    def setUp(self):
        super().setUp()
        self.build = os.path.join(self.dir, "build")
        write_tree(self.build, {"CMakeCache.txt": ""})
        s = self.source
        self.rows = [
            ("vantide_juce", "SOURCE_DIR", s),
            ("dspr_runtime", "SOURCE_DIR", s + "/runtime"),
            ("dspr_runtime", "SOURCES", "engine/Engine.cpp"),
            ("dspr_runtime", "INCLUDE_DIRECTORIES", s),
            ("dspr_runtime", "LINK_LIBRARIES", "Threads::Threads;dl"),
            ("orvik", "SOURCE_DIR", s + "/orvik"),
            ("orvik", "SOURCES", "cpp/src/matrix.cpp"),
            ("orvik", "INTERFACE_INCLUDE_DIRECTORIES", s + "/orvik/cpp/include"),
            ("orvik", "LINK_LIBRARIES", "kissfft::kissfft-float"),
            ("zorv_services", "SOURCE_DIR", s + "/services"),
            ("zorv_services", "INCLUDE_DIRECTORIES", self.build + "/services/generated"),
            ("zorv_services", "LINK_LIBRARIES", "vantide_juce"),
            ("dspr_patch", "SOURCE_DIR", s + "/patch"),
            ("dspr_patch", "SOURCES", "dsp/Filter.cpp"),
            ("dspr_patch", "LINK_LIBRARIES", "dspr_runtime;$<LINK_ONLY:orvik>;zorv_services"),
            ("vantide_plugin", "SOURCE_DIR", s + "/plugin"),
            ("vantide_plugin", "SOURCES", s + "/editor/Editor.h"),
            ("vantide_plugin", "LINK_LIBRARIES", "dspr_patch"),
        ]

    def table(self, extra=()):
        path = os.path.join(self.build, "layers", "targets.tsv")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            for row in self.rows + list(extra):
                f.write("\t".join(row) + "\n")
        return path

    def test_targets_that_link_only_down_pass(self):
        self.assertEqual(self.faults(self.build, table=self.table()), [])

    def test_each_upward_target_tie_is_a_fault(self):
        s = self.source
        cases = [
            # (row, what the fault names)
            (("dspr_patch", "LINK_LIBRARIES", "vantide_plugin"), "target dspr_patch (patch/): link_libraries names vantide_plugin, defined in plugin/"),
            (("dspr_patch", "LINK_LIBRARIES", "$<LINK_ONLY:vantide_plugin>"), "names vantide_plugin"),
            (("dspr_patch", "INTERFACE_LINK_LIBRARIES", "$<$<CONFIG:Debug>:vantide_plugin>"), "interface_link_libraries names vantide_plugin"),
            (("dspr_patch", "MANUALLY_ADDED_DEPENDENCIES", "vantide_plugin"), "manually_added_dependencies names vantide_plugin"),
            (("dspr_runtime", "LINK_LIBRARIES", "dspr_patch"), "target dspr_runtime (runtime/): link_libraries names dspr_patch, defined in patch/"),
            (("orvik", "INTERFACE_LINK_LIBRARIES", "zorv_services"), "names zorv_services, defined in services/"),
            (("dspr_patch", "INCLUDE_DIRECTORIES", s + "/plugin/include"), "include_directories %s/plugin/include lies in plugin/" % s),
            (("dspr_patch", "INTERFACE_INCLUDE_DIRECTORIES", "$<BUILD_INTERFACE:%s/plugin/include>" % s), "lies in plugin/"),
            (("dspr_patch", "INCLUDE_DIRECTORIES", self.build + "/plugin/juce_binarydata"), "lies in plugin/"),
            (("dspr_patch", "SOURCES", s + "/plugin/include/membuf.h"), "sources %s/plugin/include/membuf.h lies in plugin/" % s),
            (("dspr_patch", "SOURCES", "../editor/Editor.h"), "sources ../editor/Editor.h lies in editor/"),
        ]
        for row, named in cases:
            with self.subTest(row=row):
                faults = self.faults(self.build, table=self.table([row]))
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(named, faults[0])


class RepositoryCopyTests(unittest.TestCase):
    """The check run as the suite runs it, on a copy of this repository's
    sources: it passes them as they are and fails on an upward include
    planted in them."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="check-layers-repo-")
        self.source = os.path.join(self.dir, "src")
        def ignore(folder, names):
            # Build trees (wherever they are), renders, version control and installed modules.
            return [n for n in names if n in (".git", "node_modules") or (folder == ROOT and n == "out")
                    or os.path.isfile(os.path.join(folder, n, "CMakeCache.txt"))]
        shutil.copytree(ROOT, self.source, ignore=ignore, symlinks=True)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_check(self):
        return subprocess.run([sys.executable, SCRIPT, "--source", self.source],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def test_the_sources_pass_and_a_planted_upward_include_fails(self):
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout)
        plants = [
            ("patch/dsp/BiquadSection.h", '#include "adapter/JuceAudioProcessor.h"\n', "above patch/"),
            ("runtime/foundation/Lists.h", '#include "runtime/DSPR.h"\n', "above runtime/foundation/"),
            ("orvik/cpp/src/matrix.cpp", '#include "patch/frame/SubpatcherFrame.h"\n', "above orvik/"),
        ]
        for rel, text, named in plants:
            with self.subTest(file=rel):
                path = os.path.join(self.source, rel)
                with open(path) as f:
                    original = f.read()
                try:
                    with open(path, "a") as f:
                        f.write(text)
                    result = self.run_check()
                    self.assertEqual(result.returncode, 1, result.stdout)
                    line = original.count("\n") + 1
                    self.assertIn("%s:%d: includes %s" % (rel, line, text.split(" ", 1)[1].strip()), result.stdout)
                    self.assertIn(named, result.stdout)
                finally:
                    with open(path, "w") as f:
                        f.write(original)


if __name__ == "__main__":
    unittest.main()
