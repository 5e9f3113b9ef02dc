/*
 * Tests how QuorelProcessor saves and restores its state as a binary block: a four-byte magic, a
 * little-endian 32-bit text length, UTF-8 XML text and one terminating zero byte. Helpers build
 * such blocks by hand from any magic, length and text. describe() renders every parameter value
 * plus the uiWidth property, so a processor can be compared before and after a restore. The tests
 * check the exact layout written, round trips, and lenient reads of unusual but valid text. They
 * also check that malformed, hostile, non-finite and random blocks leave every parameter unchanged
 * or inside its range. Hostile and fuzzed restores run on a thread with a small stack, where
 * unbounded recursion would crash the test.
 */
#include <gtest/gtest.h>

#include "common/ParameterSetting.h"
#include "processor/QuorelProcessor.h"
#include "processor/SavedState.h"

#include <cstring>
#include <functional>
#include <random>

namespace
{
    // The 38-byte XML declaration the saved text begins with; blockLayout compares it byte for
    // byte at offset 8.
    constexpr const char* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

    juce::MemoryBlock saveState (QuorelProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // Reads four bytes at offset as a little-endian unsigned value whatever the machine's byte
    // order; the caller must keep offset + 4 within the block.
    juce::uint32 readLittleEndian32 (const juce::MemoryBlock& block, size_t offset)
    {
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
    }

    // Shorthand for setParameterValue, so tests name a parameter by its id string.
    void setValue (QuorelProcessor& p, const char* id, float value)
    {
        setParameterValue (p, id, value);
    }

    // The observable state: every parameter's value in its units, and "uiWidth".
    juce::String describe (QuorelProcessor& p)
    {
        juce::String text;
        // Only ranged parameters carry an id, so others are skipped. Each normalised value is
        // converted back into the parameter's range and printed to six decimals, so two processors
        // match only when every value agrees to that precision.
        for (auto* param : p.getParameters())
            if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (param))
                text << withId->paramID << "=" << juce::String (withId->convertFrom0to1 (withId->getValue()), 6) << " ";
        // An absent uiWidth prints as an empty string, so a processor that never had the property
        // still gives a comparable text.
        return text + "uiWidth=" + p.apvts.state.getProperty ("uiWidth").toString();
    }

    // Writes magic and length as little-endian ints, then the text bytes, then one zero byte
    // unless terminate is false. The length is written exactly as given, so it can disagree with
    // the text to build malformed blocks.
    juce::MemoryBlock makeBlock (juce::uint32 magic, juce::uint32 length, const juce::String& text, bool terminate = true)
    {
        juce::MemoryOutputStream out;
        out.writeInt (static_cast<int> (magic));
        out.writeInt (static_cast<int> (length));
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        if (terminate)
            out.writeByte (0);
        return out.getMemoryBlock();
    }

    // A small valid state: the declaration, a space, then a PARAMS root with uiWidth 900 and two
    // children setting heat to 42 and ratio to 8.
    const juce::String validText = juce::String (declaration)
        + " <PARAMS uiWidth=\"900\"><PARAM id=\"heat\" value=\"42.0\"/><PARAM id=\"ratio\" value=\"8.0\"/></PARAMS>";

    juce::MemoryBlock makeBlock (const juce::String& text)
    {
        // A well-formed block for text: the correct magic, whose bytes in memory read VC2!, its
        // exact UTF-8 byte count and a terminator.
        return makeBlock (0x21324356u, static_cast<juce::uint32> (text.getNumBytesAsUTF8()), text);
    }

    // depth copies of open followed by depth copies of close; for example nested("<A>", "</A>", 2)
    // gives <A><A></A></A>.
    juce::String nested (const char* open, const char* close, int depth)
    {
        return juce::String::repeatedString (open, depth) + juce::String::repeatedString (close, depth);
    }

