// Window size, layout and the "uiWidth" property of the editor.

#include "EditorFixture.h"
#include "WidgetTestSupport.h"

#include <atomic>
#include <functional>
#include <thread>

using editortest::EditorFixture;

namespace
{
    // Finds an editor member by a lower-case name with a linear search of a fixed table. "meter"
    // maps to grBar, and every other name is the widget's own caption in lower case.
    juce::Component& widget (QuorelEditor& e, const juce::String& name)
    {
        // Holds 14 entries. The visibility test below splits the same names into nine that are
        // always shown and five shown only in the advanced mode.
        const std::pair<const char*, juce::Component*> table[] = {
            { "heat", &e.heatKnob },           { "glue", &e.glueKnob },          { "puff", &e.puffKnob },
            { "input", &e.inputKnob },         { "output", &e.outputKnob },      { "threshold", &e.thresholdKnob },
            { "ratio", &e.ratioKnob },         { "attack", &e.attackKnob },      { "release", &e.releaseKnob },
            { "multiband", &e.multibandToggle }, { "advanced", &e.advancedToggle }, { "bypass", &e.bypassToggle },
            { "match", &e.matchToggle },       { "meter", &e.grBar },
        };

        for (auto& [n, c] : table)
            if (name == n)
                return *c;

        // ADD_FAILURE records the failure without ending the test. Returning the editor keeps the
        // reference valid, and its whole-window bounds will not match any expected widget
        // rectangle.
        ADD_FAILURE() << "no widget " << name;
        return e;
    }

    // One expected widget rectangle, in editor-local pixels, for a given stored width and mode.
    struct LayoutCase
    {
        int width;
        bool advanced;
        const char* widget;
        // Example at 480 px: HEAT's design width 193 × 0.75 = 144.75 rounds to 145, and its height
        // 210 × 0.75 = 157.5 is a half that goes to the even 158.
        juce::Rectangle<int> expected;
    };

    // Each value is the float product of design units and width / 640, rounded on its own with
    // halves going to the even neighbour.
    const LayoutCase layoutCases[] = {
        // 640 px, s = 1: the big knobs split 580 units into thirds; GLUE ends at 416, PUFF starts at 417.
        { 640, false, "heat", { 30, 96, 193, 210 } },
        { 640, false, "glue", { 223, 96, 193, 210 } },
        { 640, false, "puff", { 417, 96, 193, 210 } },
        { 640, false, "input", { 26, 336, 96, 78 } },
        { 640, false, "multiband", { 128, 352, 124, 42 } },
        { 640, false, "advanced", { 262, 352, 112, 42 } },
        { 640, false, "bypass", { 384, 352, 88, 42 } },
        { 640, false, "output", { 472, 336, 100, 78 } },
        { 640, false, "match", { 576, 350, 36, 36 } },
        { 640, true, "threshold", { 30, 428, 145, 114 } },
        { 640, true, "ratio", { 175, 428, 145, 114 } },
        { 640, true, "attack", { 320, 428, 145, 114 } },
        { 640, true, "release", { 465, 428, 145, 114 } },
        { 640, true, "meter", { 30, 548, 580, 44 } },
        // 480 px, s = 0.75: 22.5 -> 22, 157.5 -> 158, 19.5 -> 20, 58.5 -> 58, 196.5 -> 196, 262.5 -> 262.
        { 480, false, "heat", { 22, 72, 145, 158 } },
        { 480, false, "input", { 20, 252, 72, 58 } },
        { 480, false, "advanced", { 196, 264, 84, 32 } },
        { 480, false, "match", { 432, 262, 27, 27 } },
        { 480, true, "meter", { 22, 411, 435, 33 } },
        // 1280 px, s = 2.
        { 1280, false, "puff", { 833, 192, 387, 420 } },
        { 1280, true, "puff", { 833, 192, 387, 420 } },
        { 1280, true, "threshold", { 60, 856, 290, 228 } },
        { 1280, true, "meter", { 60, 1096, 1160, 88 } },
        // 1000 px, s = 1.5625.
        { 1000, true, "threshold", { 47, 669, 227, 178 } },
        { 1000, true, "meter", { 47, 856, 906, 69 } },
    };
}

