#include "EditorFixture.h"
#include "WidgetTestSupport.h"

#include "editor/GrBar.h"
#include "editor/Look.h"

using quorel::GrBar;
using widgettest::pixelIs;
using widgettest::pixelIsBlank;

TEST (GrBar, StartsEmpty)
{
    GrBar bar;
    EXPECT_FLOAT_EQ (bar.grDb, 0.0f);
    EXPECT_FLOAT_EQ (bar.holdDb, 0.0f);
    EXPECT_FLOAT_EQ (bar.scale, 1.0f);
    EXPECT_EQ (bar.holdTicks, 0);
    EXPECT_EQ (bar.valueText(), "0.0 dB");
}

TEST (GrBar, FallsAtMostPointSixAndHoldsFor45Readings)
{
    GrBar bar;
    bar.pushReading (6.0f);
    EXPECT_FLOAT_EQ (bar.grDb, 6.0f);
    EXPECT_FLOAT_EQ (bar.holdDb, 6.0f);

    // Readings of 0: the shown value falls 0.6 per reading to 0; the hold stays 6 for 45
    // readings, then falls 0.3 per reading, never below the shown value.
    float expectedGr = 6.0f;
    float expectedHold = 6.0f;
    for (int n = 1; n <= 70; ++n)
    {
        bar.pushReading (0.0f);
        expectedGr = juce::jmax (expectedGr - 0.6f, 0.0f);
        if (n > 45)
            expectedHold = juce::jmax (expectedHold - 0.3f, expectedGr);

        ASSERT_FLOAT_EQ (bar.grDb, expectedGr) << "reading " << n;
        ASSERT_FLOAT_EQ (bar.holdDb, expectedHold) << "reading " << n;
        if (n <= 45)
        {
            ASSERT_EQ (bar.holdTicks, n) << "reading " << n;
        }
    }

    // The numbers as they read.
    GrBar fresh;
    fresh.pushReading (6.0f);
    const float shown[] = { 5.4f, 4.8f, 4.2f, 3.6f };
    for (float s : shown)
    {
        fresh.pushReading (0.0f);
        EXPECT_NEAR (fresh.grDb, s, 1.0e-5f);
    }
    for (int n = 5; n <= 45; ++n)
        fresh.pushReading (0.0f);
    EXPECT_FLOAT_EQ (fresh.holdDb, 6.0f) << "after 45 readings of 0";
    EXPECT_FLOAT_EQ (fresh.grDb, 0.0f);
    fresh.pushReading (0.0f);
    EXPECT_NEAR (fresh.holdDb, 5.7f, 1.0e-5f) << "after the 46th";
    fresh.pushReading (0.0f);
    EXPECT_NEAR (fresh.holdDb, 5.4f, 1.0e-5f) << "after the 47th";
    for (int n = 0; n < 30; ++n)
        fresh.pushReading (0.0f);
    EXPECT_FLOAT_EQ (fresh.holdDb, 0.0f) << "down to 0 in the end";
    EXPECT_EQ (fresh.holdTicks, 0) << "a reading of 0 meets a hold of 0";
}

TEST (GrBar, RisesAtOnceAndResetsTheHoldOnEqualReadings)
{
    GrBar bar;
    bar.pushReading (10.0f);
    for (int n = 0; n < 3; ++n)
        bar.pushReading (2.0f);
    EXPECT_NEAR (bar.grDb, 8.2f, 1.0e-5f);
    EXPECT_EQ (bar.holdTicks, 3);

    // A reading above the shown value shows in the same call, whatever the hold.
    bar.pushReading (9.0f);
    EXPECT_FLOAT_EQ (bar.grDb, 9.0f);
    EXPECT_FLOAT_EQ (bar.holdDb, 10.0f);
    EXPECT_EQ (bar.holdTicks, 4);

    // Equal to the hold counts as meeting it.
    bar.pushReading (10.0f);
    EXPECT_EQ (bar.holdTicks, 0);
    EXPECT_FLOAT_EQ (bar.holdDb, 10.0f);

    // The hold compares with the reading, not with the (slower) shown value: a reading below
    // the hold counts even while the shown value still sits above the reading.
    for (int n = 0; n < 46; ++n)
        bar.pushReading (9.9f);
    EXPECT_NEAR (bar.holdDb, 9.9f, 1.0e-5f) << "falls to, never below, the shown value";
    EXPECT_EQ (bar.holdTicks, 46);
}

