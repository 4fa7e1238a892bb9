#pragma once

// What every fuzz target that opens audio does with a reader the engine accepted.

#include "io/AudioReader.h"

#include <algorithm>

namespace vantorell::fuzz
{

/** Opens file with the engine's reader; when it is accepted, checks what the reader promises and
    decodes up to 65536 frames. Refusals (std::runtime_error) are the expected outcome for most
    inputs; anything else (a crash, a sanitizer report, a broken promise) is a finding.
    @returns the reader when the file was accepted, null otherwise. */
inline std::unique_ptr<juce::AudioFormatReader> openAndDecode (juce::File const& file)
{
    try
    {
        auto reader = detail::reader (file);
        if (reader->numChannels < 1 || reader->numChannels > 2 || reader->lengthInSamples <= 0 ||
            reader->sampleRate < 8000.0 || reader->sampleRate > 384000.0)
            __builtin_trap();
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, 4096);
        auto const length = std::min<juce::int64> (reader->lengthInSamples, 1 << 16);
        for (juce::int64 pos = 0; pos < length; pos += 4096)
            reader->read (&buffer, 0, (int) std::min<juce::int64> (4096, length - pos), pos, true, true);
        return reader;
    }
    catch (std::runtime_error const&)
    {
        return nullptr;
    }
}

} // namespace vantorell::fuzz
