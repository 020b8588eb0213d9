/*
 * A label that takes the place of a page that failed and shows a sentence in its stead.
 */
#include "FailureNotice.h"

#include "EditorColours.h"

namespace Vantide {
FailureNotice::FailureNotice()
{
    setJustificationType(juce::Justification::centred);
    setColour(juce::Label::textColourId, juce::Colour(EditorColours::noticeText.argb()));
    // At 1.0 the letters are not squeezed sideways to fit.
    setMinimumHorizontalScale(1.0f);
}

void FailureNotice::showInPlaceOf(juce::Component& page, const juce::String& sentence)
{
    page.setVisible(false);
    setText(sentence, juce::dontSendNotification);
    setVisible(true);
}
} // namespace Vantide