// Each case builds a fresh editor, because the width and mode are set before open() and read when
// it sizes itself.
TEST_F (EditorFixture, WidgetRectanglesFollowTheScaledDesign)
{
    for (const auto& c : layoutCases)
    {
        // Labels a failure as, for example, "640 basic heat".
        SCOPED_TRACE (juce::String (c.width) + (c.advanced ? " advanced " : " basic ") + c.widget);

        setParameter ("advanced", c.advanced ? 1.0f : 0.0f);
        setStoredWidth (c.width);
        auto& e = open();

        // An ASSERT here ends the test on a wrong window size, so the rectangle checks are only
        // made against a correctly sized window.
        ASSERT_EQ (e.getWidth(), c.width);
        EXPECT_EQ (widget (e, c.widget).getBounds(), c.expected)
            << "expected " << c.expected.toString() << ", got " << widget (e, c.widget).getBounds().toString();

        // Drops the open editor so the next case's open() builds a new one from that case's
        // settings.
        editor.reset();
    }
}

TEST_F (EditorFixture, CompressorKnobsAndMeterShowOnlyInTheAdvancedMode)
{
    const char* always[] = { "heat", "glue", "puff", "input", "output", "multiband", "advanced", "bypass", "match" };
    const char* advancedOnly[] = { "threshold", "ratio", "attack", "release", "meter" };

    for (bool advanced : { false, true })
    {
        SCOPED_TRACE (advanced ? "advanced" : "basic");
        setParameter ("advanced", advanced ? 1.0f : 0.0f);
        auto& e = open();

        EXPECT_EQ (e.isAdvanced, advanced);

        for (auto* name : always)
            EXPECT_TRUE (widget (e, name).isVisible()) << name;

        for (auto* name : advancedOnly)
        {
            // The five compressor widgets' visibility must equal the mode.
            EXPECT_EQ (widget (e, name).isVisible(), advanced) << name;
            // In the basic mode the hidden widgets still get their bounds.
            EXPECT_FALSE (widget (e, name).getBounds().isEmpty()) << name;
        }

        // The About panel starts hidden but already covers the whole editor, so it can be shown
        // without a layout pass.
        EXPECT_FALSE (e.about.isVisible());
        EXPECT_EQ (e.about.getBounds(), e.getLocalBounds());

        editor.reset();
    }
}

// At width 1000 the scale is 1000 / 640 = 1.5625. The same value must reach the look-and-feel, the
// meter and all nine knobs.
TEST_F (EditorFixture, ResizedHandsTheScaleToLookKnobsAndMeter)
{
    setStoredWidth (1000);
    auto& e = open();
    const float s = 1000.0f / 640.0f;

    EXPECT_FLOAT_EQ (e.look.scale, s);
    EXPECT_FLOAT_EQ (e.grBar.scale, s);

    const std::pair<quorel::ShapeKnob*, float> knobs[] = {
        { &e.heatKnob, 19.0f },      { &e.glueKnob, 19.0f },  { &e.puffKnob, 19.0f },
        { &e.inputKnob, 13.0f },     { &e.outputKnob, 13.0f },
        { &e.thresholdKnob, 14.0f }, { &e.ratioKnob, 14.0f }, { &e.attackKnob, 14.0f }, { &e.releaseKnob, 14.0f },
    };

    for (auto& [knob, fontHeight] : knobs)
    {
        EXPECT_FLOAT_EQ (knob->scale, s) << knob->label;
        // The font heights are compared with the same numbers at a scale of 1.5625, so they are
        // held in design units, not pixels.
        EXPECT_FLOAT_EQ (knob->fontHeight, fontHeight) << knob->label;
    }
}

