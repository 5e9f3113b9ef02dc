#include "editor/QuorelEditor.h"

#include <cmath>
#include <optional>

#include "processor/QuorelProcessor.h"

const juce::Identifier QuorelEditor::uiWidthId { "uiWidth" };

const char* const QuorelEditor::titleText = "QUOREL";
const char* const QuorelEditor::footerText = "v0.7.1  \xc2\xb7  darvik"; // U+00B7 middle dot

namespace
{
    // Large knobs split x = 30..610 into thirds; these are the floats nearest 580/3, 670/3, 1250/3.
    constexpr float bigKnobWidth = 193.33333f;
    constexpr float glueKnobX = 223.33333f;
    constexpr float puffKnobX = 416.66666f;

    // The four compressor knobs stand side by side from x = 30, 145 units apart.
    constexpr float compressorKnobWidth = 145.0f;
}

//==============================================================================
QuorelEditor::QuorelEditor (QuorelProcessor& p)
    : AudioProcessorEditor (p),
      processorRef (p),
      heatKnob (p.apvts, "heat", "HEAT", quorel::ShapeKnob::circle,
                "HEAT\nParallel tube saturation. A second tube stage kicks in over the last quarter of the travel."),
      glueKnob (p.apvts, "glue", "GLUE", quorel::ShapeKnob::roundedSquare,
                "GLUE\nBus compression: 2:1, slow attack, fast release, 3 dB at most. In Advanced mode: depth of the compressor set below."),
      puffKnob (p.apvts, "puff", "PUFF", quorel::ShapeKnob::blob,
                "PUFF\nInflation: louder at the same peak level."),
      inputKnob (p.apvts, "input", "INPUT", quorel::ShapeKnob::circle,
                 "INPUT\nGain before everything, -12 to +12 dB. Push it to drive the whole chain harder."),
      outputKnob (p.apvts, "output", "OUTPUT", quorel::ShapeKnob::circle,
                  "OUTPUT\nGain at the very end, -12 to +12 dB, after the -0.3 dBFS safety clip: above 0 dB the peaks can go over 0 dBFS."),
      thresholdKnob (p.apvts, "threshold", "THRESH", quorel::ShapeKnob::circle,
                     "THRESHOLD\nLevel above which the compressor works."),
      ratioKnob (p.apvts, "ratio", "RATIO", quorel::ShapeKnob::circle,
                 "RATIO\nHow hard the compressor pulls down what goes over the threshold."),
      attackKnob (p.apvts, "attack", "ATTACK", quorel::ShapeKnob::circle,
                  "ATTACK\nTime to clamp down. Slow lets the transients through."),
      releaseKnob (p.apvts, "release", "RELEASE", quorel::ShapeKnob::circle,
                   "RELEASE\nTime to let go. Fast makes the bus breathe with the kick."),
      multibandToggle (p.apvts, "multiband", "MULTIBAND",
                       "MULTIBAND\nPuff in three bands (240 Hz, 2.4 kHz) shaped separately: less intermodulation.", false),
      advancedToggle (p.apvts, "advanced", "ADVANCED",
                      "ADVANCED\nShows the compressor settings and its gain reduction. The output level stays matched to the input in both modes.", false),
      bypassToggle (p.apvts, "bypass", "BYPASS",
                    "BYPASS\nWhole plugin off, with a short crossfade. The latency stays the same, so the switch stays in time.", false),
      matchToggle (p.apvts, "match", "MATCH",
                   "MATCH INPUT LEVEL\nThe output keeps the same average loudness as the input, to compare with BYPASS at equal level. While it is on, OUTPUT shows the gain applied.", true),
      tooltipWindow (this, tooltipDelayMs)
{
    setLookAndFeel (&look);
    tooltipWindow.setLookAndFeel (&look);

    // A tip leaves two corners of its window unpainted (its box and the box's offset shadow do not
    // cover them); JUCE's tooltip window declares itself opaque, which would leave whatever the
    // buffer held there. Not opaque, the editor shows through those corners.
    tooltipWindow.setOpaque (false);

    // The editor paints every pixel of its area (paper first), so whatever lies behind it, the
    // host's window, need not be painted when something in the editor repaints.
    setOpaque (true);

    for (auto* c : std::initializer_list<juce::Component*> { &heatKnob, &glueKnob, &puffKnob, &inputKnob, &outputKnob,
                                                             &multibandToggle, &advancedToggle, &bypassToggle, &matchToggle,
                                                             &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob, &grBar })
        addAndMakeVisible (c);

    // Added last and hidden, so that when shown it lies above every widget; only the always-on-top
    // tooltip window and corner resizer stay above it.
    about.owner = this;
    addChildComponent (about);

    // Listen before reading the mode: a change in between raises the flag for the first tick.
    processorRef.apvts.addParameterListener ("advanced", this);
    isAdvanced = readSwitch ("advanced");

    // Read the stored width before the limits are set: setting them already resizes the still
    // empty editor to its minimum, and that resize stores 480.
    int width = defaultWidth;
    {
        const juce::ScopedLock lock (processorRef.stateTreeLock);
        width = juce::jlimit (minimumWidth, maximumWidth,
                              static_cast<int> (processorRef.apvts.state.getProperty (uiWidthId, defaultWidth)));
    }

    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumWidth * designHeight() / designWidth,
                     maximumWidth, maximumWidth * designHeight() / designWidth);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (designWidth) / designHeight());
    setSize (width, juce::roundToInt (width * static_cast<double> (designHeight()) / designWidth));

    leaveKeyboardToHost();

    startTimer (timerIntervalMs);
}

