// The footer hotspot, the About panel and the editor's own painting.

#include "EditorFixture.h"
#include "WidgetTestSupport.h"

using editortest::EditorFixture;
using editortest::mouseAt;
using editortest::near;

namespace
{
    std::vector<juce::String> openedLinks;

    bool recordLink (const juce::URL& url)
    {
        openedLinks.push_back (url.toString (true));
        return false; // as if no browser could be started: nothing must change for the panel
    }

    struct AboutFixture : public EditorFixture
    {
        void SetUp() override
        {
            openedLinks.clear();
            previousOpener = QuorelEditor::About::openLink;
            QuorelEditor::About::openLink = recordLink;
        }

        void TearDown() override
        {
            QuorelEditor::About::openLink = previousOpener;
            EditorFixture::TearDown();
        }

        juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

        bool (*previousOpener) (const juce::URL&) = nullptr;
    };

    juce::Colour blend (juce::Colour under, juce::Colour over)
    {
        return under.overlaidWith (over);
    }
}

TEST_F (AboutFixture, FooterHotspotOpensThePanelAndShowsTheHand)
{
    struct Case { float x, y; bool inside; };
    // Design positions: x from 440 to 610 and y from 28 to 50, left and top edges inside.
    const Case cases[] = {
        { 440.0f, 28.0f, true },  { 609.9f, 49.9f, true }, { 525.0f, 40.0f, true },
        { 610.0f, 40.0f, false }, { 500.0f, 50.0f, false }, { 439.9f, 40.0f, false }, { 500.0f, 27.9f, false },
    };

    for (int width : { 640, 480, 1280 })
    {
        setStoredWidth (width);
        auto& e = open();
        const float s = static_cast<float> (width) / 640.0f;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (width) + " px at design (" + juce::String (c.x) + ", " + juce::String (c.y) + ")");
            const juce::Point<float> pos (c.x * s, c.y * s);

            e.mouseMove (mouseAt (e, pos));
            const auto expectedCursor = c.inside ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor;
            EXPECT_TRUE (e.getMouseCursor() == juce::MouseCursor (expectedCursor));

            e.about.setVisible (false);
            e.mouseDown (mouseAt (e, pos));
            EXPECT_EQ (e.about.isVisible(), c.inside);
        }

        editor.reset();
    }
}

