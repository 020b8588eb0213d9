"""Tests of scripts/check-layers on small scratch trees, on a copy of the
repository's own sources with an upward include planted in it, and on the
build's own targets with an upward tie planted among them."""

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

# A tree in which every folder uses only what it may: each layer's usual
# kinds of include (by path from the root, beside the file, through an
# include directory, a configured header's template, system headers), from
# the runtime at the bottom to the tests on top.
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
    "tools/gen/main.cpp": '#include "matrix.h"\n#include "patch/dsp/Filter.h"\n',
    "UI/index.html": "<html></html>\n",
    "embedded/include/membuf.h": "#pragma once\n#include <streambuf>\n",
    "embedded/resgen/resgen.cpp": '#include "membuf.h"\n',
    "adapter/Adapter.h": '#pragma once\n#include "runtime/DSPR.h"\n',
    "editor/generic/Generic.cpp": '#include "adapter/Adapter.h"\n',
    "editor/Editor.h": '#pragma once\n#include "embedded/include/membuf.h"\n#include <Zorv/Log.h>\n',
    "plugin/include/Processor.h": '#pragma once\n#include "adapter/Adapter.h"\n#include "Editor.h"\n',
    "plugin/src/Processor.cpp": '#include "patch/dsp/Filter.h"\n#include "membuf.h"\n#include "Processor.h"\n',
    "host/Render.h": "#pragma once\n#include <juce_core/juce_core.h>\n",
    "host/main.cpp": '#include "Render.h"\n',
    "tests/host/render_tests.cpp": '#include "host/Render.h"\n#include "Processor.h"\n#include "matrix.h"\n',
    "scripts/run": "#!/bin/sh\n",
    "docs/notes.md": "# Notes\n",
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
        checker.check_folders()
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
            ("patch/dsp/Filter.cpp", '#include "embedded/include/membuf.h"\n', "embedded/include/membuf.h, above patch/"),
            ("patch/dsp/Filter.cpp", '#include "membuf.h"\n', "embedded/include/membuf.h, above patch/"),
            ("patch/dsp/Filter.h", "#include <membuf.h>\n", "embedded/include/membuf.h, above patch/"),
            ("patch/dsp/Filter.cpp", '  #  include "../../editor/Editor.h"\n', "editor/Editor.h, above patch/"),
            ("orvik/cpp/src/matrix.cpp", '#include "runtime/DSPR.h"\n', "runtime/DSPR.h, above orvik/"),
            ("services/src/Log.cpp", '#include "patch/dsp/Filter.h"\n', "patch/dsp/Filter.h, above services/"),
            ("runtime/foundation/Types.h", '#include "Zorv/Log.h"\n', "services/include/Zorv/Log.h, above runtime/"),
            ("runtime/engine/Engine.cpp", '#include "runtime/clients/Client.h"\n', "runtime/clients/Client.h, above runtime/engine/"),
            ("runtime/patcher/Patcher.h", '#include "runtime/state/State.h"\n', "runtime/state/State.h, above runtime/patcher/"),
            ("runtime/foundation/Types.h", '#include "runtime/DSPR.h"\n', "runtime/DSPR.h, above runtime/foundation/"),
            ("patch/dsp/Filter.cpp", '#include "Generated.h"\n', '"Generated.h", which is found nowhere patch/ may look'),
            ("patch/dsp/Filter.cpp", '#include "BinaryData.h"\n', '"BinaryData.h" from embedded/(generated)/BinaryData.h, above patch/'),
            # the folders above the patch, each reaching one it may not use
            ("adapter/Adapter.h", '#include "plugin/include/Processor.h"\n', "plugin/include/Processor.h, above adapter/"),
            ("adapter/Adapter.h", '#include "Processor.h"\n', "plugin/include/Processor.h, above adapter/"),
            ("adapter/Adapter.h", '#include "editor/Editor.h"\n', "editor/Editor.h, above adapter/"),
            ("adapter/Adapter.h", '#include "patch/dsp/Filter.h"\n', "patch/dsp/Filter.h, above adapter/"),
            ("editor/Editor.h", '#include "host/Render.h"\n', "host/Render.h, above editor/"),
            ("editor/generic/Generic.cpp", "#include <Render.h>\n", "host/Render.h, above editor/"),
            ("editor/generic/Generic.cpp", '#include "plugin/include/Processor.h"\n', "above editor/"),
            ("embedded/include/membuf.h", '#include "adapter/Adapter.h"\n', "adapter/Adapter.h, above embedded/"),
            ("tools/gen/main.cpp", '#include "membuf.h"\n', "embedded/include/membuf.h, above tools/"),
            ("plugin/src/Processor.cpp", '#include "host/Render.h"\n', "host/Render.h, above plugin/"),
            ("host/main.cpp", '#include "tests/host/render_tests.cpp"\n', "above host/"),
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
               '// #include "embedded/include/membuf.h"\n'
               '/* an old way:\n#include "embedded/include/membuf.h"\n*/\n'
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


