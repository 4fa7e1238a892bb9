#pragma once

#include "denoise/NoiseReducer.h"
#include "vantorell/Records.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace vantorell::detail
{

/** True when the settings ask for any of noise reduction, hum removal or the high-pass. */
bool denoisingRequested (Settings const& settings) noexcept;

/** What each window of an analysis holds for noise reduction: Pause where the window and both its
    neighbours are Quiet (the edges of a pause may still carry a breath or a decaying word), Music
    for music and speech over a bed, Voice otherwise. When the quiet windows add up to less than a
    second, the clearly quieter windows stand in for them: those within 3 dB of the quietest
    twentieth and at least 15 dB under the median window. Digitally silent windows never count as
    pauses. */
std::vector<Passage> passagesOf (Analysis const& labels);

/** Writes input with the high-pass, hum removal and noise reduction of settings applied (in that
    order) to output as a 32-bit float WAV of the same rate, channels and length. The hum and the starting noise spectrum are measured in the pauses of
    labels, the analysis of input with content; the hum under the voices as well where the pauses
    show none.
    @returns what was found and done (floors measured over the pauses)
    @throws Cancelled, std::runtime_error when input cannot be read or output written */
NoiseReport denoiseFile (juce::File const& input, juce::File const& output, Analysis const& labels,
                         Settings const& settings, std::atomic<bool>& cancel,
                         ProgressCallback const& progress);

/** Gives labels (the analysis of a recording with content) the levels, peaks, loudness and overview
    of cleaned (the analysis of its noise-reduced version, of the same length), keeping its content
    estimates. */
void takeLevels (Analysis const& cleaned, Analysis& labels);

} // namespace vantorell::detail
