#include "editor/QuorelEditor.h"

// The maker has no public site yet: the reserved example domain stands in for it.
const char* const QuorelEditor::About::siteAddress = "https://darvik.example";
const char* const QuorelEditor::About::linkText = "darvik.example";
const char* const QuorelEditor::About::copyright = "\xc2\xa9 2026 Darvik"; // U+00A9 copyright sign

namespace
{
    bool launchInBrowser (const juce::URL& url)
    {
        return url.launchInDefaultBrowser();
    }
}

bool (*QuorelEditor::About::openLink) (const juce::URL&) = launchInBrowser;

QuorelEditor::About::About() = default;
QuorelEditor::About::~About() = default;

float QuorelEditor::About::scale() const noexcept
{
    return owner != nullptr ? static_cast<float> (owner->getWidth()) / static_cast<float> (QuorelEditor::designWidth)
                            : 1.0f;
}

juce::Rectangle<float> QuorelEditor::About::getCardBounds() const
{
    const float s = scale();
    const float w = 300.0f * s;
    const float h = 170.0f * s;
    return { (static_cast<float> (getWidth()) - w) * 0.5f, (static_cast<float> (getHeight()) - h) * 0.5f, w, h };
}

juce::Rectangle<float> QuorelEditor::About::getLinkBounds() const
{
    const auto card = getCardBounds();
    return { card.getX(), card.getY() + 0.62f * card.getHeight(), card.getWidth(), juce::jmax (20.0f * scale(), 0.0f) };
}

void QuorelEditor::About::paint (juce::Graphics& g)
{
    const float s = scale();

    g.fillAll (quorel::ink.withAlpha (0.45f));

    // The card with its hard shadow, 5 units right and down, and an ink frame.
    auto card = getCardBounds();
    g.setColour (quorel::orange);
    g.fillRect (card.translated (5.0f * s, 5.0f * s));
    g.setColour (quorel::paper);
    g.fillRect (card);
    g.setColour (quorel::ink);
    g.drawRect (card, 3.0f * s);

    auto inner = card.reduced (12.0f * s);

    g.setFont (quorel::uiFont (28.0f * s));
    g.drawText (QuorelEditor::titleText, inner.removeFromTop (34.0f * s), juce::Justification::centred, true);

    g.setFont (quorel::uiFont (13.0f * s));
    g.drawText ("Version 0.7.1", inner.removeFromTop (18.0f * s), juce::Justification::centred, true);
    g.drawText (juce::String::fromUTF8 (copyright), inner.removeFromTop (30.0f * s), juce::Justification::centred, true);

    g.setColour (quorel::orange.darker (0.25f));
    g.drawText (linkText, getLinkBounds(), juce::Justification::centred, true);

    g.setColour (quorel::ink.withAlpha (0.6f));
    g.setFont (quorel::uiFont (10.0f * s));
    g.drawText ("Click to close", card.removeFromBottom (22.0f * s), juce::Justification::centred, true);
}

void QuorelEditor::About::mouseDown (const juce::MouseEvent& e)
{
    // The link opens the maker's site and leaves the panel open; a click anywhere else closes it.
    // A browser that cannot be started is not reported.
    if (getLinkBounds().contains (e.position))
        openLink (juce::URL (siteAddress));
    else
        setVisible (false);
}