class FolderTests(ScratchTree):
    def test_a_new_folder_with_code_must_take_its_place(self):
        cases = [
            # (files of a new top-level folder, whether it needs a place)
            ({"widgets/Widget.cpp": '#include "runtime/DSPR.h"\n'}, True),
            ({"widgets/deep/down/Widget.h": "#pragma once\n"}, True),
            ({"widgets/CMakeLists.txt": "add_library(widgets STATIC)\n"}, True),
            ({"widgets/Widgets.cmake": "function(widget)\nendfunction()\n"}, True),
            ({"widgets/README.md": "# Widgets\n", "widgets/logo.png": ""}, False),
            ({".hidden/Widget.cpp": ""}, False),
            ({"widgets/node_modules/lib/addon.cpp": ""}, False),
            ({"widgets/CMakeCache.txt": "", "widgets/gen/Made.h": ""}, False),  # a build tree
        ]
        for files, placed in cases:
            with self.subTest(files=sorted(files)):
                shutil.rmtree(self.source)
                write_tree(self.source, CLEAN)
                write_tree(self.source, files)
                faults = self.faults()
                if placed:
                    self.assertEqual(len(faults), 1, faults)
                    self.assertTrue(faults[0].startswith("widgets/: holds code (widgets/"), faults[0])
                else:
                    self.assertEqual(faults, [])

    def test_a_placed_folder_is_checked_like_the_others(self):
        write_tree(self.source, {"resources/Note.h": '#include "plugin/include/Processor.h"\n'})
        faults = self.faults()
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("resources/Note.h:1: includes", faults[0])

    def test_each_folder_may_use_only_folders_placed_below_it(self):
        order = [folder for folder, _ in check_layers.LAYERS]
        for folder, uses in check_layers.LAYERS:
            for used in uses:
                with self.subTest(folder=folder, uses=used):
                    self.assertIn(used, order)
                    self.assertLess(order.index(used), order.index(folder))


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
            ("vantide_resgen", "SOURCE_DIR", s + "/embedded/resgen"),
            ("vantide_resources", "SOURCE_DIR", s + "/embedded"),
            ("vantide_resources", "INTERFACE_INCLUDE_DIRECTORIES", s + "/embedded/include;" + self.build + "/embedded/table"),
            ("vantide_resources", "MANUALLY_ADDED_DEPENDENCIES", "vantide_page_assets;vantide_hrtf_sets"),
            ("vantide_page_assets", "SOURCE_DIR", s + "/UI"),
            ("vantide_page_assets", "MANUALLY_ADDED_DEPENDENCIES", "vantide_pagepics"),
            ("vantide_pagepics", "SOURCE_DIR", s + "/tools/pagepics"),
            ("vantide_hrtf_sets", "SOURCE_DIR", s + "/tools/hrtfgen"),
            ("vantide_hrtf_sets", "LINK_LIBRARIES", "orvik"),
            ("dspr_host_adapter", "SOURCE_DIR", s + "/adapter"),
            ("dspr_host_adapter", "LINK_LIBRARIES", "dspr_runtime;vantide_juce"),
            ("dspr_generic_editor", "SOURCE_DIR", s + "/editor/generic"),
            ("dspr_generic_editor", "LINK_LIBRARIES", "dspr_host_adapter"),
            ("vantide_editor", "SOURCE_DIR", s + "/editor"),
            ("vantide_editor", "LINK_LIBRARIES", "vantide_resources;zorv_services;dspr_runtime"),
            ("vantide_plugin", "SOURCE_DIR", s + "/plugin"),
            ("vantide_plugin", "SOURCES", s + "/editor/Editor.h"),
            ("vantide_plugin", "LINK_LIBRARIES", "dspr_patch;dspr_host_adapter;vantide_editor;dspr_generic_editor"),
            ("Vantide_VST3", "SOURCE_DIR", s + "/plugin"),
            ("Vantide_VST3", "INCLUDE_DIRECTORIES", self.build + "/plugin/Vantide_artefacts/JuceLibraryCode"),
            ("vantide-render", "SOURCE_DIR", s + "/host"),
            ("vantide-render", "MANUALLY_ADDED_DEPENDENCIES", "Vantide_VST3"),
            ("host_tests", "SOURCE_DIR", s + "/tests/host"),
            ("host_tests", "LINK_LIBRARIES", "vantide-render;vantide_plugin;GTest::gtest"),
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
            # the folders above the patch
            (("dspr_host_adapter", "LINK_LIBRARIES", "vantide_plugin"), "target dspr_host_adapter (adapter/): link_libraries names vantide_plugin, defined in plugin/"),
            (("dspr_host_adapter", "INTERFACE_LINK_LIBRARIES", "$<LINK_ONLY:dspr_generic_editor>"), "names dspr_generic_editor, defined in editor/generic/"),
            (("dspr_host_adapter", "INCLUDE_DIRECTORIES", s + "/plugin/include"), "lies in plugin/"),
            (("dspr_generic_editor", "MANUALLY_ADDED_DEPENDENCIES", "vantide-render"), "target dspr_generic_editor (editor/generic/): manually_added_dependencies names vantide-render, defined in host/"),
            (("vantide_editor", "LINK_LIBRARIES", "vantide_plugin"), "names vantide_plugin, defined in plugin/"),
            (("vantide_editor", "SOURCES", "../host/Render.h"), "sources ../host/Render.h lies in host/"),
            (("vantide_resources", "LINK_LIBRARIES", "dspr_host_adapter"), "names dspr_host_adapter, defined in adapter/"),
            (("vantide_pagepics", "LINK_LIBRARIES", "vantide_resources"), "names vantide_resources, defined in embedded/"),
            (("vantide_plugin", "MANUALLY_ADDED_DEPENDENCIES", "vantide-render"), "names vantide-render, defined in host/"),
            (("vantide-render", "LINK_LIBRARIES", "host_tests"), "names host_tests, defined in tests/host/"),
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
            ("patch/frame/SubpatcherFrame.h", '#include "adapter/JuceAudioProcessor.h"\n', "above patch/"),
            ("runtime/foundation/Lists.h", '#include "runtime/DSPR.h"\n', "above runtime/foundation/"),
            ("orvik/cpp/src/matrix.cpp", '#include "patch/frame/SubpatcherFrame.h"\n', "above orvik/"),
            # the adapter reaching the product's processor, the editors the host tool
            ("adapter/JuceAudioProcessor.h", '#include "plugin/include/CustomAudioProcessor.h"\n', "above adapter/"),
            ("adapter/FixedBlockFifo.cpp", '#include "CustomAudioProcessor.h"\n', "above adapter/"),
            ("editor/src/CustomAudioEditor.cpp", '#include "host/render/Render.h"\n', "above editor/"),
            ("editor/generic/DSPR_JuceAudioProcessorEditor.cpp", '#include "host/render/PluginHost.h"\n', "above editor/"),
            ("plugin/src/CustomAudioProcessor.cpp", '#include "host/render/Render.h"\n', "above plugin/"),
            ("embedded/src/BinaryDataLookup.cpp", '#include "PageProtocol.h"\n', "above embedded/"),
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


