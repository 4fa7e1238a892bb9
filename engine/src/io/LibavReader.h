#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace vantorell::detail
{

/** A juce reader over the first audio stream of a file that ffmpeg's libraries read (M4A/MP4 with
    AAC or ALAC, raw AAC in ADTS frames, Ogg with other codecs): float samples at the stream's own
    rate, random access by frame (an exact seek in MP4, decoding from the start elsewhere).
    @throws std::runtime_error "NAME cannot be read as KIND: REASON", where KIND (kind) names what
            the file's first bytes promised ("M4A", "AAC"). */
std::unique_ptr<juce::AudioFormatReader> libavReader (juce::File const& file, juce::String const& kind);

} // namespace vantorell::detail
