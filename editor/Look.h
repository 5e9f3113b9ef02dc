#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorel
{
    // The editor is drawn on a canvas 640 units wide; every length is design units x scale,
    // with scale = window width in pixels / 640.
    inline constexpr float designWidth = 640.0f;

    // The palette every painter of the editor uses. Derived shades (a darker paper under the
    // mouse, ink at a lower alpha) are made where they are needed.
    inline const juce::Colour paper  { 0xFFF2EDE4 };
    inline const juce::Colour orange { 0xFFFF6A2B };
    inline const juce::Colour ink    { 0xFF0A6B70 };

    /** The interface font (the embedded Fredoka SemiBold) at a height in pixels. Each call returns
        a new font value sharing one typeface, which is made from the embedded data on the first
        call (thread-safe). Callers set extra kerning on their own copy. */
    juce::Font uiFont (float height);

    /** The editor's look-and-feel: JUCE's V4 look with styled tooltips. A tip is an ink box with
        a hard orange shadow, 244 units wide with 220 units of text width (the window's width in
        whole pixels less 24 units, for measuring and drawing alike), centred 14 units above the
        mouse; its first line is an orange title, the rest paper-coloured body text. */
    class Look : public juce::LookAndFeel_V4
    {
    public:
        Look();
        ~Look() override;

        juce::Rectangle<int> getTooltipBounds (const juce::String& tipText,
                                               juce::Point<int> screenPos,
                                               juce::Rectangle<int> parentArea) override;

        void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

        /** A tip's styled text: the title (up to the first newline) in orange at 14 units, the
            body in paper at 13 units, wrapped at maxWidth pixels. */
        static juce::TextLayout layoutTooltip (const juce::String& text, float scale, float maxWidth);

        float scale = 1.0f; // window width / 640, written by the editor on every resize

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Look)
    };
}