    /** Runs body on a thread with a 512 KB stack, less than many hosts give the threads that restore
        a state: recursion that a block could drive inside the restore overflows it and crashes. */
    void runOnASmallStack (std::function<void()> body)
    {
        struct SmallStack : juce::Thread
        {
            // The second Thread argument is the stack size in bytes, here 512 * 1024.
            explicit SmallStack (std::function<void()> b) : juce::Thread ("restore on a small stack", 512 * 1024), body (std::move (b)) {}
            void run() override { body(); }
            std::function<void()> body;
        };

        SmallStack thread (std::move (body));
        ASSERT_TRUE (thread.startThread());
        // Waits with no timeout, so a restore that never returns hangs the test instead of being
        // abandoned while it still uses the caller's objects.
        thread.waitForThreadToExit (-1);
    }

    /** Texts that would make JUCE's parser recurse without bound or expand entities: each is
        refused before it is parsed. */
    juce::String hostileText (int shape, int depth)
    {
        // Shapes 0 to 2 ignore depth; the default branch serves shape 7 and any larger number.
        switch (shape)
        {
            case 0: // a recursive entity in a document type
                return "<!DOCTYPE PARAMS [<!ENTITY a \"x&a;\">]><PARAMS><PARAM id=\"heat\" value=\"&a;\"/></PARAMS>";
            case 1: // an entity declared anywhere else
                return juce::String (declaration) + "<PARAMS><!ENTITY b \"&b;&b;\"><PARAM id=\"heat\" value=\"&b;\"/></PARAMS>";
            case 2: // an external document type
                return juce::String (declaration) + "<!DOCTYPE PARAMS SYSTEM \"/dev/zero\"><PARAMS><PARAM id=\"heat\" value=\"42\"/></PARAMS>";
            case 3: // deep nesting
                return nested ("<A>", "</A>", depth);
            case 4: // deep nesting under a well-formed state
                return "<PARAMS><PARAM id=\"heat\" value=\"42\"/>" + nested ("<A x='1'>", "</A>", depth) + "</PARAMS>";
            case 5: // an undeclared reference, whose name the parser would read as markup
                return "<PARAMS><PARAM id=\"heat\" value=\"42\"/>&" + nested ("<A>", "</A>", depth) + ";</PARAMS>";
            case 6: // quoted values that look like the end of an empty element
                return nested ("<A x='/>' y=\"</A>\">", "</A>", depth);
            default: // comments inside start tags, which the parser skips
                return nested ("<A <!--/>-->>", "</A>", depth);
        }
    }

    // Shapes 0 to 7; the fuzz test picks a shape modulo this count.
    constexpr int numHostileShapes = 8;
}

TEST (State, blockLayout)
{
    QuorelProcessor p;
    const auto block = saveState (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    const auto size = block.getSize();

    // More than 48 bytes ensures the header, the declaration and the bytes right after it exist
    // before the fixed offsets below are read.
    ASSERT_GT (size, 48u);
    EXPECT_EQ (bytes[0], 'V');
    EXPECT_EQ (bytes[1], 'C');
    EXPECT_EQ (bytes[2], '2');
    EXPECT_EQ (bytes[3], '!');
    EXPECT_EQ (readLittleEndian32 (block, 0), 0x21324356u);

    const auto n = readLittleEndian32 (block, 4);
    // The length counts only the text: the size minus the 8 header bytes minus the terminating
    // zero, which sits at offset 8 + n.
    EXPECT_EQ (n, size - 9);
    EXPECT_EQ (bytes[8 + n], 0);

    EXPECT_EQ (std::memcmp (bytes + 8, declaration, 38), 0);
    EXPECT_EQ (bytes[46], ' ');
    EXPECT_EQ (std::memcmp (bytes + 47, "<PARAMS", 7), 0);

    // Takes exactly n bytes of text starting after the header.
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)), n);
    EXPECT_FALSE (text.containsAnyOf ("\r\n\t"));
    EXPECT_FALSE (text.contains ("uiWidth")) << "no editor was ever created";
    EXPECT_TRUE (text.contains ("<PARAM id=\"threshold\" value=\"-30.0\"/>")) << text;
    // The first PARAM child must directly follow a '>', so children are written with nothing
    // between them.
    EXPECT_EQ (text.indexOf ("<PARAM "), text.indexOf ("><PARAM ") + 1) << "no whitespace between children";
}

