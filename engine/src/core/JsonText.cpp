#include "vantorell/JsonText.h"

#include <cstring>
#include <string>

namespace vantorell
{

std::size_t utf8SequenceLength (char const* text, std::size_t size) noexcept
{
    if (size == 0)
        return 0;
    auto const byte = [text] (std::size_t i) { return (unsigned char) text[i]; };
    auto const lead = byte (0);
    if (lead < 0x80)
        return 1;
    // The lead byte fixes the length and the range of the second byte (RFC 3629): that rules out
    // overlong forms, UTF-16 surrogates and code points beyond U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || size < length || byte (1) < low || byte (1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte (i) < 0x80 || byte (i) > 0xBF)
            return 0;
    return length;
}

namespace
{
/** True when text starts with a UTF-16 surrogate code point written as three UTF-8 bytes. */
bool encodedSurrogate (char const* text, std::size_t size) noexcept
{
    auto const byte = [text] (std::size_t i) { return (unsigned char) text[i]; };
    return size >= 3 && byte (0) == 0xED && byte (1) >= 0xA0 && byte (1) <= 0xBF && byte (2) >= 0x80
           && byte (2) <= 0xBF;
}

/** text with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD. */
juce::String wellFormed (juce::String const& text)
{
    auto const* bytes = text.toRawUTF8();
    auto const size = std::strlen (bytes); // getNumBytesAsUTF8() counts decoded characters
    std::string out;
    for (std::size_t i = 0; i < size;)
    {
        auto const length = utf8SequenceLength (bytes + i, size - i);
        if (length == 0)
        {
            out += "\xEF\xBF\xBD";
            // A name read from bytes carries each stray byte as one surrogate code point
            // (textOfBytes()), three bytes here: one stray byte, one replacement.
            i += encodedSurrogate (bytes + i, size - i) ? 3u : 1u;
            continue;
        }
        out.append (bytes + i, length);
        i += length;
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

bool isWellFormed (juce::String const& text)
{
    auto const* bytes = text.toRawUTF8();
    auto const size = std::strlen (bytes); // getNumBytesAsUTF8() counts decoded characters
    for (std::size_t i = 0; i < size;)
    {
        auto const length = utf8SequenceLength (bytes + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

/** v with every string in it (values and property names) well-formed; the writer would otherwise
    decode stray bytes into unrelated characters, or stop a string at one. */
juce::var wellFormed (juce::var const& v)
{
    if (v.isString())
    {
        auto const text = v.toString();
        return isWellFormed (text) ? v : juce::var (wellFormed (text));
    }
    if (auto const* array = v.getArray())
    {
        juce::Array<juce::var> out;
        out.ensureStorageAllocated (array->size());
        for (auto const& item : *array)
            out.add (wellFormed (item));
        return out;
    }
    if (auto* object = v.getDynamicObject())
    {
        juce::DynamicObject::Ptr out (new juce::DynamicObject());
        for (auto const& property : object->getProperties())
            out->setProperty (wellFormed (property.name.toString()), wellFormed (property.value));
        return out.get();
    }
    return v;
}
} // namespace

juce::String toJsonText (juce::var const& v, bool allOnOneLine, int maximumDecimalPlaces)
{
    auto const text = juce::JSON::toString (wellFormed (v), allOnOneLine, maximumDecimalPlaces);
    // juce's writer escapes every other control character as JSON allows (and everything past
    // ASCII as \uXXXX), but BEL as "\a", which JSON lacks; and it ends lines with CR LF. A backslash
    // in its output always starts an escape inside a string, so each escape is taken whole and only
    // "\a" is rewritten; a raw CR can only be part of a line end, which becomes a plain LF.
    if (! text.contains ("\\a") && ! text.containsChar ('\r'))
        return text;
    std::string const in = text.toStdString();
    std::string out;
    out.reserve (in.size() + 64);
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        if (in[i] == '\r')
            continue;
        if (in[i] != '\\' || i + 1 == in.size())
        {
            out += in[i];
            continue;
        }
        ++i;
        out += in[i] == 'a' ? std::string ("\\u0007") : std::string ({ '\\', in[i] });
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

} // namespace vantorell