TEST_F (EditorFixture, WidgetsCarryTheirParametersCaptionsAndTooltips)
{
    auto& e = open();

    // Each tuple holds a knob, its parameter id, its caption and its shape. Comparing param with
    // apvts.getParameter's pointer checks that the knob is bound to that exact parameter object.
    const std::tuple<quorel::ShapeKnob*, const char*, const char*, int> knobs[] = {
        { &e.heatKnob, "heat", "HEAT", quorel::ShapeKnob::circle },
        { &e.glueKnob, "glue", "GLUE", quorel::ShapeKnob::roundedSquare },
        { &e.puffKnob, "puff", "PUFF", quorel::ShapeKnob::blob },
        { &e.inputKnob, "input", "INPUT", quorel::ShapeKnob::circle },
        { &e.outputKnob, "output", "OUTPUT", quorel::ShapeKnob::circle },
        { &e.thresholdKnob, "threshold", "THRESH", quorel::ShapeKnob::circle },
        { &e.ratioKnob, "ratio", "RATIO", quorel::ShapeKnob::circle },
        { &e.attackKnob, "attack", "ATTACK", quorel::ShapeKnob::circle },
        { &e.releaseKnob, "release", "RELEASE", quorel::ShapeKnob::circle },
    };

    for (auto& [knob, id, caption, shape] : knobs)
    {
        EXPECT_EQ (knob->param, processor.apvts.getParameter (id)) << id;
        EXPECT_EQ (knob->label, caption);
        EXPECT_EQ (knob->shape, shape) << id;
    }

    // The tooltip titles; THRESHOLD and MATCH INPUT LEVEL differ from the widgets' own texts.
    EXPECT_TRUE (e.thresholdKnob.getTooltip().startsWith ("THRESHOLD\nLevel above which"));
    // The tooltip begins with a title line and the description follows after a newline.
    EXPECT_TRUE (e.matchToggle.getTooltip().startsWith ("MATCH INPUT LEVEL\nThe output keeps"));
    EXPECT_EQ (e.puffKnob.getTooltip(), "PUFF\nInflation: louder at the same peak level.");

    // MATCH is the only toggle drawn as an icon alone. Every toggle's tooltip starts with its
    // button text.
    const std::tuple<quorel::InkToggle*, const char*, bool> toggles[] = {
        { &e.multibandToggle, "MULTIBAND", false },
        { &e.advancedToggle, "ADVANCED", false },
        { &e.bypassToggle, "BYPASS", false },
        { &e.matchToggle, "MATCH", true },
    };

    for (auto& [toggle, text, icon] : toggles)
    {
        EXPECT_EQ (toggle->getButtonText(), text);
        EXPECT_EQ (toggle->iconOnly, icon) << text;
        EXPECT_TRUE (toggle->getTooltip().startsWith (juce::String (text))) << text;
    }

    // Children in their stacking order: the compressor knobs after the toggles, the meter, then
    // the About panel on top of every widget (the tooltip window and resizer are always on top).
    const juce::Component* order[] = { &e.heatKnob, &e.glueKnob, &e.puffKnob, &e.inputKnob, &e.outputKnob,
                                       &e.multibandToggle, &e.advancedToggle, &e.bypassToggle, &e.matchToggle,
                                       &e.thresholdKnob, &e.ratioKnob, &e.attackKnob, &e.releaseKnob, &e.grBar, &e.about };
    // Starting from -1 lets a first index of 0 pass. getIndexOfChildComponent gives -1 for a
    // component that is not a child, so a missing child fails the strictly increasing check.
    int previous = -1;
    for (auto* c : order)
    {
        const int index = e.getIndexOfChildComponent (c);
        EXPECT_GT (index, previous) << c->getName();
        previous = index;
    }

    // The tooltip window is a child of the editor and uses the editor's look, so tips are drawn in
    // the same style and scale.
    EXPECT_EQ (e.tooltipWindow.getParentComponent(), &e);
    EXPECT_EQ (&e.getLookAndFeel(), &e.look);
    EXPECT_EQ (&e.tooltipWindow.getLookAndFeel(), &e.look);
}

//==============================================================================
namespace
{
    // One stored-width scenario with the window size expected once the editor opens.
    struct WidthCase
    {
        const char* what;
        // An empty std::function, built from nullptr, means the property is removed and not set.
        std::function<juce::var()> stored; // nothing stored when empty
        bool advanced;
        // The basic height is width × 420 / 640 and the advanced height is width × 596 / 640, both
        // rounded. For example, 900 gives 590.625 → 591 and 838.125 → 838.
        int width, height;
    };

    // A missing width opens at 640. Widths are clamped to 480..1280, so 2000 → 1280 and 100 → 480.
    // Text with no leading digits reads as 0 and is raised to 480. The double 700.9 is cut to 700,
    // giving 700 × 420 / 640 = 459.375 → 459.
    const WidthCase widthCases[] = {
        { "missing", nullptr, false, 640, 420 },
        { "missing", nullptr, true, 640, 596 },
        { "2000", [] { return juce::var (2000); }, false, 1280, 840 },
        { "2000", [] { return juce::var (2000); }, true, 1280, 1192 },
        { "100", [] { return juce::var (100); }, false, 480, 315 },
        { "100", [] { return juce::var (100); }, true, 480, 447 },
        { "text without a number", [] { return juce::var ("wide"); }, false, 480, 315 },
        { "empty text", [] { return juce::var (juce::String()); }, true, 480, 447 },
        // After a state restore the property holds text; it is read by its leading integer.
        { "text 900", [] { return juce::var ("900"); }, false, 900, 591 },
        { "text 900", [] { return juce::var ("900"); }, true, 900, 838 },
        { "text 1000px", [] { return juce::var ("1000px"); }, false, 1000, 656 },
        { "double 700.9 truncated", [] { return juce::var (700.9); }, false, 700, 459 },
        { "480", [] { return juce::var (480); }, false, 480, 315 },
        { "1280", [] { return juce::var (1280); }, true, 1280, 1192 },
    };
}

