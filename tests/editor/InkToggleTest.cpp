#include "WidgetTestSupport.h"

#include "editor/InkToggle.h"
#include "editor/Look.h"

#include <cstddef>
#include <memory>
#include <new>

using quorel::InkToggle;
using widgettest::pixelIs;
using widgettest::pixelIsBlank;

namespace
{
    const juce::Colour hoverFace (230, 225, 217);

    class InkToggleTest : public ::testing::Test
    {
    protected:
        QuorelProcessor processor;

        std::unique_ptr<InkToggle> make (const char* id, const char* text, bool iconOnly, int w, int h)
        {
            auto toggle = std::make_unique<InkToggle> (processor.apvts, id, text, juce::String (text) + "\ntip", iconOnly);
            toggle->setBounds (0, 0, w, h);
            return toggle;
        }

        // MULTIBAND as the editor lays it out at 640 pixels.
        std::unique_ptr<InkToggle> makeMultiband() { return make ("multiband", "MULTIBAND", false, 124, 42); }
        std::unique_ptr<InkToggle> makeMatch()     { return make ("match", "MATCH", true, 36, 36); }
    };
}

TEST_F (InkToggleTest, GeometryFollowsItsOwnBounds)
{
    // H = 20: both minimums apply (0.08 x 20 = 1.6 < 2, 0.06 x 20 = 1.2 < 1.5).
    const auto small = InkToggle::computeGeometry (100.0f, 20.0f, false);
    EXPECT_FLOAT_EQ (small.shadowOffset, 2.0f);
    EXPECT_FLOAT_EQ (small.outline, 1.5f);
    EXPECT_TRUE (widgettest::sameValues (small.face, juce::Rectangle<float> (0.0f, 0.0f, 98.0f, 18.0f)));
    EXPECT_TRUE (widgettest::sameValues (small.shadow, juce::Rectangle<float> (2.0f, 2.0f, 98.0f, 18.0f)));

    // MATCH at scale 1: 36 x 36.
    const auto match = InkToggle::computeGeometry (36.0f, 36.0f, false);
    EXPECT_NEAR (match.shadowOffset, 2.88f, 1.0e-5f);
    EXPECT_NEAR (match.face.getWidth(), 33.12f, 1.0e-4f);
    EXPECT_NEAR (match.face.getHeight(), 33.12f, 1.0e-4f);
    EXPECT_NEAR (match.icon.getX(), 6.624f, 1.0e-4f);
    EXPECT_NEAR (match.icon.getY(), 6.624f, 1.0e-4f);
    EXPECT_NEAR (match.icon.getWidth(), 19.872f, 1.0e-4f);
    EXPECT_NEAR (match.icon.getHeight(), 19.872f, 1.0e-4f);
    EXPECT_NEAR (match.outline, 2.16f, 1.0e-5f);

    // Pressed: face and shadow both move by d / 2.
    const auto pressed = InkToggle::computeGeometry (36.0f, 36.0f, true);
    EXPECT_NEAR (pressed.pressShift, 1.44f, 1.0e-5f);
    EXPECT_NEAR (pressed.face.getX(), 1.44f, 1.0e-5f);
    EXPECT_NEAR (pressed.shadow.getX(), 2.88f + 1.44f, 1.0e-5f);
    EXPECT_NEAR (pressed.shadow.getX() - pressed.face.getX(), match.shadowOffset, 1.0e-5f);
    EXPECT_NEAR (pressed.icon.getX(), 6.624f + 1.44f, 1.0e-4f);

    // An icon face 2.5 times as wide as high: the icon box has no height.
    const auto wide = InkToggle::computeGeometry (102.0f, 42.0f, false);
    EXPECT_FLOAT_EQ (wide.icon.getHeight(), 0.0f);
    EXPECT_GT (wide.icon.getWidth(), 0.0f);

    // Smaller than the shadow: the face vanishes rather than turning negative.
    const auto tiny = InkToggle::computeGeometry (1.0f, 1.0f, false);
    EXPECT_FLOAT_EQ (tiny.face.getWidth(), 0.0f);
    EXPECT_FLOAT_EQ (tiny.face.getHeight(), 0.0f);
}

TEST_F (InkToggleTest, SetsUpAsAToggleBoundToItsParameter)
{
    auto toggle = makeMultiband();
    EXPECT_EQ (toggle->getButtonText(), "MULTIBAND");
    EXPECT_EQ (toggle->getName(), "MULTIBAND");
    EXPECT_EQ (toggle->getTooltip(), "MULTIBAND\ntip");
    EXPECT_TRUE (toggle->getClickingTogglesState());
    EXPECT_FALSE (toggle->iconOnly);
    EXPECT_FALSE (toggle->getToggleState());
    EXPECT_TRUE (makeMatch()->iconOnly);

    // The current value shows at once.
    widgettest::setParameter (processor, "bypass", 1.0f);
    auto bypass = make ("bypass", "BYPASS", false, 88, 42);
    EXPECT_TRUE (bypass->getToggleState());
}

