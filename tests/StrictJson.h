/*
 * Walks the text once by recursive descent, building no values. The member functions share the
 * reading position: each consumes its own piece of the grammar and leaves the position just behind
 * it, and the next byte alone decides which piece follows, so nothing is ever read again. Arrays
 * and objects call back into value with a greater depth. The first violation throws a string,
 * which check turns into its result.
 */
#pragma once

// A JSON reader as strict as the grammar (RFC 8259), for checking what the program writes: juce's
// own reader also takes "\a", single quotes and raw control characters, which other readers refuse.

#include <cctype>
#include <string>

namespace vantorell::test
{

/** Checks that text is exactly one JSON value (with white space around it) and that every string
    in it is well-formed UTF-8; error receives where and why it is not. */
class StrictJson
{
public:
    // error is written only on failure and keeps its old content on success. For "1 2" the value
    // ends after the 1, and the 2 is reported at byte 2.
    static bool check (std::string const& text, std::string& error)
    {
        StrictJson reader (text);
        try
        {
            reader.space();
            reader.value (0);
            reader.space();
            if (reader.at != text.size())
                reader.fail ("text after the value");
            return true;
        }
        catch (std::string const& why)
        {
            error = why;
            return false;
        }
    }

private:
    explicit StrictJson (std::string const& t)
        : text (t)
    {
    }

    /** How deep arrays and objects may nest before the reader gives up. */
    static constexpr int maximumDepth = 64;

    [[noreturn]] void fail (char const* why) const
    {
        // The position never passes the end of the text, which substr relies on; at the very end
        // it gives an empty excerpt.
        throw "at byte " + std::to_string (at) + ": " + why + " (near \"" + text.substr (at, 24) + "\")";
    }

    // The end of the text and a real zero byte look alike here, but no token starts with either,
    // so both are refused.
    char peek() const { return at < text.size() ? text[at] : '\0'; }

    void expect (char c)
    {
        if (peek() != c)
            fail ("unexpected character");
        ++at;
    }

    void space()
    {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    void value (int depth)
    {
        // Bounds the recursion. The outermost value has depth 0, so 65 nested arrays pass if the
        // innermost is empty, while an element inside it would have depth 65 and fail.
        if (depth > maximumDepth)
            fail ("nested too deeply");
        switch (peek())
        {
            case '{':
                return object (depth);
            case '[':
                return array (depth);
            case '"':
                return string();
            case 't':
                return word ("true");
            case 'f':
                return word ("false");
            case 'n':
                return word ("null");
            default:
                return number();
        }
    }

    void object (int depth)
    {
        expect ('{');
        space();
        if (peek() == '}')
        {
            ++at;
            return;
        }
        // The closing brace is accepted at once only before the first member. After a comma
        // another key must follow, so {"a":1,} fails.
        for (;;)
        {
            space();
            string();
            space();
            expect (':');
            space();
            value (depth + 1);
            space();
            if (peek() == '}')
            {
                ++at;
                return;
            }
            expect (',');
        }
    }

    void array (int depth)
    {
        expect ('[');
        space();
        if (peek() == ']')
        {
            ++at;
            return;
        }
        for (;;)
        {
            space();
            value (depth + 1);
            space();
            if (peek() == ']')
            {
                ++at;
                return;
            }
            expect (',');
        }
    }

    void string()
    {
        expect ('"');
        for (;;)
        {
            if (at >= text.size())
                fail ("unterminated string");
            auto const c = (unsigned char) text[at];
            if (c == '"')
            {
                ++at;
                return;
            }
            if (c < 0x20)
                fail ("raw control character in a string");
            if (c == '\\')
            {
                ++at;
                auto const e = peek();
                if (e == 'u')
                {
                    // The position is on the u. Past the end of the text 'x' stands in, which is
                    // no hexadecimal digit, so a cut-off escape fails too.
                    for (std::size_t i = 1; i <= 4; ++i)
                        if (! std::isxdigit ((unsigned char) (at + i < text.size() ? text[at + i] : 'x')))
                            fail ("\\u needs four hexadecimal digits");
                    at += 5;
                }
                else if (std::string ("\"\\/bfnrt").find (e) != std::string::npos && e != '\0')
                    ++at;
                else
                    fail ("an escape JSON does not have");
                continue;
            }
            at += utf8Character();
        }
    }

    /** Bytes in the UTF-8 character at the reading position: decoded, then held against the
        smallest code point its length may carry, the surrogates and U+10FFFF. */
    std::size_t utf8Character() const
    {
        auto const lead = (unsigned char) text[at];
        if (lead < 0x80)
            return 1;
        std::size_t const length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || lead > 0xF7 || at + length > text.size())
            fail ("a byte that is not UTF-8");
        // The mask strips the length bits from the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. The bytes C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9.
        unsigned long code = lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i)
        {
            auto const next = (unsigned char) text[at + i];
            if ((next & 0xC0) != 0x80)
                fail ("a byte that is not UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length. C0 80 decodes to 0, below the 0x80 that two bytes must reach, and is
        // refused as overlong; ED A0 80 gives the surrogate 0xD800.
        unsigned long const smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            fail ("a byte that is not UTF-8");
        return length;
    }

    void word (char const* w)
    {
        for (; *w != '\0'; ++w)
            expect (*w);
    }

    // A leading zero stands alone: for "01" only the 0 is consumed, and the caller trips over the
    // 1. Size is not checked, so 1e999 passes.
    void number()
    {
        auto const digits = [this]
        {
            auto const from = at;
            while (std::isdigit ((unsigned char) peek()))
                ++at;
            if (at == from)
                fail ("a digit expected");
        };
        if (peek() == '-')
            ++at;
        if (peek() == '0')
            ++at;
        else
            digits();
        if (peek() == '.')
        {
            ++at;
            digits();
        }
        if (peek() == 'e' || peek() == 'E')
        {
            ++at;
            if (peek() == '+' || peek() == '-')
                ++at;
            digits();
        }
    }

    // Refers to the caller's string without copying it, which works because the reader lives only
    // inside check.
    std::string const& text;
    std::size_t at = 0;
};

} // namespace vantorell::test
