#pragma once

#include <juce_core/juce_core.h>

namespace vantorell::cli
{

/** text as it may reach a terminal: each control character (below 0x20, 0x7F, and U+0080..U+009F)
    as \xHH or \u00HH and each byte that is not part of valid UTF-8 as \xHH, so that names and tags
    cannot move the cursor, recolour or retitle the terminal, or hide what they say. With
    keepLineBreaks, line feeds stay (for the program's own multi-line messages). */
juce::String printable (juce::String const& text, bool keepLineBreaks = false);

/** Routes std::cout and std::cerr through a filter that writes every control character other than
    line feeds and tabs as \xHH: the last guard for text the commands print without printable().
    Call once, before any output; the filter stays for the life of the process. */
void escapeControlCharactersInOutput();

} // namespace vantorell::cli