TEST_F (InkToggleTest, ClicksAndOutsideChangesGoThroughTheParameter)
{
    auto toggle = makeMultiband();
    widgettest::OnDesktop screen (*toggle);

    screen.click ({ 60.0f, 20.0f });
    EXPECT_TRUE (toggle->getToggleState());
    EXPECT_FLOAT_EQ (widgettest::parameterValue (processor, "multiband"), 1.0f) << "a click sets the parameter";

    // The click leaves the keyboard to the host: a focused toggle would take Return and flip.
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr) << "the toggle took the keyboard focus";

    screen.pause();
    screen.click ({ 60.0f, 20.0f });
    EXPECT_FALSE (toggle->getToggleState());
    EXPECT_FLOAT_EQ (widgettest::parameterValue (processor, "multiband"), 0.0f) << "a second click clears it";

    widgettest::setParameter (processor, "multiband", 1.0f);
    EXPECT_TRUE (toggle->getToggleState()) << "the host turned it on";
    widgettest::setParameter (processor, "multiband", 0.0f);
    EXPECT_FALSE (toggle->getToggleState()) << "the host turned it off";

    toggle.reset();

    // The attachment goes with the toggle: afterwards the parameter reaches nothing that was the
    // toggle's. An attachment left behind would call into freed memory, which may pass unnoticed;
    // so this toggle lives in storage the test keeps, and once it is destroyed a plain button is
    // built where its button part was. An attachment still following the parameter would switch
    // that button on.
    struct alignas (InkToggle) Storage { std::byte bytes[sizeof (InkToggle)]; };
    auto storage = std::make_unique<Storage>();

    auto* closed = new (storage->bytes) InkToggle (processor.apvts, "multiband", "MULTIBAND", "MULTIBAND\ntip", false);
    juce::Button* const buttonPart = closed;
    closed->~InkToggle();

    auto* const place = reinterpret_cast<std::byte*> (buttonPart);
    ASSERT_LE (place + sizeof (juce::ToggleButton), storage->bytes + sizeof (Storage::bytes));
    auto* standIn = new (place) juce::ToggleButton();

    widgettest::setParameter (processor, "multiband", 1.0f);
    EXPECT_FALSE (standIn->getToggleState()) << "the destroyed toggle's attachment still follows the parameter";
    standIn->~ToggleButton();
}

TEST_F (InkToggleTest, PaintsItsFaceInEachState)
{
    auto toggle = makeMultiband();
    const auto rest = InkToggle::computeGeometry (124.0f, 42.0f, false);
    ASSERT_NEAR (rest.shadowOffset, 3.36f, 1.0e-5f);

    struct Case { const char* name; bool on; juce::Button::ButtonState state; juce::Colour face; juce::Colour text; };
    const Case cases[] = {
        { "toggle_off",             false, juce::Button::buttonNormal, quorel::paper, quorel::ink },
        { "toggle_off_highlighted", false, juce::Button::buttonOver,   hoverFace,     quorel::ink },
        { "toggle_on",              true,  juce::Button::buttonNormal, quorel::ink,   quorel::paper },
        { "toggle_on_highlighted",  true,  juce::Button::buttonOver,   quorel::ink,   quorel::paper },
    };

    EXPECT_EQ (quorel::paper.darker (0.05f), hoverFace);

    for (const auto& c : cases)
    {
        toggle->setToggleState (c.on, juce::dontSendNotification);
        toggle->setState (c.state);
        const auto image = widgettest::snapshot (*toggle, c.name);

        // Face (0, 0, 120.64, 38.64) with a 2.52-pixel outline; the shadow from 3.36 to the edge.
        EXPECT_TRUE (pixelIs (image, 5, 5, c.face, 0)) << c.name << ": face";
        EXPECT_TRUE (pixelIs (image, 115, 32, c.face, 0)) << c.name << ": face, bottom right";
        EXPECT_TRUE (pixelIs (image, 1, 20, quorel::ink, 0)) << c.name << ": outline, left";
        EXPECT_TRUE (pixelIs (image, 60, 37, quorel::ink, 0)) << c.name << ": outline, bottom";
        EXPECT_TRUE (pixelIs (image, 122, 20, quorel::orange, 0)) << c.name << ": shadow, right";
        EXPECT_TRUE (pixelIs (image, 60, 40, quorel::orange, 0)) << c.name << ": shadow, bottom";
        EXPECT_TRUE (pixelIsBlank (image, 123, 1)) << c.name << ": top-right corner";
        EXPECT_TRUE (pixelIsBlank (image, 1, 41)) << c.name << ": bottom-left corner";

        // The text is drawn in the foreground colour: some pixels of the face's middle take it.
        int textPixels = 0;
        for (int y = 10; y < 30; ++y)
            for (int x = 10; x < 110; ++x)
                textPixels += image.getPixelAt (x, y) == c.text ? 1 : 0;
        EXPECT_GT (textPixels, 40) << c.name << ": text in the foreground colour";
    }
}