TEST (State, getStateReplacesTheDestinationsContent)
{
    QuorelProcessor p;
    // A 5000-byte zero-filled destination. Saving must replace its content, so the length field
    // again equals the size minus 9 instead of the block growing past the old bytes.
    juce::MemoryBlock block (5000, true);
    p.getStateInformation (block);
    EXPECT_EQ (readLittleEndian32 (block, 4), block.getSize() - 9);
}

TEST (State, roundTripIntoAFreshInstance)
{
    QuorelProcessor a;
    setValue (a, "heat", 63.0f);
    setValue (a, "glue", 12.5f);
    setValue (a, "input", -3.5f);
    setValue (a, "threshold", -20.2f);
    setValue (a, "ratio", 7.25f);
    setValue (a, "attack", 1.5f);
    setValue (a, "release", 640.0f);
    setValue (a, "multiband", 1.0f);
    setValue (a, "match", 1.0f);
    a.apvts.state.setProperty ("uiWidth", 777, nullptr);

    const auto block = saveState (a);

    QuorelProcessor b;
    // The fresh instance must differ from a first, or equality after the restore would prove
    // nothing.
    ASSERT_NE (describe (a), describe (b));
    b.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (describe (a), describe (b));
    EXPECT_EQ (b.apvts.state.getProperty ("uiWidth").toString(), "777");
    // The raw value holds the plain 7.25, not a normalised one.
    EXPECT_FLOAT_EQ (b.apvts.getRawParameterValue ("ratio")->load(), 7.25f);
}

TEST (State, malformedBlocksChangeNothing)
{
    QuorelProcessor p;
    setValue (p, "heat", 33.0f);
    const auto before = describe (p);
    const auto good = makeBlock (0x21324356u, static_cast<juce::uint32> (validText.getNumBytesAsUTF8()), validText);

    std::vector<std::pair<const char*, juce::MemoryBlock>> cases;
    // Only the 8-byte header remains, with no text after it.
    cases.emplace_back ("8 bytes", juce::MemoryBlock (good.getData(), 8));
    cases.emplace_back ("empty", juce::MemoryBlock());
    for (int byte = 0; byte < 4; ++byte)
    {
        juce::MemoryBlock wrongMagic (good);
        // Flips the lowest bit of each magic byte in turn, giving four near-miss magics.
        static_cast<char*> (wrongMagic.getData())[byte] ^= 0x01;
        cases.emplace_back ("wrong magic", wrongMagic);
    }
    cases.emplace_back ("length 0", makeBlock (0x21324356u, 0, validText));
    // 0x80000010 has its top bit set, so read as a signed 32-bit length it is negative.
    cases.emplace_back ("negative length", makeBlock (0x21324356u, 0x80000010u, validText));
    // 60 bytes keeps the header and 52 bytes of text, ending partway through the PARAMS start tag.
    cases.emplace_back ("cut inside the text", juce::MemoryBlock (good.getData(), 60));
    // The length 9 matches the nine characters of "not xml!!", so only the text itself is wrong.
    cases.emplace_back ("not XML", makeBlock (0x21324356u, 9, "not xml!!"));

    for (const auto& [name, block] : cases)
    {
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_EQ (describe (p), before) << name;
    }

    // A null pointer with size zero must also change nothing.
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (describe (p), before);
}

