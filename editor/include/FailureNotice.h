// What the editor shows in place of a page that cannot show (no helper, a
// helper that stopped): one sentence that says why, centred, in the notice's
// colour on the editor's background. Hidden until a failure is shown.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vantide {
class FailureNotice : public juce::Label {
public:
    FailureNotice();

    /** Hides `page` and shows `sentence` where it was: without a browser the
        page's window would leave a blank area. */
    void showInPlaceOf(juce::Component& page, const juce::String& sentence);
};
} // namespace Vantide