TEST (GrBar, RepaintsOnlyWhenWhatItShowsChanges)
{
    GrBar bar;
    bar.setBounds (0, 0, 580, 44);
    bar.setVisible (true); // repaints travel only from visible components
    auto& probe = editortest::RepaintProbe::attach (bar);
    const auto repaintsAfter = [&] (float reading)
    {
        const auto before = probe.areas.size();
        bar.pushReading (reading);
        return probe.areas.size() - before;
    };

    EXPECT_EQ (repaintsAfter (0.0f), 0u) << "nothing to show yet";
    EXPECT_EQ (repaintsAfter (6.0f), 1u) << "a rise";
    EXPECT_EQ (repaintsAfter (6.0f), 0u) << "the same reading: value and hold stay";
    EXPECT_EQ (repaintsAfter (0.0f), 1u) << "the first step of the fall";

    // Down to 0 the fall repaints each reading; then the hold stands still until its 45 readings
    // are over, and nothing is repainted, although the meter counts them.
    int n = 1; // readings of 0 so far
    while (bar.grDb > 0.0f)
    {
        ++n;
        EXPECT_EQ (repaintsAfter (0.0f), 1u) << "fall, reading " << n;
    }
    ASSERT_LT (n, 45) << "the fall ends before the hold does";
    for (++n; n <= 45; ++n)
        ASSERT_EQ (repaintsAfter (0.0f), 0u) << "hold, reading " << n;
    EXPECT_EQ (bar.holdTicks, 45);
    EXPECT_EQ (repaintsAfter (0.0f), 1u) << "reading 46: the hold starts to fall";
    EXPECT_NEAR (bar.holdDb, 5.7f, 1.0e-5f);

    // The whole meter is repainted each time: the bar, the mark and the value text move together.
    for (const auto& area : probe.areas)
        EXPECT_EQ (area, bar.getLocalBounds());
}

TEST (GrBar, ValueTexts)
{
    struct Case { float gr; const char* text; };
    const Case cases[] = { { 0.0f, "0.0 dB" }, { 0.04f, "0.0 dB" }, { 3.2f, "-3.2 dB" },
                           { 12.0f, "-12.0 dB" }, { 30.0f, "-30.0 dB" } };

    for (const auto& c : cases)
    {
        GrBar bar;
        bar.pushReading (c.gr);
        EXPECT_EQ (bar.valueText(), c.text) << "reading " << c.gr;
    }

    GrBar bar;
    bar.pushReading (0.05f);
    EXPECT_TRUE (bar.valueText().startsWith ("-0.")) << "0.05 is shown negated, got " << bar.valueText();
}

TEST (GrBar, LayoutAtScaleOneInTheEditorsBounds)
{
    const auto geo = GrBar::computeGeometry (580.0f, 44.0f, 1.0f);
    EXPECT_TRUE (widgettest::sameValues (geo.band, juce::Rectangle<float> (0.0f, 0.0f, 580.0f, 24.0f)));
    EXPECT_TRUE (widgettest::sameValues (geo.label, juce::Rectangle<float> (0.0f, 0.0f, 40.0f, 24.0f)));
    EXPECT_TRUE (widgettest::sameValues (geo.value, juce::Rectangle<float> (510.0f, 0.0f, 70.0f, 24.0f)));
    EXPECT_TRUE (widgettest::sameValues (geo.bar, juce::Rectangle<float> (40.0f, 4.0f, 460.0f, 16.0f)));
    EXPECT_FLOAT_EQ (geo.tickX[0], 155.0f);
    EXPECT_FLOAT_EQ (geo.tickX[1], 270.0f);
    EXPECT_FLOAT_EQ (geo.tickX[2], 385.0f);
    EXPECT_FLOAT_EQ (geo.tickTop, 20.0f);
    EXPECT_FLOAT_EQ (geo.tickBottom, 25.0f);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ (geo.tickLabels[i].getY(), 25.0f);
        EXPECT_FLOAT_EQ (geo.tickLabels[i].getBottom(), 37.0f);
        EXPECT_FLOAT_EQ (geo.tickLabels[i].getCentreX(), geo.tickX[i]);
    }

    // At a window width of 480 (s = 0.75) in (22, 411, 435, 33).
    const auto small = GrBar::computeGeometry (435.0f, 33.0f, 0.75f);
    EXPECT_TRUE (widgettest::sameValues (small.bar, juce::Rectangle<float> (30.0f, 3.0f, 435.0f - 30.0f - 52.5f - 7.5f, 12.0f)));

    // Narrower than the label: the label takes all, value and bar get nothing.
    const auto narrow = GrBar::computeGeometry (30.0f, 44.0f, 1.0f);
    EXPECT_FLOAT_EQ (narrow.label.getWidth(), 30.0f);
    EXPECT_FLOAT_EQ (narrow.value.getWidth(), 0.0f);
    EXPECT_FLOAT_EQ (narrow.bar.getWidth(), 0.0f);

    // Lower than the band: the band takes the height, the bar stays 16 units and centred.
    const auto low = GrBar::computeGeometry (580.0f, 10.0f, 1.0f);
    EXPECT_FLOAT_EQ (low.band.getHeight(), 10.0f);
    EXPECT_FLOAT_EQ (low.bar.getY(), -3.0f);
}