class BuildTargetTests(unittest.TestCase):
    """The check on this build's own targets (the build tree CTest names in
    VANTIDE_BUILD_DIR): they pass as configured, and an upward tie planted
    among them fails."""

    def setUp(self):
        self.build = os.environ.get("VANTIDE_BUILD_DIR")
        if not self.build:
            self.skipTest("VANTIDE_BUILD_DIR names no build tree")
        with open(os.path.join(self.build, "layers", "targets.tsv")) as f:
            self.rows = f.read()
        self.dir = tempfile.mkdtemp(prefix="check-layers-targets-")
        self.tree = check_layers.Tree(ROOT, self.build)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def faults(self, planted=""):
        table = os.path.join(self.dir, "targets.tsv")
        with open(table, "w") as f:
            f.write(self.rows + planted)
        checker = check_layers.Checker(self.tree)
        checker.check_targets(table)
        return checker.faults

    def test_the_targets_pass_and_a_planted_upward_tie_fails(self):
        self.assertEqual(self.faults(), [])
        plants = [
            # (target, property, item, what the fault names)
            ("dspr_host_adapter", "LINK_LIBRARIES", "vantide_processor", "names vantide_processor, defined in plugin/"),
            ("dspr_host_adapter", "INTERFACE_INCLUDE_DIRECTORIES", ROOT + "/plugin/include", "lies in plugin/"),
            ("dspr_generic_editor", "MANUALLY_ADDED_DEPENDENCIES", "vantide-render", "names vantide-render, defined in host/"),
            ("vantide_editor", "LINK_LIBRARIES", "$<LINK_ONLY:vantide_host>", "names vantide_host, defined in host/"),
            ("vantide_resources", "LINK_LIBRARIES", "vantide_editor", "names vantide_editor, defined in editor/"),
        ]
        for target, prop, item, named in plants:
            with self.subTest(target=target, item=item):
                faults = self.faults("%s\t%s\t%s\n" % (target, prop, item))
                self.assertEqual(len(faults), 1, faults)
                self.assertIn("target %s (" % target, faults[0])
                self.assertIn(named, faults[0])


if __name__ == "__main__":
    unittest.main()
