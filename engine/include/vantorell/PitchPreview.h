#pragma once

#include "vantorell/Records.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace vantorell
{

/** Renders a pitch-preserved, time-stretched copy of a whole mono or stereo file (the command
    line's stretch; the comparison player stretches while it plays instead).

    The copy is a 32-bit float WAV at the source's sample rate and channel count, exactly
    max(1, round(L / speed)) samples long for a source of L samples (halves rounded away from zero)
    and aligned with the source: a moment at t seconds in the source lies at t / speed in the copy.
    It is written to a new temporary "VANTORELL-" file owned by the returned asset, which deletes it
    when the last holder lets go. The source is streamed in blocks of 8192 samples, so memory does
    not grow with its length.

    @param source    mono or stereo WAV or MP3 file
    @param speed     playback speed, 0.5 to 2 (2 = twice as fast, half as long)
    @param cancel    polled before every block and once at the end
    @param progress  may be empty; receives (fraction of the source consumed, "Preparing
                     pitch-preserved playback")
    @throws std::runtime_error "Playback speed must be between 0.5 and 2" (before any file is
            touched), "Cancelled", "Cannot read speed preview", "Cannot write speed preview",
            "Speed preview duration mismatch", and the messages of detail::reader and
            detail::writer. On any failure no file is left behind. */
std::shared_ptr<ComparisonAsset> pitchPreview (juce::File const& source, double speed,
                                               CancelFlag& cancel, ProgressCallback progress);

} // namespace vantorell
