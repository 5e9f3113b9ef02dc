#include "WidgetTestSupport.h"

#include "BinaryData.h"
#include "editor/Look.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

using widgettest::pixelIs;
using widgettest::pixelIsBlank;

namespace
{
    const juce::String heatTip = "HEAT\nParallel tube saturation. A second tube stage kicks in over the last quarter of the travel.";

    juce::uint32 bigEndian32 (const char* p)
    {
        const auto* b = reinterpret_cast<const unsigned char*> (p);
        return ((juce::uint32) b[0] << 24) | ((juce::uint32) b[1] << 16) | ((juce::uint32) b[2] << 8) | b[3];
    }

    juce::uint16 bigEndian16 (const char* p)
    {
        const auto* b = reinterpret_cast<const unsigned char*> (p);
        return (juce::uint16) ((b[0] << 8) | b[1]);
    }

    // The table record of a TrueType file, or nullptr.
    const char* findTable (const char* font, const char* tag)
    {
        const int numTables = bigEndian16 (font + 4);

        for (int i = 0; i < numTables; ++i)
        {
            const char* record = font + 12 + 16 * i;
            if (std::memcmp (record, tag, 4) == 0)
                return font + bigEndian32 (record + 8);
        }

        return nullptr;
    }

    // Every glyph run of a layout with the colour and font it carries and the characters it sets.
    struct RunInfo { juce::Colour colour; float height; float kerning; int line; juce::Range<int> chars; };

    std::vector<RunInfo> runsOf (const juce::TextLayout& layout)
    {
        std::vector<RunInfo> runs;
        for (int i = 0; i < layout.getNumLines(); ++i)
            for (auto* run : layout.getLine (i).runs)
                runs.push_back ({ run->colour, run->font.getHeight(), run->font.getExtraKerningFactor(), i, run->stringRange });
        return runs;
    }
}

TEST (UiFont, EmbeddedFileIsTheOpenTrueTypeFont)
{
    // The resource is the TrueType file of the npm package the project takes it from.
    ASSERT_EQ (BinaryData::FredokaSemiBold_ttfSize, 49900);
    const char* font = BinaryData::FredokaSemiBold_ttf;

    EXPECT_EQ (bigEndian32 (font), 0x00010000u) << "TrueType outlines";
    EXPECT_EQ (bigEndian16 (font + 4), 16) << "table count";

    const char* head = findTable (font, "head");
    ASSERT_NE (head, nullptr);
    EXPECT_NEAR (bigEndian32 (head + 4) / 65536.0, 2.001, 0.0005) << "font revision";
    EXPECT_EQ (bigEndian16 (head + 18), 1000) << "units per em";

    const char* os2 = findTable (font, "OS/2");
    ASSERT_NE (os2, nullptr);
    EXPECT_EQ (bigEndian16 (os2 + 4), 600) << "weight class";
}

TEST (UiFont, BuildsTheFontFromOneSharedTypeface)
{
    const auto font = quorel::uiFont (19.0f);
    EXPECT_EQ (font.getTypefaceName(), "Fredoka");
    EXPECT_EQ (font.getTypefaceStyle(), "SemiBold");
    EXPECT_FLOAT_EQ (font.getHeight(), 19.0f);
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);

    // Each call is a new value sharing the one typeface; kerning set on a copy stays there.
    auto other = quorel::uiFont (13.0f);
    other.setExtraKerningFactor (0.04f);
    EXPECT_EQ (font.getTypefacePtr().get(), other.getTypefacePtr().get());
    EXPECT_FLOAT_EQ (quorel::uiFont (13.0f).getExtraKerningFactor(), 0.0f);
    EXPECT_FLOAT_EQ (other.getHeight(), 13.0f);

    // The glyphs come from the embedded file, not from a fallback: "HEAT" has its own width,
    // and it scales with the height. The width is that of the laid-out glyphs, with their
    // advances (JUCE 8 has deprecated the font's own string width).
    const auto widthOf = [] (const juce::Font& f, const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (f, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, glyphs.getNumGlyphs(), true).getWidth();
    };
    const float w19 = widthOf (font, "HEAT");
    const float w38 = widthOf (quorel::uiFont (38.0f), "HEAT");
    EXPECT_GT (w19, 20.0f);
    EXPECT_NEAR (w38, 2.0f * w19, 0.5f);

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, "H", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    EXPECT_FALSE (outline.isEmpty()) << "the font has an outline for H";
}

