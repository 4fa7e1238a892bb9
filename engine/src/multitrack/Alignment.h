#pragma once

#include "vantorell/MultiTrack.h"

#include <atomic>
#include <vector>

namespace vantorell::detail
{

/** The best shift between two alignment windows. */
struct AlignmentMatch
{
    double lagSeconds = 0.0; /**< seconds to add to the second track's offset; -2..+2 */
    double confidence = 0.0; /**< 0 when unreliable, else the normalised correlation at the lag (0.65..1) */
};

/** The alignment window of a track at session time (seconds): 8 s of the track, mixed to mono,
    decimated to 2000 samples per second by linear interpolation (no anti-aliasing filter) and with
    its mean removed, so always 16000 values. The track's current offset places the file on the
    session timeline; time before the file's start or after its end reads as silence.
    @throws Cancelled, std::runtime_error "Cannot decode track for alignment", and the reader's
            messages. */
std::vector<float> alignmentWindow (VoiceTrack const& track, double time, std::atomic<bool>& cancel);

/** Finds the shift of candidate against reference (two alignment windows of 16000 samples; shorter
    input is padded with silence) among lags of up to ±4000 samples (±2 s) by normalised
    cross-correlation over the overlapping parts.

    The match is reliable when its score is at least 0.65 and leads every lag more than 20 ms away
    by at least 0.08. A positive lagSeconds means the candidate's audio comes earlier than the
    reference's, so the candidate must be delayed. Silence on either side is never reliable.
    @throws Cancelled (flag checked every 256 lags). */
AlignmentMatch correlateWindows (std::vector<float> const& reference, std::vector<float> const& candidate,
                                 std::atomic<bool>& cancel);

} // namespace vantorell::detail
