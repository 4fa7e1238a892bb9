#pragma once

#include "vantorell/Records.h"

namespace vantorell
{

/** Plans pause cuts and edge trims from the windows of an analysis (no audio is read).
    Uses the windows' start, rmsDb, peak, content and confidence, the analysis duration and sample rate,
    and the pause fields, protectedRanges and restoredPauses of settings. Cut times are in seconds on the
    recording's sample grid; cuts overlapping a restored pause are listed but inactive.
    With both shortenPauses and trimEdges off the plan has one span and no cuts (none for an empty analysis).
    @throws std::runtime_error "Pause settings require minimum > retained pause (at least 0.3 s),
            threshold -80 to -35 dB" */
EditPlan planSilenceCuts (Analysis const& analysis, Settings const& settings);

/** Rebuilds spans and outputDuration of a plan from its cuts (in time order) and sourceDuration:
    the stretches between active cuts, laid end to end on the output timeline. */
void layOutSpans (EditPlan& plan);

/** Copies the kept spans of input to output (32-bit float WAV) with 5 ms linear fades at each join.
    The input's length must match plan.sourceDuration within one sample; this is checked before the
    output is created. On other failures the output may be left partially written.
    @param progress  may be empty; receives (fraction, "Shortening pauses").
    @throws std::runtime_error "Edit timeline does not match input", "Cancelled", "Edit decode failed",
            "Edit write failed", and the reader's and writer's messages. */
void renderEdits (juce::File const& input, juce::File const& output, EditPlan const& plan,
                  CancelFlag& cancel, ProgressCallback progress);

} // namespace vantorell
