/*
 * Builds and paints the editor's rotary knob. The constructor ties the slider to one parameter
 * through an attachment and sets a 270-degree sweep. paint() takes every position in pixels from
 * computeGeometry(), draws a shape from makeShape() scaled out of its 100-unit box, then the
 * pointer and the caption band, whose text comes from captionText() and valueText(). All sizes
 * follow scale and fontHeight, and a set valueOverride replaces the slider's value in both the
 * pointer angle and the text.
 */
#include "editor/ShapeKnob.h"

#include "editor/Look.h"

namespace quorel
{
    ShapeKnob::ShapeKnob (juce::AudioProcessorValueTreeState& state,
                          const juce::String& parameterID,
                          juce::String caption,
                          int shapeToDraw,
                          juce::String tooltip)
        : param (state.getParameter (parameterID)),
          label (std::move (caption)),
          shape (shapeToDraw)
    {
        // Either a horizontal or a vertical drag turns the knob, and the value is drawn in the
        // caption band instead of a text box.
        setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

        // 5 pi / 4 to 11 pi / 4: a 270 degree sweep through the top, from down-left to down-right.
        setRotaryParameters (3.9269907f, 8.6393795f, true);
        // About 220 pixels of drag cover the whole range.
        setMouseDragSensitivity (220);
        setTooltip (tooltip);

        // The attachment gives the slider the parameter's range and value and keeps the two in
        // step both ways.
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, *this);

