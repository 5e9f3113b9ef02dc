#include "processor/SavedState.h"

#include <cstring>

namespace
{
    constexpr juce::uint32 blockMagic = 0x21324356; // 'V' 'C' '2' '!' read little-endian

    bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    bool isHexDigit (char c) noexcept
    {
        return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    // ASCII only: the parser's names also take other letters, which no block of ours holds.
    bool isNameChar (char c) noexcept
    {
        return isDigit (c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    /** Walks the UTF-8 text. Every character that decides the structure is ASCII, and the bytes of
        a multi-byte character never are, so bytes can be compared directly. */
    struct Scanner
    {
        const char* p;

        bool at (const char* s) const noexcept { return std::strncmp (p, s, std::strlen (s)) == 0; }

        /** Moves past the next occurrence of s; false when there is none. */
        bool skipPast (const char* s) noexcept
        {
            if (const char* found = std::strstr (p, s))
            {
                p = found + std::strlen (s);
                return true;
            }

            return false;
        }

        void skipSpace() noexcept
        {
            while (isSpace (*p))
                ++p;
        }

        bool name() noexcept
        {
            const auto* start = p;

            while (isNameChar (*p))
                ++p;

            return p != start;
        }

        /** At '&': one of the five predefined references, or a character reference of at most
            7 digits (every Unicode code point fits; the parser reads up to 12 decimal or 8 hex
            digits whole). Anything else is refused: the parser looks an unknown name up in the
            document type, and re-reads it as markup when it begins with '<'. */
        bool reference() noexcept
        {
            ++p;

            for (const auto* predefined : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            {
                if (at (predefined))
                {
                    p += std::strlen (predefined);
                    return true;
                }
            }

            if (*p++ != '#')
                return false;

            const bool hex = *p == 'x';
            if (hex)
                ++p;

            int digits = 0;

            while (hex ? isHexDigit (*p) : isDigit (*p))
            {
                ++p;
                if (++digits > 7)
                    return false;
            }

            return digits > 0 && *p++ == ';';
        }

        /** From just after an element's name to just after its '>' or "/>": quoted attributes
            separated by white space. Returns 1 for an element with content, 0 for an empty one,
            -1 for anything else. */
        int restOfStartTag() noexcept
        {
            for (;;)
            {
                skipSpace();

                if (at ("/>"))
                {
                    p += 2;
                    return 0;
                }

                if (*p == '>')
                {
                    ++p;
                    return 1;
                }

                if (! name())
                    return -1;

                skipSpace();
                if (*p++ != '=')
                    return -1;

                skipSpace();
                const char quote = *p++;
                if (quote != '"' && quote != '\'')
                    return -1;

                while (*p != quote)
                {
                    if (*p == 0)
                        return -1;

                    if (*p == '&')
                    {
                        if (! reference())
                            return -1;
                    }
                    else
                    {
                        ++p;
                    }
                }

                ++p;
            }
        }
    };
}

bool SavedState::isSafeToParse (const juce::String& text)
{
    Scanner s { text.toRawUTF8() };
    int depth = 0; // elements open around the scanner

    for (;;)
    {
        if (*s.p == 0)
            return false; // the root element never ended: the parser fails as well

        if (s.at ("<!--"))
        {
            s.p += 4;
            if (! s.skipPast ("-->"))
                return false;
        }
        else if (s.at ("<?"))
        {
            if (! s.skipPast ("?>")) // the XML declaration among them
                return false;
        }
        else if (s.at ("<![CDATA["))
        {
            if (depth == 0 || ! s.skipPast ("]]>"))
                return false;
        }
        else if (s.at ("</"))
        {
            // The parser takes everything up to the next '>' as the end of the open element,
            // whatever name it gives.
            if (depth == 0 || ! s.skipPast (">"))
                return false;

            if (--depth == 0)
                return true;
        }
        else if (*s.p == '<')
        {
            // An element; "<!DOCTYPE", "<!ENTITY" and any other declaration have no name.
            ++s.p;
            if (! s.name())
                return false;

            const auto content = s.restOfStartTag();
            if (content < 0)
                return false;

            if (content == 0 && depth == 0)
                return true;

            depth += content;
            if (depth > maximumDepth)
                return false;
        }
        else if (depth == 0)
        {
            // Before the root element only white space may stand between the pieces above.
            if (! isSpace (*s.p))
                return false;

            ++s.p;
        }
        else if (*s.p == '&')
        {
            if (! s.reference())
                return false;
        }
        else
        {
            ++s.p;
        }
    }
}

std::unique_ptr<juce::XmlElement> SavedState::readXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != blockMagic)
        return {};

    const auto textLength = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (textLength <= 0)
        return {};

    // Read up to the first zero byte or the end of the data, whichever the length field reaches.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, textLength));

    if (! isSafeToParse (text))
        return {};

    return juce::parseXML (text);
}