TEST (GrBar, PaintsBarShadowHoldAndScale)
{
    GrBar bar;
    bar.setBounds (0, 0, 580, 44);

    // Empty: outline, label, value and scale; nothing inside the bar.
    {
        const auto image = widgettest::snapshot (bar, "grbar_empty");
        EXPECT_TRUE (pixelIs (image, 41, 12, quorel::ink, 0)) << "outline, left";
        EXPECT_TRUE (pixelIs (image, 270, 5, quorel::ink, 0)) << "outline, top";
        EXPECT_TRUE (pixelIsBlank (image, 100, 12)) << "empty bar";
        EXPECT_TRUE (pixelIsBlank (image, 270, 1)) << "no hold mark";
        EXPECT_TRUE (pixelIs (image, 155, 22, quorel::ink, 0)) << "tick at -6";
        EXPECT_TRUE (pixelIs (image, 385, 24, quorel::ink, 0)) << "tick at -18";
        EXPECT_TRUE (pixelIsBlank (image, 156, 22)) << "ticks are one pixel wide";
        EXPECT_TRUE (pixelIsBlank (image, 155, 26)) << "tick ends at 25";
    }

    // Partly full: 6 dB fills a quarter, to x = 155; the hold at 12 dB marks x = 270.
    bar.pushReading (12.0f);
    for (int n = 0; n < 10; ++n)
        bar.pushReading (6.0f);
    ASSERT_FLOAT_EQ (bar.grDb, 6.0f);
    ASSERT_FLOAT_EQ (bar.holdDb, 12.0f);
    {
        const auto image = widgettest::snapshot (bar, "grbar_partly");
        EXPECT_TRUE (pixelIs (image, 100, 12, quorel::ink, 0)) << "fill";
        EXPECT_TRUE (pixelIs (image, 153, 12, quorel::ink, 0)) << "fill up to 155";
        EXPECT_TRUE (pixelIsBlank (image, 200, 12)) << "beyond the fill";
        EXPECT_TRUE (pixelIs (image, 156, 12, quorel::orange, 0)) << "shadow, 3 px right of the fill";
        EXPECT_TRUE (pixelIs (image, 100, 21, quorel::orange, 0)) << "shadow, below the bar";
        EXPECT_TRUE (pixelIs (image, 270, 1, quorel::ink, 0)) << "hold mark above the bar";
        EXPECT_TRUE (pixelIs (image, 270, 22, quorel::ink, 0)) << "hold mark below the bar";
        EXPECT_TRUE (pixelIsBlank (image, 273, 1)) << "hold mark is 3 px wide";
        EXPECT_TRUE (pixelIsBlank (image, 269, 24)) << "hold mark ends 4 px below the bar";
    }

    // Full: 30 dB fills the bar; the hold at full scale stands at its right end.
    bar.pushReading (30.0f);
    {
        const auto image = widgettest::snapshot (bar, "grbar_full");
        EXPECT_EQ (bar.valueText(), "-30.0 dB");
        EXPECT_TRUE (pixelIs (image, 490, 12, quorel::ink, 0)) << "full fill";
        EXPECT_TRUE (pixelIs (image, 500, 1, quorel::ink, 0)) << "hold mark at the end";
        EXPECT_TRUE (pixelIs (image, 502, 21, quorel::orange, 0)) << "shadow past the bar's end";
        EXPECT_TRUE (pixelIsBlank (image, 505, 12)) << "gap before the value text";

        // The value text is right-aligned in (510, 0, 70, 24), the label left-aligned in the first 40.
        int valueInk = 0, labelInk = 0;
        for (int y = 0; y < 24; ++y)
        {
            for (int x = 510; x < 580; ++x)
                valueInk += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
            for (int x = 0; x < 40; ++x)
                labelInk += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
        }
        EXPECT_GT (valueInk, 40);
        EXPECT_GT (labelInk, 20);
    }

    // A hold of 0.05 or less draws no mark.
    GrBar low;
    low.setBounds (0, 0, 580, 44);
    low.pushReading (0.05f);
    const auto image = widgettest::snapshot (low, "grbar_tiny_hold");
    EXPECT_TRUE (pixelIsBlank (image, 40, 1)) << "no hold mark at 0.05";
}