TEST_F (EditorFixture, StoredWidthIsReadConvertedAndLimited)
{
    for (const auto& c : widthCases)
    {
        SCOPED_TRACE (juce::String (c.what) + (c.advanced ? ", advanced" : ", basic"));

        // The previous case's editor wrote its width back, so the property is cleared before each
        // case is set up.
        processor.apvts.state.removeProperty (QuorelEditor::uiWidthId, nullptr);
        if (c.stored)
            setStoredWidth (c.stored());

        setParameter ("advanced", c.advanced ? 1.0f : 0.0f);
        auto& e = open();

        EXPECT_EQ (e.getWidth(), c.width);
        EXPECT_EQ (e.getHeight(), c.height);

        // The first sizing writes the opened width back as an integer.
        EXPECT_TRUE (storedWidth().isInt()) << storedWidth().toString();
        EXPECT_EQ (static_cast<int> (storedWidth()), c.width);

        editor.reset();
    }
}

TEST_F (EditorFixture, EveryResizeWritesTheWidth)
{
    auto& e = open();
    ASSERT_EQ (static_cast<int> (storedWidth()), 640);

    // 800 × 420 / 640 = 525 keeps the basic ratio.
    e.setSize (800, 525);
    EXPECT_EQ (static_cast<int> (storedWidth()), 800);

    // The corner grip and the host go through the constrainer: limits 480..1280, fixed ratio.
    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 640.0 / 420.0);
    EXPECT_EQ (constrainer->getMinimumWidth(), 480);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1280);
    // The height limits follow from the width limits at the basic ratio: 480 × 420 / 640 = 315 and
    // 1280 × 420 / 640 = 840.
    EXPECT_EQ (constrainer->getMinimumHeight(), 315);
    EXPECT_EQ (constrainer->getMaximumHeight(), 840);

    // The flags stretch only the bottom and right edges, as a drag of the corner grip does. The
    // oversized request is held to the 1280 × 840 maximum, and that width is stored.
    constrainer->setBoundsForComponent (&e, { 0, 0, 2000, 1500 }, false, false, true, true);
    EXPECT_EQ (e.getWidth(), 1280);
    EXPECT_EQ (e.getHeight(), 840);
    EXPECT_EQ (static_cast<int> (storedWidth()), 1280);

    constrainer->setBoundsForComponent (&e, { 0, 0, 100, 100 }, false, false, true, true);
    EXPECT_EQ (e.getWidth(), 480);
    EXPECT_EQ (e.getHeight(), 315);
    EXPECT_EQ (static_cast<int> (storedWidth()), 480);

    EXPECT_TRUE (e.isResizable());
}

TEST_F (EditorFixture, RestoringStateWithTheEditorOpenKeepsItsSize)
{
    // A saved state from another instance whose window was 900 wide and in the advanced mode.
    juce::MemoryBlock saved;
    {
        // The other processor is destroyed at the end of the block, so only its saved bytes are
        // used.
        QuorelProcessor other;
        other.apvts.state.setProperty (QuorelEditor::uiWidthId, 900, nullptr);
        auto* p = other.apvts.getParameter ("advanced");
        p->setValueNotifyingHost (1.0f);
        other.getStateInformation (saved);
    }

    auto& e = open();
    // This processor has no stored width and is in the basic mode, so the window opens at the
    // default 640 × 420.
    ASSERT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 640, 420));

    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    EXPECT_EQ (e.getWidth(), 640) << "a restore must not resize the open window";
    // The restored property comes back as the text "900", not an int, and the open window ignores
    // it.
    EXPECT_EQ (storedWidth().toString(), "900");

    // The restored mode arrives at the next tick, which keeps the width and writes it over the
    // restored value.
    e.timerCallback();
    EXPECT_TRUE (e.isAdvanced);
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 640, 596));
    EXPECT_EQ (static_cast<int> (storedWidth()), 640);

    // Reopened, the editor takes the stored width.
    editor.reset();
    // The reopened editor uses the stored 640 and the restored advanced mode.
    auto& reopened = open();
    EXPECT_EQ (reopened.getBounds(), juce::Rectangle<int> (0, 0, 640, 596));
}

