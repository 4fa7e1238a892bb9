#pragma once

#include "vantorell/Records.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace vantorell::detail
{

/** Writes input converted to outputRate (libsoxr, high quality) to output as a 32-bit float WAV
    with the same channels. The output holds round (frames x outputRate / input rate) frames, time
    aligned with the input, so that two inputs of equal length give outputs of equal length.
    @param outputRate  Hz, 8000 to 384000
    @param progress    may be empty; receives (fraction of input frames, "Resampling").
    @throws Cancelled, std::runtime_error "Cannot start the resampler: REASON", "Resampling failed:
            REASON", "WAV write failed: REASON" and the reader's and writer's messages. */
void resampleFile (juce::File const& input, juce::File const& output, double outputRate,
                   std::atomic<bool>& cancel, ProgressCallback const& progress);

} // namespace vantorell::detail
