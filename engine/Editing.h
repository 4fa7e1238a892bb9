#pragma once

#include "Records.h"

namespace vantorell
{

/** Plans pause cuts and edge trims from the windows of an analysis (no audio is read).
    With both shortenPauses and trimEdges off the plan has one span and no cuts.
    @throws std::runtime_error "Pause settings require minimum > retained pause (at least 0.3 s),
            threshold -80 to -35 dB" */
EditPlan planSilenceCuts (Analysis const& analysis, Settings const& settings);

/** Copies the kept spans of input to output (32-bit float WAV) with 5 ms linear fades at each join.
    @param progress  may be empty; receives (fraction, "Shortening pauses").
    @throws std::runtime_error "Edit timeline does not match input", "Cancelled", "Edit decode failed",
            "Edit write failed", and the reader's and writer's messages. */
void renderEdits (juce::File const& input, juce::File const& output, EditPlan const& plan,
                  std::atomic<bool>& cancel, ProgressCallback progress);

} // namespace vantorell