TEST (UiFont, FirstCallsFromSeveralThreadsShareOneTypeface)
{
    // In this process the typeface was made long ago by the tests before this one, so the calls
    // that race for its creation run in a new process of this program, started for this test
    // alone ("threadsafe" death tests re-run the program rather than fork it). Eight threads are
    // held at a barrier and then call uiFont at the same moment; the fonts stay alive until they
    // are compared, so a typeface made twice could not hide behind a reused address.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    const auto firstCallsInANewProcess = []
    {
        constexpr size_t numThreads = 8;
        std::array<std::optional<juce::Font>, numThreads> fonts;
        std::atomic<size_t> waiting { 0 };
        std::atomic<bool> go { false };
        std::vector<std::thread> threads;

        for (size_t i = 0; i < numThreads; ++i)
            threads.emplace_back ([&, i]
            {
                ++waiting;
                while (! go.load())
                    std::this_thread::yield();
                fonts[i] = quorel::uiFont (10.0f + (float) i);
            });

        while (waiting.load() < numThreads)
            std::this_thread::yield();
        go = true;

        for (auto& t : threads)
            t.join();

        int faults = 0;
        for (size_t i = 0; i < numThreads; ++i)
        {
            const auto* typeface = fonts[i]->getTypefacePtr().get();
            if (typeface == nullptr || typeface != fonts[0]->getTypefacePtr().get())
            {
                std::fprintf (stderr, "thread %d got typeface %p, thread 0 %p\n", (int) i,
                              static_cast<const void*> (typeface), static_cast<const void*> (fonts[0]->getTypefacePtr().get()));
                ++faults;
            }
        }

        std::fflush (stderr);
        std::_Exit (faults == 0 ? 0 : 1);
    };

    EXPECT_EXIT (firstCallsInANewProcess(), ::testing::ExitedWithCode (0), "");
}

TEST (Palette, HoldsTheThreeColours)
{
    EXPECT_EQ (quorel::paper.getARGB(), 0xFFF2EDE4u);
    EXPECT_EQ (quorel::orange.getARGB(), 0xFFFF6A2Bu);
    EXPECT_EQ (quorel::ink.getARGB(), 0xFF0A6B70u);
}

TEST (Look, SetsTheTooltipColoursOfItsTable)
{
    quorel::Look look;
    EXPECT_FLOAT_EQ (look.scale, 1.0f);
    EXPECT_EQ (look.findColour (juce::TooltipWindow::backgroundColourId), quorel::ink);
    EXPECT_EQ (look.findColour (juce::TooltipWindow::textColourId), quorel::paper);
}

TEST (Look, TooltipIs244UnitsWideWhateverTheText)
{
    struct Case { float scale; int width; };
    const Case cases[] = { { 1.0f, 244 }, { 0.75f, 183 }, { 2.0f, 488 } };

    quorel::Look look;
    const juce::Rectangle<int> bigParent (0, 0, 4000, 4000);

    for (const auto& c : cases)
    {
        look.scale = c.scale;
        for (const auto* text : { "A", "HEAT", heatTip.toRawUTF8() })
        {
            const auto bounds = look.getTooltipBounds (text, { 2000, 2000 }, bigParent);
            EXPECT_EQ (bounds.getWidth(), c.width) << "scale " << c.scale << ", text \"" << text << "\"";
        }
    }
}

TEST (Look, TooltipSitsCentredFourteenUnitsAboveTheMouse)
{
    quorel::Look look;
    const juce::Rectangle<int> editor (0, 0, 640, 420);

    const auto layout = quorel::Look::layoutTooltip (heatTip, 1.0f, 220.0f);
    const int h = juce::roundToInt ((20.0f + layout.getHeight()) + 4.0f);

    // The worked example: 10 + text + 10 + 4 high, x = 320 - 122, y = 300 - 14 - h. With a
    // 60-pixel layout that is (198, 202, 244, 84).
    const auto bounds = look.getTooltipBounds (heatTip, { 320, 300 }, editor);
    EXPECT_EQ (bounds, juce::Rectangle<int> (198, 300 - 14 - h, 244, h))
        << "layout height " << layout.getHeight() << ", got " << bounds.toString();
    EXPECT_GT (layout.getHeight(), 40.0f) << "the HEAT tip wraps onto several lines";

    // A title-only tip is one line of the title font: the box keeps the full width.
    const auto single = look.getTooltipBounds ("HEAT", { 320, 300 }, editor);
    const auto singleLayout = quorel::Look::layoutTooltip ("HEAT", 1.0f, 220.0f);
    EXPECT_EQ (singleLayout.getNumLines(), 1);
    EXPECT_EQ (single.getWidth(), 244);
    EXPECT_EQ (single.getHeight(), juce::roundToInt (24.0f + singleLayout.getHeight()));
}

