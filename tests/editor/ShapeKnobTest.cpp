/*
 * Tests the ShapeKnob rotary control: how it is built and bound to its parameter, its shape paths
 * in a 100-unit design box, the layout numbers from computeGeometry, value and caption text, the
 * painted pixels, and mouse handling. The fixture owns a QuorelProcessor whose value-tree state
 * every knob binds to, and makeKnob builds a knob with given bounds, scale and caption height.
 * Tests change parameters from outside the knob through widgettest::setParameter, then read the
 * knob's geometry, text or a snapshot image. Mouse tests put the knob on the desktop with
 * OnDesktop so that events take JUCE's real input path. Most pixel probes are placed relative to
 * geo.centre, so they land where intended only while the geometry test holds.
 */
#include "WidgetTestSupport.h"

#include "editor/Look.h"
#include "editor/ShapeKnob.h"

using quorel::ShapeKnob;
using widgettest::pixelIs;
using widgettest::pixelIsBlank;

namespace
{
    // Rotary angles are measured clockwise from straight up, so the midpoint of the two ends, (5
    // pi / 4 + 11 pi / 4) / 2, is 2 pi.
    constexpr float startAngle = 3.9269907f; // 5 pi / 4: down to the left
    constexpr float endAngle   = 8.6393795f; // 11 pi / 4: down to the right
    constexpr float upAngle    = 6.2831853f; // 2 pi: straight up

    class ShapeKnobTest : public ::testing::Test
    {
    protected:
        // gtest builds a new fixture for each test, so every test starts from a fresh processor
        // with default parameter values, and changes made in one test do not carry over to
        // another.
        QuorelProcessor processor;

        std::unique_ptr<ShapeKnob> makeKnob (const char* id, const char* caption, int shape,
                                             int width, int height, float scale, float fontHeight)
        {
            // The tooltip is the caption plus "\ntip", which the first test checks back as
            // "HEAT\ntip".
            auto knob = std::make_unique<ShapeKnob> (processor.apvts, id, caption, shape, juce::String (caption) + "\ntip");
            knob->setBounds (0, 0, width, height);
            // scale and fontHeight are plain fields set after the bounds. The band and body sizes
            // that computeGeometry reports change with them, as the HEAT and INPUT cases show.
            knob->scale = scale;
            knob->fontHeight = fontHeight;
            return knob;
        }

        // The HEAT knob as the editor lays it out at a width of 640 pixels.
        std::unique_ptr<ShapeKnob> makeHeat() { return makeKnob ("heat", "HEAT", ShapeKnob::circle, 193, 210, 1.0f, 19.0f); }
    };
}