TEST_F (AboutFixture, ClicksOutsideTheLinkCloseThePanel)
{
    auto& e = open();
    auto& about = e.about;

    e.mouseDown (mouseAt (e, { 500.0f, 35.0f }));
    ASSERT_TRUE (about.isVisible());
    // The panel lies above every widget; only always-on-top children (tooltip window, resizer) are higher.
    for (auto* child : e.getChildren())
    {
        if (child != &about && ! child->isAlwaysOnTop())
        {
            EXPECT_LT (e.getIndexOfChildComponent (child), e.getIndexOfChildComponent (&about)) << child->getName();
        }
    }

    // At s = 1 in 640 x 420 the card spans x 170..470, y 125..295; the link y 230.4..250.4.
    EXPECT_TRUE (widgettest::sameValues (about.getCardBounds(), juce::Rectangle<float> (170.0f, 125.0f, 300.0f, 170.0f)));
    const auto link = about.getLinkBounds();
    EXPECT_FLOAT_EQ (link.getX(), 170.0f);
    EXPECT_FLOAT_EQ (link.getY(), 230.4f);
    EXPECT_FLOAT_EQ (link.getWidth(), 300.0f);
    EXPECT_FLOAT_EQ (link.getHeight(), 20.0f);

    struct Case { const char* what; juce::Point<float> pos; bool staysOpen; };
    const Case cases[] = {
        { "link centre", { 320.0f, 240.0f }, true },
        { "link top-left corner", { 170.0f, 230.4f }, true },
        { "link bottom edge", { 320.0f, 250.4f }, false },
        { "link right edge", { 470.0f, 240.0f }, false },
        { "card title", { 320.0f, 150.0f }, false },
        { "card hint", { 320.0f, 285.0f }, false },
        { "dimmed cover", { 20.0f, 20.0f }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        openedLinks.clear();
        about.setVisible (true);

        about.mouseDown (mouseAt (about, c.pos));

        EXPECT_EQ (about.isVisible(), c.staysOpen);
        if (c.staysOpen)
        {
            ASSERT_EQ (openedLinks.size(), 1u);
            EXPECT_EQ (openedLinks.front(), "https://darvik.example");
        }
        else
        {
            EXPECT_TRUE (openedLinks.empty());
        }
    }
}

TEST_F (AboutFixture, CardFollowsTheWindowScale)
{
    setStoredWidth (1280);
    setParameter ("advanced", 1.0f);
    auto& e = open();
    e.about.setVisible (true);

    // s = 2 in 1280 x 1192: 600 x 340 centred.
    EXPECT_EQ (e.about.getBounds(), juce::Rectangle<int> (0, 0, 1280, 1192));
    EXPECT_TRUE (widgettest::sameValues (e.about.getCardBounds(), juce::Rectangle<float> (340.0f, 426.0f, 600.0f, 340.0f)));
    EXPECT_TRUE (widgettest::sameValues (e.about.getLinkBounds(), juce::Rectangle<float> (340.0f, 426.0f + 0.62f * 340.0f, 600.0f, 40.0f)));

    // The panel stays open across a layout change and follows the editor's size.
    setParameter ("advanced", 0.0f);
    e.timerCallback();
    EXPECT_TRUE (e.about.isVisible());
    EXPECT_EQ (e.about.getBounds(), juce::Rectangle<int> (0, 0, 1280, 840));
}

TEST_F (AboutFixture, TextsOfTheWindowAndTheCard)
{
    const auto footer = juce::String::fromUTF8 (QuorelEditor::footerText);
    EXPECT_EQ (footer.length(), 17);
    EXPECT_EQ (footer, juce::String ("v0.7.1  ") + juce::String::charToString (0xB7) + "  darvik");

    const auto copyright = juce::String::fromUTF8 (QuorelEditor::About::copyright);
    EXPECT_EQ (copyright[0], static_cast<juce::juce_wchar> (0xA9));
    EXPECT_EQ (copyright, juce::String::charToString (0xA9) + " 2026 Darvik");

    // The link text names the site the link opens.
    EXPECT_TRUE (juce::String (QuorelEditor::About::siteAddress).endsWith (QuorelEditor::About::linkText));
}

TEST_F (AboutFixture, PaintedBackgroundTitleAndDividers)
{
    for (bool advanced : { false, true })
    {
        SCOPED_TRACE (advanced ? "advanced" : "basic");
        setParameter ("advanced", advanced ? 1.0f : 0.0f);
        open();
        const auto image = snapshot();

        EXPECT_EQ (image.getPixelAt (5, 5), quorel::paper);

        // The first divider (30, 326, 580, 3) always; the second (30, 416, 580, 3) only in the
        // advanced mode. Nothing else covers these points.
        EXPECT_EQ (image.getPixelAt (300, 327), quorel::ink);
        EXPECT_EQ (image.getPixelAt (30, 326), quorel::ink);
        EXPECT_EQ (image.getPixelAt (609, 328), quorel::ink);
        EXPECT_EQ (image.getPixelAt (300, 325), quorel::paper);
        EXPECT_EQ (image.getPixelAt (300, 329), quorel::paper);
        EXPECT_EQ (image.getPixelAt (300, 417), advanced ? quorel::ink : quorel::paper);
        EXPECT_EQ (image.getPixelAt (300, 415), quorel::paper);

        // The title is ink over its orange shadow; both appear in the title box (30, 18, 380, 64).
        int inkPixels = 0, orangePixels = 0;
        for (int y = 18; y < 82 + 4; ++y)
            for (int x = 30; x < 410 + 4; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                inkPixels += c == quorel::ink ? 1 : 0;
                orangePixels += c == quorel::orange ? 1 : 0;
            }
        EXPECT_GT (inkPixels, 500);
        EXPECT_GT (orangePixels, 100);

        // The shadow lies 3.5 units right and down: below-right of the ink strokes, never above-left.
        // The topmost orange row is below the topmost ink row.
        auto topRow = [&image] (juce::Colour colour)
        {
            for (int y = 18; y < 86; ++y)
                for (int x = 30; x < 414; ++x)
                    if (image.getPixelAt (x, y) == colour)
                        return y;
            return -1;
        };
        EXPECT_GT (topRow (quorel::orange), topRow (quorel::ink));

        // Footer text in ink inside (440, 28, 170, 22), right-aligned.
        int footerInk = 0;
        for (int y = 28; y < 50; ++y)
            for (int x = 440; x < 610; ++x)
                footerInk += near (image.getPixelAt (x, y), quorel::ink, 40) ? 1 : 0;
        EXPECT_GT (footerInk, 50);

        editor.reset();
    }
}

TEST_F (AboutFixture, TheEditorIsOpaqueAndPaintsEveryPixel)
{
    // A stand-in for the host's window, the editor's parent, counting its own paints.
    struct HostWindow : juce::Component
    {
        int paints = 0;
        void paint (juce::Graphics& g) override { ++paints; g.fillAll (juce::Colours::black); }
    };

    for (bool advanced : { false, true })
    {
        SCOPED_TRACE (advanced ? "advanced" : "basic");
        setParameter ("advanced", advanced ? 1.0f : 0.0f);
        auto& e = open();
        EXPECT_TRUE (e.isOpaque());

        // The editor's own painting covers its whole area with opaque colour, as an opaque
        // component must: nothing behind it may show.
        juce::Image own (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
        {
            juce::Graphics g (own);
            e.paint (g);
        }
        int uncovered = 0;
        for (int y = 0; y < own.getHeight(); ++y)
            for (int x = 0; x < own.getWidth(); ++x)
                uncovered += own.getPixelAt (x, y).getAlpha() < 255 ? 1 : 0;
        EXPECT_EQ (uncovered, 0) << "pixels the editor's paint leaves (partly) transparent";

        // In a host window the editor fills, painting the window does not paint the host behind it.
        HostWindow host;
        host.setBounds (e.getLocalBounds());
        host.addAndMakeVisible (e);
        const auto image = host.createComponentSnapshot (host.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (host.paints, 0) << "the host window behind the editor was painted";
        EXPECT_EQ (image.getPixelAt (5, 5), quorel::paper);
        host.removeChildComponent (&e);

        editor.reset();
    }
}

TEST_F (AboutFixture, PaintedAboutPanel)
{
    open().about.setVisible (true);
    const auto image = snapshot();

    // The cover: ink at alpha 115 over the paper background.
    const auto cover = quorel::ink.withAlpha (0.45f);
    EXPECT_EQ (cover.getAlpha(), 115);
    EXPECT_TRUE (near (image.getPixelAt (5, 5), blend (quorel::paper, cover), 1))
        << "expected " << blend (quorel::paper, cover).toDisplayString (true) << ", got "
        << image.getPixelAt (5, 5).toDisplayString (true);

    // Card 170..470 x 125..295 at s = 1: paper inside, ink frame 3 px, orange shadow 5 px off.
    EXPECT_EQ (image.getPixelAt (200, 200), quorel::paper);
    EXPECT_EQ (image.getPixelAt (171, 200), quorel::ink);
    EXPECT_EQ (image.getPixelAt (468, 200), quorel::ink);
    EXPECT_EQ (image.getPixelAt (472, 200), quorel::orange);
    EXPECT_EQ (image.getPixelAt (300, 297), quorel::orange);
    EXPECT_TRUE (near (image.getPixelAt (172, 297), blend (quorel::paper, cover), 1)) << "the shadow starts 5 px right";

    // The link text in orange darkened by 0.25: red 204, green 84, blue 34.
    const auto linkColour = quorel::orange.darker (0.25f);
    EXPECT_EQ (linkColour, juce::Colour (204, 84, 34));
    int linkPixels = 0;
    for (int y = 230; y < 251; ++y)
        for (int x = 170; x < 470; ++x)
            linkPixels += image.getPixelAt (x, y) == linkColour ? 1 : 0;
    EXPECT_GT (linkPixels, 20);

    // "Click to close" in ink at alpha 153 in the bottom strip 273..295.
    EXPECT_EQ (quorel::ink.withAlpha (0.6f).getAlpha(), 153);
    const auto hint = blend (quorel::paper, quorel::ink.withAlpha (0.6f));
    int hintPixels = 0;
    for (int y = 273; y < 292; ++y)
        for (int x = 180; x < 460; ++x)
            hintPixels += near (image.getPixelAt (x, y), hint, 2) ? 1 : 0;
    EXPECT_GT (hintPixels, 10);
}
