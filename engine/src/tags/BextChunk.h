#pragma once

#include <juce_core/juce_core.h>

namespace vantorell::detail
{

/** Bytes of the Description field at the start of a broadcast-wave (bext) chunk. */
constexpr int bextDescriptionBytes = 256;

/** The Description of the bext chunk of a RIFF WAVE file: UTF-8 when the bytes are valid UTF-8,
    else read as Latin-1; empty when the file has no bext chunk or is not a RIFF WAVE file.
    Never throws. */
juce::String readBextDescription (juce::File const& file);

/** Sets the Description of a RIFF WAVE file's bext chunk to text (UTF-8, shortened to the 255
    bytes the field holds at a character boundary): in place when the file has a bext chunk, else
    in a new version-1 bext chunk appended to the file (with the RIFF size updated). An empty text
    clears an existing description and adds no chunk.
    @returns false when file is not a plain RIFF WAVE file (RF64 is not written) or could not be
             written. */
bool writeBextDescription (juce::File const& file, juce::String const& text);

} // namespace vantorell::detail