QuorelEditor::~QuorelEditor()
{
    // The listener goes first and the timer next, so neither a notification nor a tick reaches a
    // half-destroyed editor; the look-and-feel is taken off before the components that use it go.
    processorRef.apvts.removeParameterListener ("advanced", this);
    stopTimer();
    tooltipWindow.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

//==============================================================================
juce::Rectangle<int> QuorelEditor::scaledBounds (float x, float y, float w, float h) const
{
    const float s = static_cast<float> (getWidth()) / static_cast<float> (designWidth);
    return { juce::roundToInt (s * x), juce::roundToInt (s * y), juce::roundToInt (s * w), juce::roundToInt (s * h) };
}

void QuorelEditor::storeWidthInState()
{
    // A host may save or restore the state on another thread while the window is resized; the
    // processor serialises those whole-tree copies and replacements with this write.
    // ValueTree::setProperty notifies the tree's listeners only when the value really changes.
    const juce::ScopedLock lock (processorRef.stateTreeLock);
    processorRef.apvts.state.setProperty (uiWidthId, getWidth(), nullptr);
}

void QuorelEditor::resized()
{
    const float s = static_cast<float> (getWidth()) / static_cast<float> (designWidth);

    look.scale = s;
    storeWidthInState();

    for (auto* knob : { &heatKnob, &glueKnob, &puffKnob })
    {
        knob->scale = s;
        knob->fontHeight = 19.0f;
        knob->repaint();
    }

    for (auto* knob : { &inputKnob, &outputKnob })
    {
        knob->scale = s;
        knob->fontHeight = 13.0f;
        knob->repaint();
    }

    grBar.scale = s;
    grBar.repaint();

    for (auto* knob : { &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob })
    {
        knob->scale = s;
        knob->fontHeight = 14.0f;
        knob->repaint();
    }

    heatKnob.setBounds (scaledBounds (30.0f, 96.0f, bigKnobWidth, 210.0f));
    glueKnob.setBounds (scaledBounds (glueKnobX, 96.0f, bigKnobWidth, 210.0f));
    puffKnob.setBounds (scaledBounds (puffKnobX, 96.0f, bigKnobWidth, 210.0f));
    inputKnob.setBounds (scaledBounds (26.0f, 336.0f, 96.0f, 78.0f));
    multibandToggle.setBounds (scaledBounds (128.0f, 352.0f, 124.0f, 42.0f));
    advancedToggle.setBounds (scaledBounds (262.0f, 352.0f, 112.0f, 42.0f));
    bypassToggle.setBounds (scaledBounds (384.0f, 352.0f, 88.0f, 42.0f));
    outputKnob.setBounds (scaledBounds (472.0f, 336.0f, 100.0f, 78.0f));
    matchToggle.setBounds (scaledBounds (576.0f, 350.0f, 36.0f, 36.0f));

    // The compressor knobs and the meter get their bounds in both modes, but show only in the
    // advanced one.
    int i = 0;
    for (auto* knob : { &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob })
    {
        knob->setBounds (scaledBounds (30.0f + compressorKnobWidth * static_cast<float> (i++), 428.0f,
                                       compressorKnobWidth, 114.0f));
        knob->setVisible (isAdvanced);
    }

    grBar.setBounds (scaledBounds (30.0f, 548.0f, 580.0f, 44.0f));
    grBar.setVisible (isAdvanced);

    about.setBounds (getLocalBounds());
}

void QuorelEditor::leaveKeyboardToHost()
{
    // Keys pressed while the window is in front belong to the host (transport, shortcuts): neither
    // the editor nor any child takes the keyboard focus, not even when clicked (a click on a
    // component that does not want the focus would still pass it on to one that does). This
    // covers the widgets, the About panel and the children JUCE adds: the tooltip window and the
    // corner resizer, which is made again whenever the limits change.
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);

    for (auto* child : getChildren())
    {
        child->setWantsKeyboardFocus (false);
        child->setMouseClickGrabsKeyboardFocus (false);
    }
}

