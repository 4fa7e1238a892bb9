#pragma once

#include <juce_core/juce_core.h>

namespace vantorell::detail
{

/** Decoded samples per channel held by the MPEG Layer III frames of file, or 0 when that cannot be
    told with certainty. Never throws. */
juce::int64 mp3FrameSamples (juce::File const& file);

/** The bitrate (kbit/s) every MPEG Layer III frame of file shares, or 0 when the frames differ or
    cannot be walked with certainty (not an MP3, a truncated frame). Never throws. */
int mp3ConstantBitrate (juce::File const& file);

} // namespace vantorell::detail
