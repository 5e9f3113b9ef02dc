#include "editor/Look.h"

#include "BinaryData.h"

namespace quorel
{
    namespace
    {
        // The text width inside a tip window of a given width: 10 units of inset on each side of
        // the text and the 4-unit shadow. Measuring and drawing both take it from the window's
        // whole-pixel width, so a line that fits when the tip is measured also fits when it is drawn
        // (220 units exactly wherever 244 units come to a whole number of pixels).
        float tooltipTextWidth (int tipWidth, float s)
        {
            return ((float) tipWidth - 4.0f * s) - 20.0f * s;
        }

        // The one typeface of the process, made from the embedded font file on first use. A
        // function-local static gives thread-safe one-time construction; the reference is
        // released with the module's static objects when it is unloaded.
        const juce::Typeface::Ptr& uiTypeface()
        {
            static const juce::Typeface::Ptr typeface =
                juce::Typeface::createSystemTypefaceFor (BinaryData::FredokaSemiBold_ttf,
                                                         (size_t) BinaryData::FredokaSemiBold_ttfSize);
            return typeface;
        }
    }

    juce::Font uiFont (float height)
    {
        const auto& typeface = uiTypeface();

        // The embedded data is fixed and always loads; should the platform refuse it, JUCE's
        // default font at the same height keeps the text readable. JUCE 8 builds fonts from
        // options (JUCE_MAJOR_VERSION comes with juce_core, through Look.h).
       #if JUCE_MAJOR_VERSION >= 8
        if (typeface == nullptr)
            return juce::Font (juce::FontOptions (height));

        return juce::Font (juce::FontOptions (typeface).withHeight (height));
       #else
        if (typeface == nullptr)
            return juce::Font (height);

        return juce::Font (typeface).withHeight (height);
       #endif
    }

    //==============================================================================
    Look::Look()
    {
        setColour (juce::TooltipWindow::backgroundColourId, ink);
        setColour (juce::TooltipWindow::textColourId, paper);
    }

    Look::~Look() = default;

    juce::TextLayout Look::layoutTooltip (const juce::String& text, float scale, float maxWidth)
    {
        const auto title = text.upToFirstOccurrenceOf ("\n", false, false);
        const auto body  = text.fromFirstOccurrenceOf ("\n", false, false);

        juce::AttributedString styled;
        styled.append (title, uiFont (14.0f * scale), orange);

        if (body.isNotEmpty())
        {
            auto bodyFont = uiFont (13.0f * scale);
            bodyFont.setExtraKerningFactor (0.01f);
            styled.append ("\n" + body, bodyFont, paper); // the newline belongs to the body's run
        }

        styled.setLineSpacing (2.0f * scale);

        juce::TextLayout layout;
        layout.createLayout (styled, maxWidth, 1.0e7f);
        return layout;
    }

    juce::Rectangle<int> Look::getTooltipBounds (const juce::String& tipText,
                                                 juce::Point<int> screenPos,
                                                 juce::Rectangle<int> parentArea)
    {
        const float s = scale;

        // 10 units of inset around 220 units of text, plus the 4-unit shadow: 244 units wide
        // whatever the text, so short and long tips line up. The text is measured at the width
        // the window will have, which a parent narrower than the tip reduces.
        const int w = juce::roundToInt ((20.0f * s + 220.0f * s) + 4.0f * s);
        const auto layout = layoutTooltip (tipText, s, tooltipTextWidth (juce::jmin (w, parentArea.getWidth()), s));
        const int h = juce::roundToInt ((20.0f * s + layout.getHeight()) + 4.0f * s);

        const int x = screenPos.x - w / 2;
        const int y = screenPos.y - juce::roundToInt (14.0f * s) - h;

        return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
    }

    void Look::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
    {
        const float s = scale;
        const juce::Rectangle<float> box (0.0f, 0.0f, (float) width - 4.0f * s, (float) height - 4.0f * s);

        g.setColour (orange);
        g.fillRect (box.translated (4.0f * s, 4.0f * s));

        g.setColour (ink);
        g.fillRect (box);

        const auto layout = layoutTooltip (text, s, tooltipTextWidth (width, s));
        layout.draw (g, { 10.0f * s, 10.0f * s,
                          juce::jmax (box.getWidth()  - 20.0f * s, 0.0f),
                          juce::jmax (box.getHeight() - 20.0f * s, 0.0f) });
    }
}
