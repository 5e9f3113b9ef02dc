#pragma once

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/GrBar.h"
#include "editor/InkToggle.h"
#include "editor/Look.h"
#include "editor/ShapeKnob.h"

class QuorelProcessor;

/** The plug-in window. Everything is laid out on a design 640 units wide and scaled to the window
    width; the basic layout is 640 x 420 units, the advanced one 640 x 596 and adds the four
    compressor knobs and the gain-reduction meter. The "advanced" parameter picks the layout; a
    33 ms timer applies mode changes, feeds the meter and shows the MATCH gain in the OUTPUT knob.
    The window width is kept as "uiWidth" on the root of the processor's state tree. */
class QuorelEditor : public juce::AudioProcessorEditor,
                     public juce::Timer,
                     public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit QuorelEditor (QuorelProcessor& p);
    ~QuorelEditor() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Every 33 ms on the message thread: applies a pending mode change, feeds the meter (advanced
        mode only) and shows the MATCH gain, rounded to 0.1 dB, in the OUTPUT knob. */
    void timerCallback() override;

    /** Called on whichever thread changes "advanced": only raises advancedChanged. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** A design rectangle in pixels: each value times the scale (width / 640, float), each product
        rounded on its own to the nearest integer (halves to even). */
    juce::Rectangle<int> scaledBounds (float x, float y, float w, float h) const;

    static constexpr int designWidth = 640;
    static constexpr int basicHeight = 420;
    static constexpr int advancedHeight = 596;
    static constexpr int minimumWidth = 480;
    static constexpr int maximumWidth = 1280;
    static constexpr int defaultWidth = 640;
    static constexpr int timerIntervalMs = 33;
    static constexpr int tooltipDelayMs = 600;

    static const juce::Identifier uiWidthId; // "uiWidth" on the root of the state tree

    /** The About panel: covers the whole editor, dims it, and shows a centred card with the
        title, version, copyright and a link to the maker's site. A click outside the link closes
        it. All sizes are design units times the owner's scale. */
    struct About : public juce::Component
    {
        About();
        ~About() override;

        void mouseDown (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;

        /** The card, 300 x 170 units, centred in the panel. */
        juce::Rectangle<float> getCardBounds() const;

        /** The link row: the card's full width, 20 units high, 0.62 of the card's height down. */
        juce::Rectangle<float> getLinkBounds() const;

        QuorelEditor* owner = nullptr; // the editor, source of the scale

        static const char* const siteAddress; // what the link opens
        static const char* const linkText;    // the host name shown as the link
        static const char* const copyright;   // third row of the card, UTF-8

        /** Opens an address in the system's browser; tests replace it to keep browsers closed. */
        static bool (*openLink) (const juce::URL&);

    private:
        float scale() const noexcept;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (About)
    };

    static const char* const footerText;  // "v0.7.1  ·  darvik", UTF-8
    static const char* const titleText;   // "QUOREL"

    QuorelProcessor& processorRef;

    quorel::Look look;

    quorel::ShapeKnob heatKnob, glueKnob, puffKnob, inputKnob, outputKnob,
                      thresholdKnob, ratioKnob, attackKnob, releaseKnob;

    quorel::InkToggle multibandToggle, advancedToggle, bypassToggle, matchToggle;

    quorel::GrBar grBar;

    juce::TooltipWindow tooltipWindow;

    About about;

    std::atomic<bool> advancedChanged { false }; // raised by parameterChanged, consumed by the timer
    bool isAdvanced = false;                     // the layout mode last applied

    /** Whether a mouse position in editor pixels lies on the footer text (design x 440..610,
        y 28..50, right and bottom edges outside). */
    bool isInFooterHotspot (juce::Point<float> position) const noexcept;

private:
    void applyAdvancedMode();
    void leaveKeyboardToHost();
    void storeWidthInState();
    bool readSwitch (const juce::String& parameterID) const noexcept;
    int designHeight() const noexcept { return isAdvanced ? advancedHeight : basicHeight; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorelEditor)
};
