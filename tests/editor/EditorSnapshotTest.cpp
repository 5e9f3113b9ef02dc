// Full-editor pictures for people to look at: both layouts at 480, 640 and 1280 pixels, one with a
// tooltip showing and one with the About panel open. Written as PNG files into the build tree.

#include "EditorFixture.h"

using editortest::EditorFixture;

namespace
{
    struct SnapshotFixture : public EditorFixture
    {
        void save (const juce::String& name, juce::Colour topLeft = quorel::paper)
        {
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            ASSERT_EQ (image.getWidth(), editor->getWidth());
            ASSERT_EQ (image.getHeight(), editor->getHeight());

            const auto file = editortest::snapshotFolder().getChildFile (name + ".png");
            EXPECT_TRUE (editortest::writePng (image, file)) << file.getFullPathName();
            std::cout << "[ snapshot ] " << file.getFullPathName() << std::endl;

            // Whatever the size, the top left shows the window background (paper, or dimmed paper).
            EXPECT_TRUE (editortest::near (image.getPixelAt (2, 2), topLeft, 1))
                << name << ": expected " << topLeft.toDisplayString (true) << ", got "
                << image.getPixelAt (2, 2).toDisplayString (true);
        }
    };
}

TEST_F (SnapshotFixture, BothLayoutsAtThreeWidths)
{
    // Some non-default values, so the knobs point somewhere other than their start.
    setParameter ("heat", 35.0f);
    setParameter ("glue", 60.0f);
    setParameter ("puff", 80.0f);
    setParameter ("input", 2.5f);
    setParameter ("multiband", 1.0f);
    processor.engine.maxGainReductionDb.store (4.2f);

    for (int width : { 480, 640, 1280 })
    {
        for (bool advanced : { false, true })
        {
            setParameter ("advanced", advanced ? 1.0f : 0.0f);
            setStoredWidth (width);
            auto& e = open();
            e.timerCallback(); // one tick: the meter takes its reading
            save (juce::String ("editor-") + juce::String (width) + (advanced ? "-advanced" : "-basic"));
            editor.reset();
        }
    }
}

TEST_F (SnapshotFixture, TooltipAndMatchReadout)
{
    setParameter ("match", 1.0f);
    processor.gainDb.store (-3.25f);

    for (int width : { 480, 640, 1280 })
    {
        setStoredWidth (width);
        auto& e = open();
        e.timerCallback();

        const auto withoutTip = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);

        // A tip shown by the editor's own tooltip window, above the HEAT knob's centre.
        const auto at = e.heatKnob.getBounds().getCentre();
        e.tooltipWindow.displayTip (e.localPointToGlobal (at), e.heatKnob.getTooltip());
        ASSERT_TRUE (e.tooltipWindow.isVisible());

        const float s = static_cast<float> (width) / 640.0f;
        EXPECT_EQ (e.tooltipWindow.getWidth(), juce::roundToInt (244.0f * s)) << "tips are 244 units wide";
        EXPECT_LT (e.tooltipWindow.getBottom(), at.y) << "the tip sits above the mouse";

        // The tip's top-right and bottom-left corners (4 units) are not painted by the tip: the
        // editor shows through them.
        const auto withTip = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
        const auto tip = e.tooltipWindow.getBounds();
        for (auto corner : { juce::Point<int> (tip.getRight() - 1, tip.getY()), juce::Point<int> (tip.getX(), tip.getBottom() - 1) })
            EXPECT_EQ (withTip.getPixelAt (corner.x, corner.y), withoutTip.getPixelAt (corner.x, corner.y))
                << "corner " << corner.toString() << " of the tip " << tip.toString();

        save ("editor-" + juce::String (width) + "-tooltip");
        e.tooltipWindow.hideTip();
        editor.reset();
    }
}

TEST_F (SnapshotFixture, AboutPanelOpen)
{
    for (int width : { 480, 640, 1280 })
    {
        setStoredWidth (width);
        auto& e = open();
        e.about.setVisible (true);
        e.about.toFront (false);
        save ("editor-" + juce::String (width) + "-about", quorel::paper.overlaidWith (quorel::ink.withAlpha (0.45f)));
        editor.reset();
    }
}
