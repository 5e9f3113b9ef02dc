#include "editor/GrBar.h"

#include "editor/Look.h"
#include "engine/ExactFloat.h"

namespace quorel
{
    namespace
    {
        // The bar's full scale is 24 dB of reduction.
        float toProportion (float db)
        {
            return juce::jlimit (0.0f, 1.0f, db / 24.0f);
        }
    }

    GrBar::GrBar() = default;
    GrBar::~GrBar() = default;

    void GrBar::pushReading (float x)
    {
        const float shownDb = grDb;
        const float shownHoldDb = holdDb;

        // A rise shows at once; a fall is at most 0.6 dB per reading (about 18 dB/s at 33 ms).
        grDb = x > grDb ? x : juce::jmax (grDb - 0.6f, x);

        // The hold follows the readings themselves: it stays for 45 readings below it, then
        // falls 0.3 dB per reading, never below the shown value.
        if (x >= holdDb)
        {
            holdDb = x;
            holdTicks = 0;
        }
        else if (++holdTicks > 45)
        {
            holdDb = juce::jmax (holdDb - 0.3f, grDb);
        }

        // paint() draws grDb and holdDb and nothing else that a reading changes (holdTicks is not
        // shown): a steady reading, common while nothing is compressed, repaints nothing. Equal
        // bits, not equal values: the picture is a function of the two floats, so the same bits
        // always paint the same picture (a NaN included, which never equals itself).
        if (! (ExactFloat::sameBits (grDb, shownDb) && ExactFloat::sameBits (holdDb, shownHoldDb)))
            repaint();
    }

    juce::String GrBar::valueText() const
    {
        const float shown = grDb < 0.05f ? 0.0f : -grDb;
        return juce::String ((double) shown, 1) + " dB";
    }

    GrBar::Geometry GrBar::computeGeometry (float width, float height, float s)
    {
        Geometry geo {};

        auto band = juce::Rectangle<float> (0.0f, 0.0f, width, juce::jmin (height, 24.0f * s));
        geo.band = band;

        auto rest = band;
        geo.label = rest.removeFromLeft (40.0f * s);
        geo.value = rest.removeFromRight (70.0f * s);
        rest.removeFromRight (10.0f * s); // gap between bar and value text

        const float bh = band.getHeight();
        geo.bar = { rest.getX(), (bh - 16.0f * s) * 0.5f, rest.getWidth(), 16.0f * s };

        geo.tickTop    = geo.bar.getY() + 16.0f * s;
        geo.tickBottom = geo.tickTop + 5.0f * s;

        for (size_t i = 0; i < 3; ++i)
        {
            const float db = 6.0f * (float) (i + 1);
            const float x = geo.bar.getX() + db * geo.bar.getWidth() / 24.0f;
            geo.tickX[i] = x;
            geo.tickLabels[i] = { x - 15.0f * s, geo.tickBottom, 30.0f * s, 12.0f * s };
        }

        return geo;
    }

    void GrBar::paint (juce::Graphics& g)
    {
        const float s = scale;
        const auto geo = computeGeometry ((float) getWidth(), (float) getHeight(), s);
        const auto& bar = geo.bar;

        g.setColour (ink);
        g.setFont (uiFont (14.0f * s));
        g.drawText ("GR", geo.label, juce::Justification::centredLeft, true);

        g.setFont (uiFont (13.0f * s));
        g.drawText (valueText(), geo.value, juce::Justification::centredRight, true);

        const float fill = juce::jmax (bar.getWidth() * toProportion (grDb), 0.0f);

        g.setColour (orange);
        g.fillRect (juce::Rectangle<float> (bar.getX() + 3.0f * s, bar.getY() + 3.0f * s, fill, 16.0f * s));

        g.setColour (ink);
        g.fillRect (juce::Rectangle<float> (bar.getX(), bar.getY(), fill, 16.0f * s));
        g.drawRect (bar, juce::jmax (2.5f * s, 1.5f));

        if (holdDb > 0.05f)
            g.fillRect (juce::Rectangle<float> (bar.getX() + toProportion (holdDb) * bar.getWidth() - 1.5f * s,
                                                bar.getY() - 4.0f * s,
                                                3.0f * s,
                                                16.0f * s + 8.0f * s));

        g.setFont (uiFont (10.0f * s));

        for (size_t i = 0; i < 3; ++i)
        {
            g.drawVerticalLine (juce::roundToInt (geo.tickX[i]), geo.tickTop, geo.tickBottom);
            g.drawText (juce::String (-6 * (int) (i + 1)), geo.tickLabels[i], juce::Justification::centred, true);
        }
    }
}
