#include <gtest/gtest.h>

#include "common/ParameterSetting.h"
#include "processor/QuorelProcessor.h"

#include <cstring>
#include <random>

namespace
{
    constexpr const char* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

    juce::MemoryBlock saveState (QuorelProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    juce::uint32 readLittleEndian32 (const juce::MemoryBlock& block, size_t offset)
    {
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
    }

    void setValue (QuorelProcessor& p, const char* id, float value)
    {
        setParameterValue (p, id, value);
    }

    // The observable state: every parameter's value in its units, and "uiWidth".
    juce::String describe (QuorelProcessor& p)
    {
        juce::String text;
        for (auto* param : p.getParameters())
            if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (param))
                text << withId->paramID << "=" << juce::String (withId->convertFrom0to1 (withId->getValue()), 6) << " ";
        return text + "uiWidth=" + p.apvts.state.getProperty ("uiWidth").toString();
    }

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

    const juce::String validText = juce::String (declaration)
        + " <PARAMS uiWidth=\"900\"><PARAM id=\"heat\" value=\"42.0\"/><PARAM id=\"ratio\" value=\"8.0\"/></PARAMS>";
}

TEST (State, blockLayout)
{
    QuorelProcessor p;
    const auto block = saveState (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    const auto size = block.getSize();

    ASSERT_GT (size, 48u);
    EXPECT_EQ (bytes[0], 'V');
    EXPECT_EQ (bytes[1], 'C');
    EXPECT_EQ (bytes[2], '2');
    EXPECT_EQ (bytes[3], '!');
    EXPECT_EQ (readLittleEndian32 (block, 0), 0x21324356u);

    const auto n = readLittleEndian32 (block, 4);
    EXPECT_EQ (n, size - 9);
    EXPECT_EQ (bytes[8 + n], 0);

    EXPECT_EQ (std::memcmp (bytes + 8, declaration, 38), 0);
    EXPECT_EQ (bytes[46], ' ');
    EXPECT_EQ (std::memcmp (bytes + 47, "<PARAMS", 7), 0);

    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)), n);
    EXPECT_FALSE (text.containsAnyOf ("\r\n\t"));
    EXPECT_FALSE (text.contains ("uiWidth")) << "no editor was ever created";
    EXPECT_TRUE (text.contains ("<PARAM id=\"threshold\" value=\"-30.0\"/>")) << text;
    EXPECT_EQ (text.indexOf ("<PARAM "), text.indexOf ("><PARAM ") + 1) << "no whitespace between children";
}

TEST (State, getStateReplacesTheDestinationsContent)
{
    QuorelProcessor p;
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
    ASSERT_NE (describe (a), describe (b));
    b.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (describe (a), describe (b));
    EXPECT_EQ (b.apvts.state.getProperty ("uiWidth").toString(), "777");
    EXPECT_FLOAT_EQ (b.apvts.getRawParameterValue ("ratio")->load(), 7.25f);
}

TEST (State, malformedBlocksChangeNothing)
{
    QuorelProcessor p;
    setValue (p, "heat", 33.0f);
    const auto before = describe (p);
    const auto good = makeBlock (0x21324356u, static_cast<juce::uint32> (validText.getNumBytesAsUTF8()), validText);

    std::vector<std::pair<const char*, juce::MemoryBlock>> cases;
    cases.emplace_back ("8 bytes", juce::MemoryBlock (good.getData(), 8));
    cases.emplace_back ("empty", juce::MemoryBlock());
    for (int byte = 0; byte < 4; ++byte)
    {
        juce::MemoryBlock wrongMagic (good);
        static_cast<char*> (wrongMagic.getData())[byte] ^= 0x01;
        cases.emplace_back ("wrong magic", wrongMagic);
    }
    cases.emplace_back ("length 0", makeBlock (0x21324356u, 0, validText));
    cases.emplace_back ("negative length", makeBlock (0x21324356u, 0x80000010u, validText));
    cases.emplace_back ("cut inside the text", juce::MemoryBlock (good.getData(), 60));
    cases.emplace_back ("not XML", makeBlock (0x21324356u, 9, "not xml!!"));

    for (const auto& [name, block] : cases)
    {
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_EQ (describe (p), before) << name;
    }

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

TEST (State, nonFiniteValuesInABlockNeverReachTheParameters)
{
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
            EXPECT_GE (value, param->getNormalisableRange().start) << id;
            EXPECT_LE (value, param->getNormalisableRange().end) << id;
        }
    }
}

// Truncated, bit-flipped and random blocks must never crash, and must leave the state either
// unchanged or equal to what some valid block holds (every parameter inside its range).
TEST (State, fuzzedBlocksNeverCrashOrCorrupt)
{
    QuorelProcessor source;
    setValue (source, "heat", 55.0f);
    setValue (source, "ratio", 3.0f);
    source.apvts.state.setProperty ("uiWidth", 812, nullptr);
    const auto valid = saveState (source);

    std::mt19937 random (20261216);
    QuorelProcessor p;

    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock block;
        switch (round % 3)
        {
            case 0:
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
            default:
            {
                block.setSize (random() % 300);
                auto* bytes = static_cast<unsigned char*> (block.getData());
                for (size_t i = 0; i < block.getSize(); ++i)
                    bytes[i] = static_cast<unsigned char> (random());
                if (block.getSize() >= 8 && random() % 2 == 0)
                {
                    std::memcpy (bytes, valid.getData(), 4);
                    const auto length = static_cast<juce::uint32> (random() % 400);
                    std::memcpy (bytes + 4, &length, 4);
                }
                break;
            }
        }

        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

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
}