//==============================================================================
bool QuorelEditor::readSwitch (const juce::String& parameterID) const noexcept
{
    return processorRef.apvts.getRawParameterValue (parameterID)->load() > 0.5f;
}

void QuorelEditor::applyAdvancedMode()
{
    isAdvanced = readSwitch ("advanced");

    const int width = getWidth();

    // No fixed ratio while the limits change: JUCE fits the current bounds into the new limits
    // at once, and a ratio of the other mode would bend them.
    getConstrainer()->setFixedAspectRatio (0.0);
    setResizeLimits (minimumWidth, minimumWidth * designHeight() / designWidth,
                     maximumWidth, maximumWidth * designHeight() / designWidth);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (designWidth) / designHeight());

    // Setting the limits made a new corner resizer.
    leaveKeyboardToHost();

    setSize (width, juce::roundToInt (width * static_cast<double> (designHeight()) / designWidth));

    // Lay out again even when the size stayed, so that visibility follows the mode.
    resized();

    // The repaint that setSize asked for may have been cut to the host's window as it was: a host
    // grows its window only when told of the new size, while the editor is already bigger. Once
    // the host had its say, the whole editor is painted again, so no part of the grown window is
    // left to whatever was there before.
    repaint();
}

void QuorelEditor::timerCallback()
{
    if (advancedChanged.exchange (false))
        applyAdvancedMode();
    else if (readSwitch ("advanced") != isAdvanced)
        applyAdvancedMode();

    if (isAdvanced)
        grBar.pushReading (processorRef.engine.maxGainReductionDb.load());

    // The MATCH gain to 0.1 dB (halves away from zero), shown in the OUTPUT knob while MATCH is on.
    std::optional<float> shown;

    if (readSwitch ("match"))
        shown = std::roundf (processorRef.gainDb.load() * 10.0f) / 10.0f;

    // Equal values, as std::optional compares them (-0 and 0 count as the same reading): a gain
    // that rounds to the tenth already shown is neither stored again nor repainted.
    if (shown != outputKnob.valueOverride)
    {
        outputKnob.valueOverride = shown;
        outputKnob.repaint();
    }
}

void QuorelEditor::parameterChanged (const juce::String&, float)
{
    advancedChanged.store (true);
}

//==============================================================================
bool QuorelEditor::isInFooterHotspot (juce::Point<float> position) const noexcept
{
    const float s = static_cast<float> (getWidth()) / static_cast<float> (designWidth);
    const float x = position.x / s;
    const float y = position.y / s;
    return x >= 440.0f && y >= 28.0f && x < 610.0f && y < 50.0f;
}

void QuorelEditor::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (isInFooterHotspot (e.position) ? juce::MouseCursor::PointingHandCursor
                                                   : juce::MouseCursor::NormalCursor);
}

void QuorelEditor::mouseDown (const juce::MouseEvent& e)
{
    if (isInFooterHotspot (e.position))
    {
        about.setVisible (true);
        about.toFront (false);
    }
}

void QuorelEditor::paint (juce::Graphics& g)
{
    const float s = static_cast<float> (getWidth()) / static_cast<float> (designWidth);

    g.fillAll (quorel::paper);

    // Title with its hard shadow: the same text in orange, 3.5 units right and down, drawn first.
    const auto title = scaledBounds (30.0f, 18.0f, 380.0f, 64.0f).toFloat();
    auto titleFont = quorel::uiFont (60.0f * s);
    titleFont.setExtraKerningFactor (0.02f);
    g.setFont (titleFont);

    g.setColour (quorel::orange);
    g.drawText (titleText, title.translated (3.5f * s, 3.5f * s), juce::Justification::centredLeft, true);
    g.setColour (quorel::ink);
    g.drawText (titleText, title, juce::Justification::centredLeft, true);

    g.setFont (quorel::uiFont (14.0f * s));
    g.drawText (juce::String::fromUTF8 (footerText),
                juce::Rectangle<float> (440.0f * s, 28.0f * s, 170.0f * s, 22.0f * s),
                juce::Justification::centredRight, true);

    // Divider bars: under the big knobs always, above the compressor knobs in the advanced mode.
    g.fillRect (scaledBounds (30.0f, 326.0f, 580.0f, 3.0f));

    if (isAdvanced)
        g.fillRect (scaledBounds (30.0f, 416.0f, 580.0f, 3.0f));
}
