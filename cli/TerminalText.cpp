#include "TerminalText.h"
#include "vantorell/JsonText.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

namespace vantorell::cli
{

namespace
{
/** "\xHH" for one byte. */
std::string hexEscape (unsigned char byte)
{
    char text[5];
    std::snprintf (text, sizeof (text), "\\x%02X", (unsigned) byte);
    return text;
}

/** A control character of ASCII: C0 or DEL. */
bool isAsciiControl (unsigned char byte) noexcept
{
    return byte < 0x20 || byte == 0x7F;
}

/** Passes bytes on to another buffer, with ASCII control characters other than line feeds and
    tabs written as \xHH. Unbuffered, so that it keeps its place among direct writes to stderr. */
class ControlEscapingBuffer : public std::streambuf
{
public:
    explicit ControlEscapingBuffer (std::streambuf* target)
        : out (target)
    {
    }

protected:
    int_type overflow (int_type c) override
    {
        if (traits_type::eq_int_type (c, traits_type::eof()))
            return traits_type::not_eof (c);
        auto const byte = (unsigned char) traits_type::to_char_type (c);
        if (isAsciiControl (byte) && byte != '\n' && byte != '\t')
        {
            auto const escaped = hexEscape (byte);
            return out->sputn (escaped.data(), (std::streamsize) escaped.size()) ==
                           (std::streamsize) escaped.size()
                       ? c
                       : traits_type::eof();
        }
        return out->sputc ((char) byte);
    }

    std::streamsize xsputn (char const* s, std::streamsize n) override
    {
        for (std::streamsize i = 0; i < n; ++i)
            if (traits_type::eq_int_type (overflow (traits_type::to_int_type (s[i])), traits_type::eof()))
                return i;
        return n;
    }

    int sync() override { return out->pubsync(); }

private:
    std::streambuf* out;
};
} // namespace

juce::String printable (juce::String const& text, bool keepLineBreaks)
{
    auto const* bytes = text.toRawUTF8();
    auto const size = std::strlen (bytes); // getNumBytesAsUTF8() counts decoded characters
    std::string out;
    out.reserve (size);
    for (std::size_t i = 0; i < size;)
    {
        auto const byte = (unsigned char) bytes[i];
        auto const length = utf8SequenceLength (bytes + i, size - i);
        if (length == 0 || (isAsciiControl (byte) && ! (keepLineBreaks && byte == '\n')))
        {
            out += hexEscape (byte);
            ++i;
            continue;
        }
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8; some terminals obey them.
        if (length == 2 && byte == 0xC2 && (unsigned char) bytes[i + 1] <= 0x9F)
        {
            char code[7];
            std::snprintf (code, sizeof (code), "\\u%04X", (unsigned) (unsigned char) bytes[i + 1]);
            out += code;
        }
        else
            out.append (bytes + i, length);
        i += length;
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

void escapeControlCharactersInOutput()
{
    // Never deleted: the streams are flushed at exit, after static objects are gone.
    std::cout.rdbuf (new ControlEscapingBuffer (std::cout.rdbuf()));
    std::cerr.rdbuf (new ControlEscapingBuffer (std::cerr.rdbuf()));
}

} // namespace vantorell::cli
