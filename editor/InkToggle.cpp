#include "editor/InkToggle.h"

#include "editor/Look.h"

namespace quorel
{
    InkToggle::InkToggle (juce::AudioProcessorValueTreeState& state,
                          const juce::String& parameterID,
                          juce::String buttonText,
                          juce::String tooltip,
                          bool drawIconOnly)
        : juce::Button (buttonText),
          iconOnly (drawIconOnly)
    {
        setClickingTogglesState (true);
        setTooltip (tooltip);

        // The keyboard belongs to the host: a focused button would take Return and Tab.
        setWantsKeyboardFocus (false);
        setMouseClickGrabsKeyboardFocus (false);

        // Last, so the toggle shows the parameter's value at once and every click reaches it.
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, parameterID, *this);
    }

    InkToggle::~InkToggle()
    {
        attachment.reset();
    }

    InkToggle::Geometry InkToggle::computeGeometry (float width, float height, bool down)
    {
        Geometry geo {};
        const float d  = juce::jmax (0.08f * height, 2.0f);
        const float fw = juce::jmax (width - d, 0.0f);
        const float fh = juce::jmax (height - d, 0.0f);
        const float p  = down ? d * 0.5f : 0.0f;

        geo.shadowOffset = d;
        geo.pressShift   = p;
        geo.outline      = juce::jmax (0.06f * height, 1.5f);
        geo.face         = { p, p, fw, fh };
        geo.shadow       = { d + p, d + p, fw, fh };

        // The icon box is inset by a fifth of the face width on both axes.
        const float r = 0.2f * fw;
        geo.icon = { p + r, p + r, juce::jmax (fw - 2.0f * r, 0.0f), juce::jmax (fh - 2.0f * r, 0.0f) };
        return geo;
    }

    void InkToggle::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
    {
        const auto geo = computeGeometry ((float) getWidth(), (float) getHeight(), shouldDrawButtonAsDown);
        const bool on = getToggleState();

        // The shadow moves with the face, so it keeps its offset while pressed.
        g.setColour (orange);
        g.fillRect (geo.shadow);

        g.setColour (on ? ink : (shouldDrawButtonAsHighlighted ? paper.darker (0.05f) : paper));
        g.fillRect (geo.face);

        g.setColour (ink);
        g.drawRect (geo.face, geo.outline);

        g.setColour (on ? paper : ink);

        if (! iconOnly)
        {
            auto font = uiFont (0.42f * geo.face.getHeight());
            font.setExtraKerningFactor (0.04f);
            g.setFont (font);
            g.drawText (getButtonText(), geo.face, juce::Justification::centred, true);
            return;
        }

        // Balance scale: a beam near the top, a post, a base, and two half-ellipse pans hanging
        // from strings at the beam's ends.
        const float ix = geo.icon.getX();
        const float iy = geo.icon.getY();
        const float iw = geo.icon.getWidth();
        const float ih = geo.icon.getHeight();

        const float t  = juce::jmax (0.09f * iw, 1.5f);
        const float by = iy + 0.22f * ih;
        const float cx = ix + 0.5f * iw;

        g.fillRect (juce::Rectangle<float> (ix, by - t / 2.0f, iw, t));
        g.fillRect (juce::Rectangle<float> (cx - t / 2.0f, iy, t, ih));
        g.fillRect (juce::Rectangle<float> (cx - 0.22f * iw, iy + ih - t, 0.44f * iw, t));

        const float py = by + 0.36f * ih;
        const float rx = 0.16f * iw;
        const float ry = 0.8f * rx;

        for (const float px : { ix + 0.14f * iw, (ix + iw) - 0.14f * iw })
        {
            // JUCE's arc angles run clockwise from twelve o'clock: pi/2 to 3pi/2 is the lower half.
            juce::Path pan;
            pan.addCentredArc (px, py, rx, ry, 0.0f, 1.5707964f, 4.712389f, true);
            pan.closeSubPath();
            g.fillPath (pan);

            g.drawLine (px, by, px, py, 0.6f * t);
        }
    }
}