TEST (Look, TooltipStaysInsideTheEditorNearItsEdges)
{
    quorel::Look look;
    const juce::Rectangle<int> editor (0, 0, 640, 420);
    const int h = look.getTooltipBounds (heatTip, { 320, 300 }, editor).getHeight();

    struct Case { juce::Point<int> mouse; juce::Rectangle<int> expected; const char* what; };
    const Case cases[] = {
        { { 320, 30 },  { 198, 0, 244, h },         "near the top: moved down to 0, over the mouse" },
        { { 10, 300 },  { 0, 286 - h, 244, h },     "near the left edge: moved right" },
        { { 630, 300 }, { 396, 286 - h, 244, h },   "near the right edge: ends at 640" },
        { { 5, 5 },     { 0, 0, 244, h },           "top-left corner" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (look.getTooltipBounds (heatTip, c.mouse, editor), c.expected)
            << c.what << ": got " << look.getTooltipBounds (heatTip, c.mouse, editor).toString();

    // A parent narrower than the tip: the tip takes the parent's width.
    EXPECT_EQ (look.getTooltipBounds (heatTip, { 100, 300 }, { 0, 0, 200, 420 }).getWidth(), 200);

    // At s = 2 in a 1280-pixel editor the lower edge lies 28 pixels above the mouse.
    look.scale = 2.0f;
    const auto big = look.getTooltipBounds (heatTip, { 640, 800 }, { 0, 0, 1280, 1192 });
    EXPECT_EQ (big.getX(), 640 - 244);
    EXPECT_EQ (big.getBottom(), 800 - 28);
}

TEST (Look, TooltipTitleIsOrangeAndBodyIsPaper)
{
    const auto layout = quorel::Look::layoutTooltip (heatTip, 1.0f, 220.0f);
    ASSERT_GE (layout.getNumLines(), 3) << "title plus a wrapped body";

    const auto runs = runsOf (layout);
    ASSERT_FALSE (runs.empty());

    // "HEAT" (characters 0 to 3) is the title; the newline and everything after it the body.
    for (const auto& run : runs)
    {
        if (run.chars.getStart() < 4)
        {
            EXPECT_EQ (run.chars.getEnd(), 4) << "the title run ends before the newline";
            EXPECT_EQ (run.line, 0);
            EXPECT_EQ (run.colour, quorel::orange) << "title run";
            EXPECT_FLOAT_EQ (run.height, 14.0f);
            EXPECT_FLOAT_EQ (run.kerning, 0.0f);
        }
        else
        {
            EXPECT_EQ (run.colour, quorel::paper) << "body run on line " << run.line;
            EXPECT_FLOAT_EQ (run.height, 13.0f);
            EXPECT_FLOAT_EQ (run.kerning, 0.01f);
        }
    }

    EXPECT_EQ (runs.front().colour, quorel::orange) << "the tip starts with its title";
    EXPECT_EQ (runs.back().line, layout.getNumLines() - 1);

    for (int i = 0; i < layout.getNumLines(); ++i)
        EXPECT_LE (layout.getLine (i).getLineBoundsX().getEnd(), 220.5f) << "line " << i << " wraps at 220 units";

    // Scaled: the fonts follow the scale.
    const auto scaled = runsOf (quorel::Look::layoutTooltip (heatTip, 2.0f, 440.0f));
    EXPECT_FLOAT_EQ (scaled.front().height, 28.0f);
    EXPECT_FLOAT_EQ (scaled.back().height, 26.0f);
}

TEST (Look, TooltipTextsWithoutABody)
{
    for (const auto* text : { "MATCH", "MATCH\n" })
    {
        const auto layout = quorel::Look::layoutTooltip (text, 1.0f, 220.0f);
        EXPECT_EQ (layout.getNumLines(), 1) << "\"" << text << "\"";
        for (const auto& run : runsOf (layout))
            EXPECT_EQ (run.colour, quorel::orange) << "\"" << text << "\"";
    }

    // A leading newline leaves the title empty: everything is set in the body style.
    const auto layout = quorel::Look::layoutTooltip ("\nall body text", 1.0f, 220.0f);
    const auto runs = runsOf (layout);
    ASSERT_FALSE (runs.empty());
    for (const auto& run : runs)
    {
        EXPECT_EQ (run.colour, quorel::paper);
        EXPECT_FLOAT_EQ (run.height, 13.0f);
    }
}

TEST (Look, DrawsTheTooltipBoxWithItsHardShadow)
{
    quorel::Look look;
    const auto bounds = look.getTooltipBounds (heatTip, { 320, 300 }, { 0, 0, 640, 420 });
    const int w = bounds.getWidth();
    const int h = bounds.getHeight();

    juce::Image image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (image);
        look.drawTooltip (g, heatTip, w, h);
    }

    auto dir = juce::File::getCurrentWorkingDirectory().getChildFile ("snapshots");
    dir.createDirectory();
    auto file = dir.getChildFile ("tooltip_heat.png");
    file.deleteFile();
    if (auto stream = file.createOutputStream())
        juce::PNGImageFormat().writeImageToStream (image, *stream);

    // Box (0, 0, w - 4, h - 4) in ink; its shadow 4 right and down in orange; the top-right and
    // bottom-left 4 x 4 corners receive no paint.
    EXPECT_TRUE (pixelIs (image, 2, h - 8, quorel::ink)) << "box, left edge";
    EXPECT_TRUE (pixelIs (image, w - 6, 2, quorel::ink)) << "box, top right";
    EXPECT_TRUE (pixelIs (image, w - 2, h - 2, quorel::orange)) << "shadow, bottom right";
    EXPECT_TRUE (pixelIs (image, w - 2, h / 2, quorel::orange)) << "shadow, right side";
    EXPECT_TRUE (pixelIs (image, w / 2, h - 2, quorel::orange)) << "shadow, bottom side";
    EXPECT_TRUE (pixelIsBlank (image, w - 2, 1)) << "top-right corner";
    EXPECT_TRUE (pixelIsBlank (image, 1, h - 2)) << "bottom-left corner";

    // The title is orange text in the first line, starting at the 10-unit inset; the body
    // below it is paper. Count pixels of each colour in the two areas.
    const auto titleLayout = quorel::Look::layoutTooltip (heatTip, 1.0f, (float) w - 24.0f);
    const auto titleRows = titleLayout.getLine (0).getLineBoundsY();
    int orangeInTitle = 0, paperInBody = 0, paperInTitle = 0;

    for (int y = 0; y < h - 4; ++y)
        for (int x = 0; x < w - 4; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const bool isTitleRow = (float) y >= 10.0f + titleRows.getStart() && (float) y < 10.0f + titleRows.getEnd();
            if (isTitleRow && c.getRed() > 200 && c.getGreen() < 140)
                ++orangeInTitle;
            if (c.getRed() > 200 && c.getGreen() > 200)
                (isTitleRow ? paperInTitle : paperInBody)++;
        }

    EXPECT_GT (orangeInTitle, 30) << "orange title pixels";
    EXPECT_GT (paperInBody, 200) << "paper body pixels";
    EXPECT_EQ (paperInTitle, 0) << "the title line holds no body text";

    // Nothing is drawn inside the 10-unit inset apart from the ink box.
    for (int x = 0; x < w - 4; ++x)
        ASSERT_TRUE (pixelIs (image, x, 5, quorel::ink)) << "inset row 5";
}

TEST (Look, ATipIsMeasuredAtTheWidthItIsDrawnAt)
{
    // 244 units are a whole number of pixels only at some window widths. At 1000 pixels they are
    // 381.25 and the tip is 381 wide, so its text has 381 - 24 units = 343.5 pixels, not the
    // 343.75 of 220 units; at 700 pixels it is the other way round (267 against 266.875). A line
    // that fits one of these widths and not the other must be measured and drawn alike: in a box
    // measured for fewer lines the last line would spill past the box, in one measured for more
    // an empty line would hang below the text.
    struct Case { int editorWidth; const char* what; };
    const Case cases[] = { { 1000, "244 units rounded down" }, { 700, "244 units rounded up" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorel::Look look;
        const float s = (float) c.editorWidth / 640.0f;
        look.scale = s;

        const juce::Rectangle<int> editor (0, 0, c.editorWidth, 2000);
        const int w = look.getTooltipBounds ("A", { 500, 1000 }, editor).getWidth();
        const float boxTextWidth = ((float) w - 4.0f * s) - 20.0f * s;
        ASSERT_NE (boxTextWidth, 220.0f * s) << "the two widths must differ at this window width";

        // A tip whose body line only just fits one width: the body ends in a word of narrow
        // letters whose length is tuned until the line breaks differently at the two widths.
        juce::String tip;
        for (int n = 1; n < 80 && tip.isEmpty(); ++n)
            for (int m = 0; m <= n && tip.isEmpty(); ++m)
            {
                const auto candidate = "FIT\nA line that only just fits " + juce::String::repeatedString ("l", m)
                                     + juce::String::repeatedString ("i", n - m);
                if (quorel::Look::layoutTooltip (candidate, s, 220.0f * s).getNumLines()
                    != quorel::Look::layoutTooltip (candidate, s, boxTextWidth).getNumLines())
                    tip = candidate;
            }
        ASSERT_TRUE (tip.isNotEmpty()) << "no text breaks differently at " << 220.0f * s << " and " << boxTextWidth;

        const auto bounds = look.getTooltipBounds (tip, { 500, 1000 }, editor);
        ASSERT_EQ (bounds.getWidth(), w);
        const int h = bounds.getHeight();

        juce::Image image (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g (image);
            look.drawTooltip (g, tip, w, h);
        }

        auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("snapshots")
                        .getChildFile ("tooltip_fit_" + juce::String (c.editorWidth) + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        if (auto stream = file.createOutputStream())
            juce::PNGImageFormat().writeImageToStream (image, *stream);

        // The rows of paper-coloured body text, and the text area: the box less 10 units all round.
        int lowestTextRow = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto px = image.getPixelAt (x, y);
                if (px.getRed() > 150 && px.getGreen() > 150 && px.getBlue() > 150)
                    lowestTextRow = y;
            }

        const float textBottom = (float) h - 4.0f * s - 10.0f * s;
        EXPECT_LT ((float) lowestTextRow, textBottom)
            << "text drawn below the text area: the last line spills into the inset (" << h << " px high tip)";
        EXPECT_GT ((float) lowestTextRow, textBottom - 13.0f * s)
            << "the lowest text lies more than a line above the end of the text area (" << h << " px high tip)";
    }
}

TEST (Look, DrivesJucesTooltipWindowInsideAnEditor)
{
    // A stand-in for the editor: paper background, the look-and-feel installed on it and on
    // its tooltip window, as the editor does.
    struct Window : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (quorel::paper); }
    };

    quorel::Look look;
    look.scale = 0.75f;

    Window window;
    window.setBounds (0, 0, 480, 315);
    window.setLookAndFeel (&look);

    {
        juce::TooltipWindow tips (&window, 600);
        tips.setLookAndFeel (&look);

        // The tip window asks the look-and-feel where to go, with the mouse in the window's
        // coordinates and the window's local bounds as the area.
        tips.displayTip ({ 240, 200 }, heatTip);
        EXPECT_TRUE (tips.isVisible());
        EXPECT_EQ (tips.getParentComponent(), &window);
        EXPECT_EQ (tips.getBounds(), look.getTooltipBounds (heatTip, { 240, 200 }, window.getLocalBounds()));
        EXPECT_EQ (tips.getWidth(), 183);
        EXPECT_EQ (tips.getBottom(), 200 - juce::roundToInt (14.0f * 0.75f));

        // JUCE marks its tooltip window opaque; the box leaves two 3-pixel corners unpainted,
        // so the window is shown non-opaque here to let the background through there.
        tips.setOpaque (false);
        const auto image = widgettest::snapshot (window, "tooltip_in_window");
        const auto b = tips.getBounds();
        EXPECT_TRUE (pixelIs (image, b.getX() + 2, b.getY() + 2, quorel::ink)) << "box";
        EXPECT_TRUE (pixelIs (image, b.getRight() - 1, b.getBottom() - 1, quorel::orange)) << "shadow";
        EXPECT_TRUE (pixelIs (image, b.getRight() - 1, b.getY(), quorel::paper)) << "top-right corner shows the window";
        EXPECT_TRUE (pixelIs (image, b.getX(), b.getBottom() - 1, quorel::paper)) << "bottom-left corner shows the window";

        tips.hideTip();
        tips.setLookAndFeel (nullptr);
    }

    window.setLookAndFeel (nullptr);
}
