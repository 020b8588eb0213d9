// The editor in a program that has no working web-view helper beside it, as
// a bundle copied without its helper would be: in place of the page the
// editor shows one sentence that says where it looked for the helper and
// why the page cannot show. The program sits in a folder of its own, where
// each case puts what it needs at the helper's place. Runs under xvfb-run.
#include "support/EditorTestSupport.h"

#include "support/DisplaySupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>

using displaytest::pumpUntil;
using editortest::TestProcessor;

namespace {
/** Where the editor of this program looks for its helper: beside the program. */
juce::File helperPlace() { return juce::File("/proc/self/exe").getLinkedTarget().getSiblingFile("vantide-webview-helper"); }

struct Case {
    const char* name;
    const char* content; // nullptr: nothing at the helper's place
    mode_t mode;
    const char* expectedEnd; // the sentence after the helper's path
};

const Case cases[] = {
    {"missing", nullptr, 0, "\" is missing."},
    {"not executable", "#!/bin/sh\nexit 0\n", 0644, "\" could not be started (Permission denied)."},
    {"not a program", "this is no program\n", 0755, "\" could not be started (Exec format error)."},
    {"ends at once", "#!/bin/sh\nexit 3\n", 0755, "\" ended with status 3."},
};

class MissingHelperTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        XSetErrorHandler(displaytest::ignoreXError);
        helperPlace().deleteFile();
        if (GetParam().content != nullptr) {
            ASSERT_TRUE(helperPlace().replaceWithData(GetParam().content, std::strlen(GetParam().content)));
            ASSERT_EQ(chmod(helperPlace().getFullPathName().toRawUTF8(), GetParam().mode), 0);
        }
    }

    void TearDown() override
    {
        editor.reset();
        helperPlace().deleteFile();
    }

    TestProcessor processor;
    std::unique_ptr<CustomAudioEditor> editor;
};

TEST_P(MissingHelperTest, TheEditorSaysWhereTheHelperWasLookedForAndWhyThePageCannotShow)
{
    editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
    editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    editor->setTopLeftPosition(20, 20);
    editor->setVisible(true);

    auto& notice = editor->getFailureNotice();
    ASSERT_TRUE(pumpUntil([&] { return notice.isVisible(); }));
    EXPECT_EQ(notice.getText(),
        "The editor cannot show its page because its helper program \"" + helperPlace().getFullPathName() + GetParam().expectedEnd);
    EXPECT_FALSE(editor->getWebView().isVisible());
    // The sentence is on the screen, inside the editor's window.
    EXPECT_TRUE(editor->getLocalBounds().contains(notice.getBounds()));
    EXPECT_TRUE(pumpUntil([&] { return displaytest::showsOnScreen(notice); }));
    if (juce::String(GetParam().name) == "missing") {
        EXPECT_TRUE(displaytest::saveScreenshot(*editor, "editor-without-helper-xvfb.png"));
    }

    // Nothing started for the page is left running or uncollected by the
    // time the editor says so (a copy of this program that could not start
    // the helper, or the helper), and the editor still takes the page's work
    // without a page.
    const auto started = displaytest::childrenRunning({helperPlace().getFileName(), displaytest::thisProgram()});
    EXPECT_TRUE(started.empty()) << displaytest::describe(started);
    editor->getTicker().tick();
    editor->setSize(600, 154);
    EXPECT_EQ(processor.editorBounds, juce::Rectangle<int>(0, 0, 600, 154));
    EXPECT_TRUE(editor->getLocalBounds().contains(notice.getBounds()));
}

std::string caseName(const ::testing::TestParamInfo<Case>& test)
{
    return juce::String(test.param.name).replaceCharacter(' ', '_').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Helper, MissingHelperTest, ::testing::ValuesIn(cases), caseName);
} // namespace