TEST (State, lenientReadsOfValidText)
{
    const auto textLength = static_cast<juce::uint32> (validText.getNumBytesAsUTF8());
    const struct { const char* name; juce::MemoryBlock block; } cases[] = {
        { "exact", makeBlock (0x21324356u, textLength, validText) },
        { "length beyond the data", makeBlock (0x21324356u, textLength + 1000, validText, false) },
        { "bytes after the terminator", [&] {
              auto b = makeBlock (0x21324356u, textLength, validText);
              b.append ("garbage<<", 9);
              return b;
          }() },
        { "other root name", makeBlock (0x21324356u, 0xffffu,
                                        juce::String (declaration) + " <OTHER uiWidth=\"900\"><PARAM id=\"heat\" value=\"42.0\"/><PARAM id=\"ratio\" value=\"8.0\"/></OTHER>") },
        { "comments, instructions, character data and references",
          makeBlock (juce::String (declaration) + "\n<!-- saved -->\n<?app note?><PARAMS uiWidth='9&#48;0'>\n  <!-- heat -->"
                     "<PARAM id=\"heat\" value=\"4&#x32;.0\" note=\"&lt;&amp;&gt;&quot;&apos;\"/><![CDATA[ <A> ]]>"
                     "<PARAM   id = \"ratio\"\tvalue=\"8.0\" />text</PARAMS><after>") },
        { "nested to the deepest level read",
          makeBlock ("<PARAMS uiWidth=\"900\"><PARAM id=\"heat\" value=\"42.0\"/><PARAM id=\"ratio\" value=\"8.0\">"
                     + nested ("<A>", "</A>", SavedState::maximumDepth - 2) + "</PARAM></PARAMS>") },
    };

    for (const auto& c : cases)
    {
        QuorelProcessor p;
        p.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("heat")->load(), 42.0f) << c.name;
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("ratio")->load(), 8.0f) << c.name;
        EXPECT_EQ (p.apvts.state.getProperty ("uiWidth").toString(), "900") << c.name;
    }
}

TEST (State, hostileBlocksChangeNothingOnASmallStack)
{
    // Shape 0 ignores depth; its block is checked to be 94 bytes: the 8-byte header, the text and
    // the terminator.
    const auto issueBlock = makeBlock (hostileText (0, 0));
    ASSERT_EQ (issueBlock.getSize(), 94u);

    for (int shape = 0; shape < numHostileShapes; ++shape)
    {
        // Every other shape is nested 40000 levels deep.
        const auto block = shape == 0 ? issueBlock : makeBlock (hostileText (shape, 40000));

        QuorelProcessor p;
        setValue (p, "heat", 33.0f);
        const auto before = describe (p);

        // Capturing p and block by reference is valid because runOnASmallStack waits for the
        // thread to end.
        runOnASmallStack ([&] { p.setStateInformation (block.getData(), static_cast<int> (block.getSize())); });
        EXPECT_EQ (describe (p), before) << "shape " << shape;
    }
}

TEST (State, nestingDeeperThanTheFixedDepthIsRefused)
{
    // The root is level 1; a chain of elements under one "PARAM" child takes the text to exactly
    // the given depth.
    for (const int depth : { SavedState::maximumDepth, SavedState::maximumDepth + 1 })
    {
        // depth - 2 A elements under PARAMS and PARAM. At maximumDepth heat becomes 42; one level
        // deeper the whole block is refused and heat stays 33.
        const auto block = makeBlock ("<PARAMS><PARAM id=\"heat\" value=\"42.0\">"
                                      + nested ("<A>", "</A>", depth - 2) + "</PARAM></PARAMS>");
        QuorelProcessor p;
        setValue (p, "heat", 33.0f);
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("heat")->load(), depth <= SavedState::maximumDepth ? 42.0f : 33.0f)
            << "depth " << depth;
    }
}

TEST (State, nonFiniteValuesInABlockNeverReachTheParameters)
{
    // nan, inf and -inf are non-finite as written, and 1e999 overflows a double to infinity.
    const char* const texts[] = { "nan", "inf", "-inf", "1e999" };
    for (auto* t : texts)
    {
        const auto text = juce::String (declaration) + " <PARAMS><PARAM id=\"input\" value=\"" + t
                        + "\"/><PARAM id=\"heat\" value=\"" + t + "\"/></PARAMS>";
        const auto block = makeBlock (0x21324356u, static_cast<juce::uint32> (text.getNumBytesAsUTF8()), text);
        QuorelProcessor p;
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        for (auto* id : { "input", "heat" })
        {
            const auto value = p.apvts.getRawParameterValue (id)->load();
            EXPECT_TRUE (std::isfinite (value)) << id << " from \"" << t << "\"";
            auto* param = p.apvts.getParameter (id);
            // Finite is not enough: whether the restore ignored the value or clamped it, the raw
            // value must lie inside the parameter's range.
            EXPECT_GE (value, param->getNormalisableRange().start) << id;
            EXPECT_LE (value, param->getNormalisableRange().end) << id;
        }
    }
}