TEST_F (InkToggleTest, PressShiftsFaceAndShadowTogether)
{
    auto toggle = makeMultiband();
    toggle->setState (juce::Button::buttonDown);
    const auto image = widgettest::snapshot (*toggle, "toggle_pressed");

    // p = 1.68: the face starts 1.68 px in, so column 0 and row 0 are bare; the shadow's outer
    // half lies outside the bounds and only d / 2 of it shows at the right and bottom.
    EXPECT_TRUE (pixelIsBlank (image, 0, 20)) << "left edge before the moved face";
    EXPECT_TRUE (pixelIsBlank (image, 60, 0)) << "top edge before the moved face";
    EXPECT_TRUE (pixelIs (image, 2, 20, quorel::ink, 0)) << "moved outline";
    EXPECT_TRUE (pixelIs (image, 7, 7, hoverFace, 0)) << "pressed counts as highlighted";
    EXPECT_TRUE (pixelIs (image, 123, 20, quorel::orange, 0)) << "visible part of the shadow";
    EXPECT_TRUE (pixelIs (image, 121, 20, quorel::ink, 0)) << "moved outline, right";
    EXPECT_TRUE (pixelIs (image, 60, 41, quorel::orange, 0)) << "visible part of the shadow, bottom";
}

TEST_F (InkToggleTest, IconFormDrawsTheBalanceScale)
{
    auto toggle = makeMatch();

    // Icon box 6.624 + 19.872 on both axes: beam at y 11.0, post at x 16.56, pans centred on
    // y 18.15 at x 9.41 and 23.71, hanging down by 2.54 px.
    struct Point { int x, y; const char* what; };
    const Point iconPixels[] = { { 16, 18, "post" }, { 12, 11, "beam, left" }, { 22, 11, "beam, right" },
                                 { 9, 19, "left pan" }, { 23, 19, "right pan" }, { 16, 25, "base" },
                                 { 9, 15, "left string" } };
    const Point facePixels[] = { { 9, 8, "above the beam" }, { 12, 16, "between post and string" },
                                 { 9, 23, "below the left pan" }, { 27, 27, "inside the face, past the icon" } };

    for (const bool on : { false, true })
    {
        toggle->setToggleState (on, juce::dontSendNotification);
        const auto image = widgettest::snapshot (*toggle, on ? "toggle_icon_on" : "toggle_icon_off");
        const auto fore = on ? quorel::paper : quorel::ink;
        const auto face = on ? quorel::ink : quorel::paper;

        for (const auto& p : iconPixels)
            EXPECT_TRUE (pixelIs (image, p.x, p.y, fore, 60)) << (on ? "on: " : "off: ") << p.what;
        for (const auto& p : facePixels)
            EXPECT_TRUE (pixelIs (image, p.x, p.y, face, 0)) << (on ? "on: " : "off: ") << p.what;

        EXPECT_TRUE (pixelIs (image, 35, 20, quorel::orange, 0)) << "shadow";
    }

    // The pans are the lower halves of ellipses: nothing above their flat top at y 18.15
    // outside the strings.
    toggle->setToggleState (false, juce::dontSendNotification);
    const auto image = widgettest::snapshot (*toggle, "toggle_icon_off");
    EXPECT_TRUE (pixelIs (image, 7, 17, quorel::paper, 0)) << "above the left pan, beside its string";
}

TEST_F (InkToggleTest, TooLongTextEndsInAnEllipsis)
{
    auto narrow = make ("bypass", "MULTIBAND MULTIBAND MULTIBAND", false, 60, 42);
    const auto image = widgettest::snapshot (*narrow, "toggle_ellipsis");
    const auto face = InkToggle::computeGeometry (60.0f, 42.0f, false).face;

    // Text stays inside the face: the shadow strip carries no ink.
    for (int y = 5; y < 37; ++y)
        EXPECT_TRUE (pixelIs (image, 58, y, quorel::orange, 0)) << "shadow column at row " << y;

    // JUCE fits the text into the face with an ellipsis; check that it is the fitted form that
    // is laid out by comparing with the same drawText into a plain image.
    juce::Image expected (juce::Image::ARGB, 60, 42, true);
    {
        juce::Graphics g (expected);
        auto font = quorel::uiFont (0.42f * face.getHeight());
        font.setExtraKerningFactor (0.04f);
        g.setFont (font);
        g.setColour (quorel::ink);
        g.drawText ("MULTIBAND MULTIBAND MULTIBAND", face, juce::Justification::centred, true);
    }
    int same = 0, inked = 0;
    for (int y = 6; y < 34; ++y)
        for (int x = 6; x < 52; ++x)
            if (expected.getPixelAt (x, y).getAlpha() == 255)
            {
                ++inked;
                same += image.getPixelAt (x, y) == quorel::ink ? 1 : 0;
            }
    EXPECT_GT (inked, 20);
    EXPECT_EQ (same, inked);
}
