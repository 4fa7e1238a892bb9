#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace vantorell
{

/** v as JSON text, laid out and with numbers as juce::JSON::toString writes them, that every strict
    JSON reader accepts: a control character (U+0001..U+001F, U+007F) in a string is written as
    \\n, \\r, \\t, \\b, \\f or a \\u00XX escape (never as "\\a"), and each byte of a string that is not
    part of valid UTF-8 (a file name is any bytes) is replaced by U+FFFD, since JSON holds Unicode
    text only (a surrogate code point, which is how textOfBytes() carries a stray byte, is one
    U+FFFD). Lines end in a line feed alone. Never throws. */
juce::String toJsonText (juce::var const& v, bool allOnOneLine, int maximumDecimalPlaces);

/** Length in bytes (1 to 4) of the well-formed UTF-8 sequence that starts at text[0] within
    text[0, size), or 0 when none does there (a stray, overlong, surrogate or cut-short sequence). */
std::size_t utf8SequenceLength (char const* text, std::size_t size) noexcept;

} // namespace vantorell