TEST_F (ShapeKnobTest, SetsUpAsARotaryControlBoundToItsParameter)
{
    auto knob = makeHeat();

    // A rotary knob with no text box. The value appears in the caption instead, through valueText
    // and captionText.
    EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_FLOAT_EQ (knob->getRotaryParameters().startAngleRadians, startAngle);
    EXPECT_FLOAT_EQ (knob->getRotaryParameters().endAngleRadians, endAngle);
    EXPECT_TRUE (knob->getRotaryParameters().stopAtEnd);
    // 220 pixels of drag span the whole range, which DraggingSetsTheParameter relies on: 55 px is
    // a quarter, 25 of 100.
    EXPECT_EQ (knob->getMouseDragSensitivity(), 220);
    EXPECT_EQ (knob->getTooltip(), "HEAT\ntip");
    EXPECT_EQ (knob->label, "HEAT");
    EXPECT_EQ (knob->param, processor.apvts.getParameter ("heat"));
    // With no override, the text and pointer follow the bound parameter.
    EXPECT_FALSE (knob->valueOverride.has_value());
    EXPECT_DOUBLE_EQ (knob->getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ (knob->getMaximum(), 100.0);

    EXPECT_TRUE (knob->isDoubleClickReturnEnabled());
    // The double-click return value is the parameter's default: 0 for HEAT here, 2 for RATIO
    // below.
    EXPECT_DOUBLE_EQ (knob->getDoubleClickReturnValue(), 0.0);

    auto ratio = makeKnob ("ratio", "RATIO", ShapeKnob::circle, 145, 114, 1.0f, 14.0f);
    EXPECT_NEAR (ratio->getDoubleClickReturnValue(), 2.0, 1.0e-6);
}

TEST_F (ShapeKnobTest, ShapesFillTheirHundredUnitBox)
{
    const auto circle = ShapeKnob::makeShape (ShapeKnob::circle).getBounds();
    // Exact comparison: the shapes are built from values that floats hold exactly, so sameValues
    // needs no tolerance.
    EXPECT_TRUE (widgettest::sameValues (circle, juce::Rectangle<float> (6.0f, 6.0f, 88.0f, 88.0f)));

    const auto square = ShapeKnob::makeShape (ShapeKnob::roundedSquare);
    EXPECT_TRUE (widgettest::sameValues (square.getBounds(), juce::Rectangle<float> (8.0f, 8.0f, 84.0f, 84.0f)));
    EXPECT_TRUE (square.contains (50.0f, 9.0f)) << "straight edge reaches the box";
    // (50, 9) lies inside the straight top edge at y 8. (9, 9) sits one unit in from the corner,
    // where a 21-unit rounding leaves it outside.
    EXPECT_FALSE (square.contains (9.0f, 9.0f)) << "corner is rounded (21 units)";

    // The blob: eight cubic curves from (53, 4) round to (53, 4), closed.
    const auto blob = ShapeKnob::makeShape (ShapeKnob::blob);
    int cubics = 0, starts = 0, closes = 0;
    // Counts the path's elements by type, to show one subpath made of eight cubic segments and
    // closed once.
    for (juce::Path::Iterator it (blob); it.next();)
    {
        cubics += it.elementType == juce::Path::Iterator::cubicTo ? 1 : 0;
        starts += it.elementType == juce::Path::Iterator::startNewSubPath ? 1 : 0;
        closes += it.elementType == juce::Path::Iterator::closePath ? 1 : 0;
    }
    EXPECT_EQ (cubics, 8);
    EXPECT_EQ (starts, 1);
    EXPECT_EQ (closes, 1);
    EXPECT_TRUE (blob.contains (50.0f, 50.0f));
    EXPECT_FALSE (blob.contains (2.0f, 2.0f));
    const auto blobBounds = blob.getBounds();
    // Path bounds here take in the Bézier control points as well as the curve, so the box reaches
    // 3 to 99 across and 4 to 98 down.
    EXPECT_TRUE (widgettest::sameValues (blobBounds, juce::Rectangle<float> (3.0f, 4.0f, 96.0f, 94.0f))) << "extremes of the control points";

    // Shape ids with no matching shape yield an empty path; the knob then paints no body, as
    // OtherShapesAndAnUnknownShape checks with id 7.
    for (int other : { -1, 3, 42 })
        EXPECT_TRUE (ShapeKnob::makeShape (other).isEmpty()) << "shape " << other;
}

TEST_F (ShapeKnobTest, HeatKnobGeometryAtScaleOne)
{
    auto knob = makeHeat();
    const auto geo = knob->computeGeometry();

    // The expected values fit these relations: band 32.3 = 1.7 × 19, area 177.7 = 210 − 32.3, body
    // 167.038 = 0.94 × 177.7, and unit = body / 100.
    EXPECT_NEAR (geo.bandHeight, 32.3f, 0.0005f);
    EXPECT_NEAR (geo.areaHeight, 177.7f, 0.0005f);
    EXPECT_NEAR (geo.bodySize, 167.038f, 0.0005f);
    // The body is centred in the area: bodyX = (193 − 167.038) / 2 and bodyY = (177.7 − 167.038) /
    // 2.
    EXPECT_NEAR (geo.bodyX, 12.981f, 0.0005f);
    EXPECT_NEAR (geo.bodyY, 5.331f, 0.0005f);
    EXPECT_NEAR (geo.unit, 1.670f, 0.0005f);
    EXPECT_NEAR (4.0f * geo.unit, 6.682f, 0.0005f) << "body shadow offset";
    // In units: outline 3.6 u, pointer length 30 u, pointer thickness 8 u, centre dot 11 u. The
    // centre is (193 / 2, 177.7 / 2).
    EXPECT_NEAR (geo.outline, 6.013f, 0.0005f);
    EXPECT_NEAR (geo.pointerLength, 50.111f, 0.0005f);
    EXPECT_NEAR (geo.pointerThickness, 13.363f, 0.0005f);
    EXPECT_NEAR (3.0f * geo.unit, 5.011f, 0.0005f) << "pointer shadow offset";
    EXPECT_NEAR (geo.centreDot, 18.374f, 0.0005f);
    EXPECT_NEAR (geo.centre.x, 96.5f, 0.0005f);
    EXPECT_NEAR (geo.centre.y, 88.85f, 0.0005f);

    const auto text = knob->captionText();
    ASSERT_EQ (text.getNumAttributes(), 2);
    EXPECT_FLOAT_EQ (text.getAttribute (0).font.getHeight(), 19.0f);
    // The value part of the caption is 0.88 of the caption height: 19 × 0.88 = 16.72.
    EXPECT_FLOAT_EQ (text.getAttribute (1).font.getHeight(), 16.72f);
}

TEST_F (ShapeKnobTest, SmallKnobKeepsTheMinimumOutline)
{
    // INPUT at a window width of 480 pixels: 72 x 58, s = 0.75, caption 13 units.
    auto knob = makeKnob ("input", "INPUT", ShapeKnob::circle, 72, 58, 0.75f, 13.0f);
    const auto geo = knob->computeGeometry();

    // 16.575 = 1.7 × 13 × 0.75. The body is 0.94 × (58 − 16.575) ≈ 38.94, with the height the
    // limit rather than the 72 px width.
    EXPECT_NEAR (geo.bandHeight, 16.575f, 0.0005f);
    EXPECT_NEAR (geo.bodySize, 38.94f, 0.0005f);
    EXPECT_NEAR (geo.unit, 0.389f, 0.0005f);
    // The outline has a floor of 1.5 px: here 3.6 u is about 1.40 px. The pointer's floor of 2 px
    // does not bind, since 8 u is about 3.11 px.
    EXPECT_FLOAT_EQ (geo.outline, 1.5f) << "3.6 u would be " << 3.6f * geo.unit;
    EXPECT_FLOAT_EQ (geo.pointerThickness, juce::jmax (8.0f * geo.unit, 2.0f));

    // A knob no taller than its band: the body shrinks to nothing at the top centre.
    auto flat = makeKnob ("heat", "HEAT", ShapeKnob::circle, 100, 20, 1.0f, 19.0f);
    const auto flatGeo = flat->computeGeometry();
    // The 32.3 px band is taller than the 20 px knob, so the area is clamped to zero rather than
    // going negative.
    EXPECT_FLOAT_EQ (flatGeo.areaHeight, 0.0f);
    EXPECT_FLOAT_EQ (flatGeo.bodySize, 0.0f);
    // With a zero body, bodyX is half the width, 100 / 2.
    EXPECT_FLOAT_EQ (flatGeo.bodyX, 50.0f);
    EXPECT_FLOAT_EQ (flatGeo.bodyY, 0.0f);
    EXPECT_FLOAT_EQ (flatGeo.outline, 1.5f);
    EXPECT_FLOAT_EQ (flatGeo.pointerThickness, 2.0f);
    // Painting a zero-size body must not fail; the snapshot is taken only to exercise paint.
    widgettest::snapshot (*flat, "knob_flat"); // paints without trouble
}

TEST_F (ShapeKnobTest, PointerAnglesFollowTheSlidersMapping)
{
    struct Case { const char* id; float value; float angle; };
    const Case cases[] = {
        { "heat",    0.0f,   startAngle },
        { "heat",    50.0f,  upAngle },
        { "heat",    100.0f, endAngle },
        { "input",   -12.0f, startAngle },
        { "input",   0.0f,   upAngle },
        { "input",   12.0f,  endAngle },
        { "ratio",   1.0f,   startAngle },
        { "ratio",   4.0f,   upAngle },   // the skewed range has 4 at its centre
        { "ratio",   20.0f,  endAngle },
        { "attack",  20.0f,  upAngle },
        { "release", 100.0f, upAngle },
    };

    for (const auto& c : cases)
    {
        // Each case builds a new knob on the shared processor before setting the value, so the
        // knob picks the change up through its binding rather than at construction.
        auto knob = makeKnob (c.id, "K", ShapeKnob::circle, 145, 114, 1.0f, 14.0f);
        widgettest::setParameter (processor, c.id, c.value);
        const auto geo = knob->computeGeometry();
        EXPECT_NEAR (geo.angle, c.angle, 1.0e-4f) << c.id << " at " << c.value;

        // The tip lies one pointer length from the centre along the angle.
        EXPECT_NEAR (geo.tip.getDistanceFrom (geo.centre), geo.pointerLength, 1.0e-3f);
    }

    // Straight up: the tip is directly above the centre.
    auto ratio = makeKnob ("ratio", "RATIO", ShapeKnob::circle, 145, 114, 1.0f, 14.0f);
    widgettest::setParameter (processor, "ratio", 4.0f);
    const auto geo = ratio->computeGeometry();
    EXPECT_NEAR (geo.tip.x, geo.centre.x, 0.01f);
    EXPECT_NEAR (geo.tip.y, geo.centre.y - geo.pointerLength, 0.01f);

    const auto image = widgettest::snapshot (*ratio, "knob_ratio_4");
    const int cx = juce::roundToInt (geo.centre.x);
    // Probes at 0.7 of the pointer length, on the vertical through the centre: above lies the
    // pointer, below lies plain body.
    EXPECT_TRUE (pixelIs (image, cx, (int) (geo.centre.y - 0.7f * geo.pointerLength), quorel::ink)) << "pointer above the centre";
    EXPECT_TRUE (pixelIs (image, cx, (int) (geo.centre.y + 0.7f * geo.pointerLength), quorel::paper)) << "body below the centre";
}

TEST_F (ShapeKnobTest, ValueTextsCarryTheirUnits)
{
    struct Case { const char* id; float value; const char* text; };
    const Case cases[] = {
        { "heat",      42.7f,  "43" },        // "%" is not shown
        { "glue",      0.0f,   "0" },
        { "puff",      100.0f, "100" },
        { "ratio",     4.0f,   "4.0:1" },     // ":1" follows without a space
        { "ratio",     2.0f,   "2.0:1" },
        { "attack",    80.0f,  "80 ms" },
        { "attack",    5.0f,   "5.0 ms" },
        { "release",   10.0f,  "10 ms" },
        { "input",     -3.5f,  "-3.5 dB" },
        { "output",    0.0f,   "0.0 dB" },
        { "threshold", -30.0f, "-30.0 dB" },
    };

    for (const auto& c : cases)
    {
        auto knob = makeKnob (c.id, "K", ShapeKnob::circle, 145, 114, 1.0f, 14.0f);
        widgettest::setParameter (processor, c.id, c.value);
        EXPECT_EQ (knob->valueText(), c.text) << c.id << " at " << c.value;
    }
}

TEST_F (ShapeKnobTest, OverrideShowsItsOwnValueInsideAndOutsideTheRange)
{
    auto knob = makeKnob ("output", "OUTPUT", ShapeKnob::circle, 100, 78, 1.0f, 13.0f);
    // The parameter is 6 dB, so after the override is cleared the pointer must sit at (6 + 12) /
    // 24 = 0.75 of the sweep.
    widgettest::setParameter (processor, "output", 6.0f);

    struct Case { float override; const char* text; float angle; };
    const Case cases[] = {
        { -15.3f, "-15.3 dB", startAngle }, // outside: the number itself, pointer parked at -12
        { -60.0f, "-60.0 dB", startAngle },
        { 12.5f,  "12.5 dB",  endAngle },
        { 2.5f,   "2.5 dB",   startAngle + (endAngle - startAngle) * (14.5f / 24.0f) }, // the parameter's own text
        { -12.0f, "-12.0 dB", startAngle },
        { 12.0f,  "12.0 dB",  endAngle },
        { 0.04f,  "0.0 dB",   startAngle + (endAngle - startAngle) * (12.04f / 24.0f) }, // text snaps, pointer does not
    };

    for (const auto& c : cases)
    {
        knob->valueOverride = c.override;
        EXPECT_EQ (knob->valueText(), c.text) << "override " << c.override;
        EXPECT_NEAR (knob->computeGeometry().angle, c.angle, 1.0e-3f) << "override " << c.override;
    }

    knob->valueOverride = -15.3f;
    const auto text = knob->captionText();
    // The caption joins label and value with two spaces. The first attribute covers those eight
    // characters ("OUTPUT" and the spaces), and the second covers the value.
    EXPECT_EQ (text.getText(), "OUTPUT  -15.3 dB");
    ASSERT_EQ (text.getNumAttributes(), 2);
    EXPECT_EQ (text.getAttribute (0).range, juce::Range<int> (0, 8));
    EXPECT_EQ (text.getAttribute (0).colour, quorel::ink);
    EXPECT_FLOAT_EQ (text.getAttribute (0).font.getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (text.getAttribute (0).font.getExtraKerningFactor(), 0.0f);
    // The value colour is ink with its alpha byte replaced by 0xCC; its font is 0.88 of the
    // caption height with 0.02 extra kerning.
    EXPECT_EQ (text.getAttribute (1).colour.getARGB(), (quorel::ink.getARGB() & 0x00FFFFFFu) | 0xCC000000u);
    EXPECT_FLOAT_EQ (text.getAttribute (1).font.getHeight(), 13.0f * 0.88f);
    EXPECT_FLOAT_EQ (text.getAttribute (1).font.getExtraKerningFactor(), 0.02f);
    EXPECT_EQ (text.getJustification(), juce::Justification::centred);
    widgettest::snapshot (*knob, "knob_output_override");

    // Emptying the override returns to the parameter.
    knob->valueOverride.reset();
    EXPECT_EQ (knob->valueText(), "6.0 dB");
    EXPECT_NEAR (knob->computeGeometry().angle, startAngle + (endAngle - startAngle) * 0.75f, 1.0e-3f);
}

TEST_F (ShapeKnobTest, PaintsShadowBodyOutlineAndPointer)
{
    auto knob = makeHeat();
    const auto geo = knob->computeGeometry();
    const auto image = widgettest::snapshot (*knob, "knob_heat_rest");

    // Truncates rather than rounds, matching the integer pixel probes used throughout this file.
    const auto at = [&geo] (float dx, float dy) { return juce::Point<int> ((int) (geo.centre.x + dx), (int) (geo.centre.y + dy)); };
    const auto check = [&image] (juce::Point<int> p, juce::Colour c) { return pixelIs (image, p.x, p.y, c); };

    // Body radius 44 u = 73.5 px, outline 6 px across it; the shadow is the circle 6.68 px
    // right and down, so along the down-right diagonal it reaches 83 px from the centre.
    EXPECT_TRUE (check (at (30.0f, -30.0f), quorel::paper)) << "body";
    EXPECT_TRUE (check (at (56.6f, 56.6f), quorel::orange)) << "shadow beyond the body, down right";
    EXPECT_TRUE (check (at (0.0f, -73.5f), quorel::ink)) << "outline at the top";
    EXPECT_TRUE (check (at (-73.5f, 0.0f), quorel::ink)) << "outline at the left";
    EXPECT_TRUE (pixelIsBlank (image, 2, 2)) << "outside the shape";
    // The shadow lies down and to the right, so up-left at 60 px diagonal, which is outside the
    // 73.5 px body, nothing is painted.
    EXPECT_TRUE (pixelIsBlank (image, (int) (geo.centre.x - 60.0f), (int) (geo.centre.y - 60.0f))) << "up left, the shadow stays inside";

    // HEAT at 0 points down to the left; its shadow lies 5 px right and down, which here is
    // across the pointer: a band of orange on its lower-right side.
    const float d = geo.pointerLength * 0.5f / std::sqrt (2.0f);
    EXPECT_TRUE (check (at (-d, d), quorel::ink)) << "pointer";
    EXPECT_TRUE (check (at (-d + 7.5f, d + 7.5f), quorel::orange)) << "pointer shadow";
    EXPECT_TRUE (check (at (d, -d), quorel::paper)) << "no pointer up right";
    EXPECT_TRUE (check (at (0.0f, 0.0f), quorel::ink)) << "centre dot";
    EXPECT_TRUE (check (at (0.0f, 8.0f), quorel::ink)) << "centre dot, 9.2 px radius";
    // The tip lies about 50.1 / 1.414 ≈ 35.4 px from the centre along each axis.
    EXPECT_TRUE (check (at (-35.4f, 35.4f), quorel::ink)) << "tip dot";

    // The caption band holds ink text and nothing orange.
    int inkPixels = 0, orangePixels = 0;
    // Scans rows strictly inside the caption band, from just below its top edge to the bottom of
    // the 210 px image. Ink is judged as opaque, low red and some blue; orange as high red and low
    // green.
    for (int y = (int) (210.0f - geo.bandHeight) + 1; y < 210; ++y)
        for (int x = 0; x < 193; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            inkPixels += c.getAlpha() > 200 && c.getRed() < 60 && c.getBlue() > 80 ? 1 : 0;
            orangePixels += c.getRed() > 200 && c.getGreen() < 150 ? 1 : 0;
        }
    EXPECT_GT (inkPixels, 80) << "caption text";
    EXPECT_EQ (orangePixels, 0);
}

TEST_F (ShapeKnobTest, HoverDarkensOnlyTheBody)
{
    auto knob = makeHeat();
    const auto geo = knob->computeGeometry();
    widgettest::OnDesktop screen (*knob);

    const auto inBody = juce::Point<float> (geo.centre.x + 30.0f, geo.centre.y - 30.0f);
    screen.move (inBody);
    // The hover tint depends on JUCE's mouse tracking, so the knob must be on the desktop and the
    // move sent through its peer.
    ASSERT_TRUE (knob->isMouseOverOrDragging());

    const auto image = widgettest::snapshot (*knob, "knob_heat_hover");
    const auto hover = juce::Colour (232, 227, 219);
    EXPECT_EQ (quorel::paper.darker (0.04f), hover);
    // Tolerance 0: the hovered body must be exactly paper darkened by 0.04, while the shadow and
    // outline keep their usual colours.
    EXPECT_TRUE (pixelIs (image, (int) inBody.x, (int) inBody.y, hover, 0)) << "body under the mouse";
    EXPECT_TRUE (pixelIs (image, (int) (geo.centre.x + 56.6f), (int) (geo.centre.y + 56.6f), quorel::orange)) << "shadow";
    EXPECT_TRUE (pixelIs (image, (int) geo.centre.x, (int) (geo.centre.y - 73.5f), quorel::ink)) << "outline";

    // Moving to negative coordinates takes the mouse off the knob, and the next snapshot must be
    // plain paper again.
    screen.move ({ -50.0f, -50.0f });
    EXPECT_FALSE (knob->isMouseOverOrDragging());
    const auto after = widgettest::snapshot (*knob, "knob_heat_after_hover");
    EXPECT_TRUE (pixelIs (after, (int) inBody.x, (int) inBody.y, quorel::paper, 0)) << "back to paper";
}

TEST_F (ShapeKnobTest, OtherShapesAndAnUnknownShape)
{
    auto glue = makeKnob ("glue", "GLUE", ShapeKnob::roundedSquare, 193, 210, 1.0f, 19.0f);
    auto puff = makeKnob ("puff", "PUFF", ShapeKnob::blob, 193, 210, 1.0f, 19.0f);
    // Puff at 75 turns its pointer away from the up-left probe, so that pixel shows body paper.
    widgettest::setParameter (processor, "puff", 75.0f);

    for (auto* knob : { glue.get(), puff.get() })
    {
        const auto geo = knob->computeGeometry();
        const auto image = widgettest::snapshot (*knob, "knob_" + knob->label.toLowerCase());
        EXPECT_TRUE (pixelIs (image, (int) (geo.centre.x - 30.0f), (int) (geo.centre.y - 30.0f), quorel::paper)) << knob->label;
        EXPECT_TRUE (pixelIs (image, (int) geo.centre.x, (int) geo.centre.y, quorel::ink)) << knob->label << " centre dot";
    }

    // The rounded square's top edge: outline at y0 + 8 u, shadow just below its bottom edge.
    const auto geo = glue->computeGeometry();
    const auto image = widgettest::snapshot (*glue, "knob_glue");
    // The square's straight top edge sits at 8 units. Its bottom edge is at 92 units, and the
    // shadow is 4 u ≈ 6.7 px down, so 5 px below that edge still falls in orange.
    EXPECT_TRUE (pixelIs (image, (int) geo.centre.x, (int) (geo.bodyY + 8.0f * geo.unit), quorel::ink)) << "square outline";
    EXPECT_TRUE (pixelIs (image, (int) geo.centre.x, (int) (geo.bodyY + 92.0f * geo.unit + 5.0f), quorel::orange)) << "square shadow";

    // Shape 7 draws no body, shadow or outline; the pointer, dots and text still are.
    auto odd = makeKnob ("heat", "HEAT", 7, 193, 210, 1.0f, 19.0f);
    const auto oddGeo = odd->computeGeometry();
    const auto oddImage = widgettest::snapshot (*odd, "knob_unknown_shape");
    EXPECT_TRUE (pixelIsBlank (oddImage, (int) (oddGeo.centre.x + 30.0f), (int) (oddGeo.centre.y - 30.0f))) << "no body";
    EXPECT_TRUE (pixelIsBlank (oddImage, (int) (oddGeo.centre.x + 56.6f), (int) (oddGeo.centre.y + 56.6f))) << "no shadow";
    EXPECT_TRUE (pixelIsBlank (oddImage, (int) oddGeo.centre.x, (int) (oddGeo.centre.y - 73.5f))) << "no outline";
    EXPECT_TRUE (pixelIs (oddImage, (int) oddGeo.centre.x, (int) oddGeo.centre.y, quorel::ink)) << "centre dot";
}

TEST_F (ShapeKnobTest, DraggingSetsTheParameter)
{
    auto knob = makeHeat();
    const auto geo = knob->computeGeometry();
    widgettest::OnDesktop screen (*knob);
    const auto centre = geo.centre;

    // 220 pixels of drag cover the range; up and right both raise the value.
    screen.press (centre);
    // 55 px up covers a quarter of the 220 px drag range, from 0 to 25.
    screen.drag (centre.translated (0.0f, -55.0f));
    EXPECT_NEAR (widgettest::parameterValue (processor, "heat"), 25.0f, 0.01f) << "55 px up";
    // Adding 55 px right gives 110 px of combined travel, half the range.
    screen.drag (centre.translated (55.0f, -55.0f));
    EXPECT_NEAR (widgettest::parameterValue (processor, "heat"), 50.0f, 0.01f) << "and 55 px right";
    EXPECT_TRUE (knob->isMouseOverOrDragging());
    // Dragging far past the range stops at the maximum because stopAtEnd is set.
    screen.drag (centre.translated (0.0f, -400.0f));
    EXPECT_FLOAT_EQ (widgettest::parameterValue (processor, "heat"), 100.0f) << "stops at the end";
    screen.release (centre.translated (0.0f, -400.0f));

    EXPECT_DOUBLE_EQ (knob->getValue(), 100.0);
    // The parameter's normalised value reaches 1.0 when the slider sits at its 100 maximum.
    EXPECT_FLOAT_EQ (processor.apvts.getParameter ("heat")->getValue(), 1.0f);
}

TEST_F (ShapeKnobTest, FollowsTheParameterAndReturnsToItsDefault)
{
    auto heat = makeHeat();
    auto ratio = makeKnob ("ratio", "RATIO", ShapeKnob::circle, 145, 114, 1.0f, 14.0f);

    // A change from outside (host automation on the message thread) moves the knob.
    widgettest::setParameter (processor, "heat", 70.0f);
    widgettest::setParameter (processor, "ratio", 10.0f);
    EXPECT_NEAR (heat->getValue(), 70.0, 1.0e-4);
    EXPECT_NEAR (ratio->getValue(), 10.0, 1.0e-4);
    // The value text follows the outside change, not only the slider position.
    EXPECT_EQ (heat->valueText(), "70");

    // Double-click returns each to its parameter's default.
    for (auto* knob : { heat.get(), ratio.get() })
    {
        widgettest::OnDesktop screen (*knob);
        const auto c = knob->computeGeometry().centre;
        // Two clicks at one spot, 30 ms apart by OnDesktop's clock, form a double-click. The pause
        // then puts more than the double-click interval before any further event.
        screen.click (c);
        screen.click (c);
        screen.pause();
    }
    EXPECT_FLOAT_EQ (widgettest::parameterValue (processor, "heat"), 0.0f);
    EXPECT_NEAR (widgettest::parameterValue (processor, "ratio"), 2.0f, 1.0e-5f);

    // An Alt-click does the same.
    widgettest::setParameter (processor, "ratio", 15.0f);
    {
        widgettest::OnDesktop screen (*ratio);
        // A single click with Alt held also resets to the default, with no second click needed.
        screen.click (ratio->computeGeometry().centre, juce::ModifierKeys::altModifier);
    }
    EXPECT_NEAR (widgettest::parameterValue (processor, "ratio"), 2.0f, 1.0e-5f);
}