        // A double-click (or Alt-click) returns to the parameter's default.
        setDoubleClickReturnValue (true, param->convertFrom0to1 (param->getDefaultValue()));
    }

    ShapeKnob::~ShapeKnob() = default;

    juce::Path ShapeKnob::makeShape (int shapeToMake)
    {
        juce::Path path;

        // Each shape fills most of a 100 x 100 box. The circle is inset 6 units and the square 8
        // units with 21-unit corners. Any other value leaves the path empty, so paint() then draws
        // only the pointer, dots and caption.
        switch (shapeToMake)
        {
            case circle:
                path.addEllipse (6.0f, 6.0f, 88.0f, 88.0f);
                break;

            case roundedSquare:
                path.addRoundedRectangle (8.0f, 8.0f, 84.0f, 84.0f, 21.0f, 21.0f, true, true, true, true);
                break;

            case blob:
                // The outline's coordinates stay within about 3 to 99 units, so it fits the same
                // box as the other two shapes.
                path = juce::Drawable::parseSVGPath (
                    "M53 4 C67 4 69 16 81 20 C93 24 99 36 95 50 C99 64 91 76 79 82 C71 94 59 98 47 94 "
                    "C33 98 21 90 17 78 C5 70 3 56 9 44 C7 30 17 18 31 14 C37 6 45 4 53 4 Z");
                break;

            default:
                break;
        }

        return path;
    }

    ShapeKnob::Geometry ShapeKnob::computeGeometry()
    {
        const float w = (float) getWidth();
        const float h = (float) getHeight();
        const float s = scale;

        Geometry geo {};
        // At scale 1 and font height 19, the band is 32.3 px high.
        geo.bandHeight = fontHeight * 1.7f * s;
        // The clamp keeps a component shorter than the band from giving a negative body size.
        geo.areaHeight = juce::jmax (h - geo.bandHeight, 0.0f);
        // Example: 100 x 150 px at scale 1 gives an area of 117.7, a body of min (100, 117.7) x
        // 0.94 = 94, a top left of (3, 11.85) and a unit of 0.94.
        geo.bodySize   = juce::jmin (w, geo.areaHeight) * 0.94f;
        geo.bodyX      = (w - geo.bodySize) * 0.5f;
        geo.bodyY      = (geo.areaHeight - geo.bodySize) * 0.5f;
        geo.unit       = geo.bodySize / 100.0f;
        // The outline is 3.6 units but never thinner than 1.5 px; the example above gives 3.38 px.
        geo.outline    = juce::jmax (3.6f * geo.unit, 1.5f);

        // An override outside the range parks the pointer at the nearer end. The slider's own
        // mapping honours the range's skew, so a skewed range puts its centre value at the top.
        const double v = valueOverride.has_value()
                             ? juce::jlimit (getMinimum(), getMaximum(), (double) *valueOverride)
                             : getValue();
        const float proportion = (float) valueToProportionOfLength (v);
        const auto rotary = getRotaryParameters();
        // The start is 5 pi / 4 and the sweep 3 pi / 2. A proportion of 0.5 gives 3.927 + 2.356 =
        // 2 pi, which points straight up.
        geo.angle = rotary.startAngleRadians + (rotary.endAngleRadians - rotary.startAngleRadians) * proportion;

        geo.centre           = { geo.bodyX + geo.bodySize * 0.5f, geo.bodyY + geo.bodySize * 0.5f };
        geo.pointerLength    = geo.bodySize * 0.3f;
        // The angle runs clockwise from twelve o'clock and screen y grows downward, so sine gives
        // x and minus cosine gives y.
        geo.tip              = { geo.centre.x + std::sin (geo.angle) * geo.pointerLength,
                                 geo.centre.y - std::cos (geo.angle) * geo.pointerLength };
        geo.pointerThickness = juce::jmax (8.0f * geo.unit, 2.0f);
        geo.centreDot        = geo.bodySize * 0.11f;
        return geo;
    }

    juce::String ShapeKnob::valueText() const
    {
        juce::String text;

        if (valueOverride.has_value())
        {
            const float o = *valueOverride;

            // An override outside the range is printed as a raw number with one decimal (12.34
            // shows as "12.3"). An override inside it uses the parameter's own text, like the
            // value itself.
            if (o < (float) getMinimum() || o > (float) getMaximum())
                text = juce::String ((double) o, 1);
            else
                text = param->getText (param->convertTo0to1 (o), 0);
        }
        else
        {
            text = param->getCurrentValueAsText();
        }

        const auto unit = param->getLabel();

        // ":1" is attached with no space, "%" is dropped, and any other non-empty label follows a
        // space.
        if (unit == ":1")
            text << unit;
        else if (unit.isNotEmpty() && unit != "%")
            text << " " << unit;

        return text;
    }

    juce::AttributedString ShapeKnob::captionText() const
    {
        auto valueFont = uiFont (fontHeight * 0.88f * scale);
        valueFont.setExtraKerningFactor (0.02f);

        juce::AttributedString text;
        text.setJustification (juce::Justification::centred);
        // The caption and the value share one centred line, set apart by two spaces.
        text.append (label + "  ", uiFont (fontHeight * scale), ink);
        text.append (valueText(), valueFont, ink.withAlpha (0.8f));
        return text;
    }

    void ShapeKnob::paint (juce::Graphics& g)
    {
        const float w = (float) getWidth();
        const float h = (float) getHeight();
        const auto geo = computeGeometry();
        const float u = geo.unit;

        // The path is scaled from its 100-unit box to the body size and then moved to the body's
        // top left.
        const auto body = juce::AffineTransform::scale (u).translated (geo.bodyX, geo.bodyY);
        const auto path = makeShape (shape);

        g.setColour (orange);
        // The shadow is drawn first, 4 units right and down, so the body covers all but its
        // lower-right edge.
        g.fillPath (path, body.translated (4.0f * u, 4.0f * u));

        g.setColour (isMouseOverOrDragging() ? paper.darker (0.04f) : paper);
        g.fillPath (path, body);

        g.setColour (ink);
        // The stroke is centred on the outline, so half its thickness lies outside the filled
        // body.
        g.strokePath (path, juce::PathStrokeType (geo.outline), body);

        // The pointer's shadow sits three quarters of the body's shadow offset away.
        const auto shadowOffset = juce::Point<float> (3.0f * u, 3.0f * u);
        g.setColour (orange);
        g.drawLine ({ geo.centre + shadowOffset, geo.tip + shadowOffset }, geo.pointerThickness);
        g.setColour (ink);
        g.drawLine ({ geo.centre, geo.tip }, geo.pointerThickness);

        // A dot as wide as the pointer, drawn on the tip, rounds the pointer's end.
        g.fillEllipse (juce::Rectangle<float> (geo.centreDot, geo.centreDot).withCentre (geo.centre));
        g.fillEllipse (juce::Rectangle<float> (geo.pointerThickness, geo.pointerThickness).withCentre (geo.tip));

        juce::TextLayout layout;
        // The near-unbounded height means the text wraps only at the width. It is then drawn into
        // the band at the bottom.
        layout.createLayout (captionText(), w, 1.0e7f);
        layout.draw (g, { 0.0f, h - geo.bandHeight, w, geo.bandHeight });
    }
}
