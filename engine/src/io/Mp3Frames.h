#pragma once

#include <juce_core/juce_core.h>

namespace vantorell::detail
{

/** Decoded samples per channel held by the MPEG Layer III frames of file, or 0 when that cannot be
    told with certainty. Never throws. */
juce::int64 mp3FrameSamples (juce::File const& file);

} // namespace vantorell::detail