// Truncated, bit-flipped, random and hostile blocks must never crash, and must leave the state
// either unchanged or equal to what some valid block holds (every parameter inside its range).
// The restores run on a small stack, where unbounded recursion would crash.
TEST (State, fuzzedBlocksNeverCrashOrCorrupt)
{
    QuorelProcessor source;
    setValue (source, "heat", 55.0f);
    setValue (source, "ratio", 3.0f);
    source.apvts.state.setProperty ("uiWidth", 812, nullptr);
    const auto valid = saveState (source);
    // Drops the 8-byte header and the terminator to recover the saved XML text for splicing.
    const auto validSavedText = juce::String::fromUTF8 (static_cast<const char*> (valid.getData()) + 8,
                                                        static_cast<int> (valid.getSize()) - 9);

    auto makeFuzzedBlock = [&] (std::mt19937& random, int round)
    {
        juce::MemoryBlock block;

        // The round number picks one of four kinds in turn: a prefix of the valid block, the valid
        // block with one to four single-bit flips, a hostile piece spliced into the valid text, or
        // up to 299 random bytes.
        switch (round % 4)
        {
            case 0:
                // random() % (size + 1) keeps anything from 0 bytes up to the whole block.
                block = juce::MemoryBlock (valid.getData(), random() % (valid.getSize() + 1));
                break;
            case 1:
            {
                block = valid;
                auto* bytes = static_cast<unsigned char*> (block.getData());
                const int flips = 1 + static_cast<int> (random() % 4);
                for (int f = 0; f < flips; ++f)
                    bytes[random() % block.getSize()] ^= static_cast<unsigned char> (1u << (random() % 8));
                break;
            }
            case 2:
            {
                // A hostile piece at a random place in a valid text, nested up to 20000 deep.
                const auto at = static_cast<int> (random() % static_cast<unsigned> (validSavedText.length() + 1));
                const auto piece = hostileText (static_cast<int> (random() % numHostileShapes),
                                                1 + static_cast<int> (random() % 20000));
                block = makeBlock (validSavedText.substring (0, at) + piece + validSavedText.substring (at));
                break;
            }
            default:
            {
                block.setSize (random() % 300);
                auto* bytes = static_cast<unsigned char*> (block.getData());
                for (size_t i = 0; i < block.getSize(); ++i)
                    bytes[i] = static_cast<unsigned char> (random());
                // Half of the random blocks long enough for a header get the valid magic and a
                // length below 400, so they reach the text parsing instead of failing at the
                // magic.
                if (block.getSize() >= 8 && random() % 2 == 0)
                {
                    std::memcpy (bytes, valid.getData(), 4);
                    const auto length = static_cast<juce::uint32> (random() % 400);
                    std::memcpy (bytes + 4, &length, 4);
                }
                break;
            }
        }

        return block;
    };

    // One processor serves every round, so each restore starts from whatever the previous round
    // left.
    QuorelProcessor p;

    runOnASmallStack ([&]
    {
        // A fixed seed makes every run generate the same 4000 blocks, so a failing round can be
        // reproduced.
        std::mt19937 random (20261216);

        for (int round = 0; round < 4000; ++round)
        {
            const auto block = makeFuzzedBlock (random, round);
            p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

            // After every restore each parameter's raw value must be finite, inside its range and
            // equal to the value the parameter object reports, so the two never disagree.
            for (auto* param : p.getParameters())
            {
                auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
                const auto value = ranged->convertFrom0to1 (ranged->getValue());
                const auto raw = p.apvts.getRawParameterValue (ranged->paramID)->load();
                ASSERT_TRUE (std::isfinite (raw)) << "round " << round << " " << ranged->paramID;
                ASSERT_GE (raw, ranged->getNormalisableRange().start) << "round " << round << " " << ranged->paramID;
                ASSERT_LE (raw, ranged->getNormalisableRange().end) << "round " << round << " " << ranged->paramID;
                ASSERT_FLOAT_EQ (raw, value) << "round " << round << " " << ranged->paramID;
            }
        }
    });
}