TEST_F (EditorFixture, SwitchingModesKeepsTheWidthAndChangesTheHeight)
{
    setStoredWidth (1000);
    auto& e = open();
    // 1000 × 420 / 640 = 656.25 → 656.
    ASSERT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1000, 656));

    setParameter ("advanced", 1.0f);
    e.timerCallback();

    // 1000 × 596 / 640 = 931.25 → 931. The compressor rows take the same rectangles as in the
    // layout table's 1000 px cases.
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1000, 931));
    EXPECT_EQ (e.thresholdKnob.getBounds(), juce::Rectangle<int> (47, 669, 227, 178));
    EXPECT_EQ (e.grBar.getBounds(), juce::Rectangle<int> (47, 856, 906, 69));
    EXPECT_TRUE (e.thresholdKnob.isVisible());
    EXPECT_TRUE (e.grBar.isVisible());
    EXPECT_EQ (e.about.getBounds(), e.getLocalBounds());

    auto* constrainer = e.getConstrainer();
    // The advanced limits are 480 × 596 / 640 = 447 and 1280 × 596 / 640 = 1192.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 640.0 / 596.0);
    EXPECT_EQ (constrainer->getMinimumHeight(), 447);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1192);

    setParameter ("advanced", 0.0f);
    e.timerCallback();

    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1000, 656));
    EXPECT_FALSE (e.thresholdKnob.isVisible());
    EXPECT_FALSE (e.releaseKnob.isVisible());
    EXPECT_FALSE (e.grBar.isVisible());
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 640.0 / 420.0);
    EXPECT_EQ (constrainer->getMinimumHeight(), 315);
    EXPECT_EQ (constrainer->getMaximumHeight(), 840);

    // At the widest window the advanced height reaches its upper limit.
    e.setSize (1280, 840);
    setParameter ("advanced", 1.0f);
    e.timerCallback();
    // At width 1280 the advanced height is 1192, the constrainer's advanced maximum.
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1280, 1192));
}

TEST_F (EditorFixture, TheAdvancedToggleSwitchesTheLayoutAtTheNextTick)
{
    auto& e = open();
    widgettest::OnDesktop screen (e);

    // A click on the toggle sets the parameter through its attachment.
    screen.click (e.advancedToggle.getBounds().getCentre().toFloat());

    // The click only changes the parameter. The layout waits for the timer tick.
    EXPECT_FALSE (e.isAdvanced) << "the layout changes at the tick, not inside the click";
    // The raw value is the parameter's stored value, read here to show the click reached it before
    // any tick.
    EXPECT_GT (processor.apvts.getRawParameterValue ("advanced")->load(), 0.5f);
    e.timerCallback();
    EXPECT_TRUE (e.isAdvanced);
    EXPECT_EQ (e.getHeight(), 596);
}

TEST_F (EditorFixture, WidthWritesAreSafeAgainstStateSavedAndRestoredOnAnotherThread)
{
    auto& e = open();

    // A host thread saves and restores the state over and over while the window is resized on the
    // message thread: every saved block must hold a readable tree with a width the window had.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, badBlocks { 0 };

    // The host thread saves, parses and checks each block, then restores that same block. The
    // restore writes the saved width back into the state while the message thread keeps writing
    // new ones.
    std::thread host ([&]
    {
        while (! stop.load())
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);

            auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
            // getIntAttribute gives 0 when uiWidth is absent, so a block without the width counts
            // as bad.
            const int width = xml != nullptr ? xml->getIntAttribute ("uiWidth") : 0;
            if (xml == nullptr || width < 480 || width > 1280)
                ++badBlocks;

            processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
            ++blocks;
        }
    });

    const auto start = juce::Time::getMillisecondCounter();
    // The loop runs for at least 400 ms and until the host has handled at least 50 blocks,
    // whichever comes later.
    for (int i = 0; juce::Time::getMillisecondCounter() - start < 400 || blocks.load() < 50; ++i)
    {
        // Steps of 37 taken modulo 801 keep every width within 480..1280. For example, i = 22
        // gives 814 % 801 = 13, so the width is 493.
        const int width = 480 + (i * 37) % 801;
        // The height uses the basic ratio, so the constrainer accepts the width unchanged.
        e.setSize (width, juce::roundToInt (width * 420.0 / 640.0));
        ASSERT_EQ (e.getWidth(), width);
    }

    // The host thread is stopped and joined before the counters are read, since it captures this
    // test's locals by reference.
    stop.store (true);
    host.join();

    EXPECT_EQ (badBlocks.load(), 0) << "of " << blocks.load() << " saved blocks";
    // 700 × 420 / 640 = 459.375 → 459. After all the restores, a plain resize must still write its
    // width.
    e.setSize (700, 459);
    EXPECT_EQ (static_cast<int> (storedWidth()), 700);
}
