#pragma once

#include "vantorell/Records.h"

#include <atomic>
#include <vector>

namespace vantorell
{

//==============================================================================
// Voice tracks

/** One participant recording of a multi-track session, with its mix settings.

    The track occupies the session timeline from max(offset, 0) to max(offset + duration /
    (1 + driftPpm * 1e-6), 0) seconds: the sample at file time t (seconds) plays at session time
    offset + t / (1 + driftPpm * 1e-6). Only volumeDb, offset and muted are changed by the user and
    driftPpm by alignTracks(); the other fields describe the file and are never recomputed after
    inspectTrack().
*/
struct VoiceTrack
{
    juce::File file;         /**< the recording; its display name is getFileName() */
    double volumeDb = 0.0;   /**< gain in both mixes, dB; valid range -24 to +12 */
    double offset = 0.0;     /**< seconds; positive delays the track, negative trims its start; -3600..3600 */
    double duration = 0.0;   /**< length of the file, seconds */
    double sampleRate = 0.0; /**< Hz */
    int channels = 0;        /**< 1 or 2 */
    bool muted = false;      /**< left out of the mix and out of alignment */
    double driftPpm = 0.0;   /**< clock drift against the session, parts per million; positive when the
                                  file holds more samples than the first track over the same stretch
                                  of conversation; -1000..1000; the mix resamples such a track */
    std::vector<float> overview; /**< largest absolute sample (linear) per block; at most 2048 values */
};

/** Outcome of alignTracks(). */
struct AlignmentResult
{
    std::vector<VoiceTrack> tracks; /**< the input list in the same order; matched tracks have a new offset */
    int aligned = 0;                /**< number of tracks whose offset was replaced */
    juce::String message;           /**< summary for the status line */
    /** Per track in list order: the share (0..1) of compared excerpts that agreed on the new timing;
        0 for tracks kept as they were; 1 for the first unmuted track, the timing reference. */
    std::vector<double> confidence;
};

/** Opens one candidate recording, checks that it decodes and holds only finite samples, and
    describes it as a VoiceTrack with volumeDb 0, offset 0 and muted false.

    The file is decoded once in blocks of 8192 frames. The overview holds the largest absolute
    sample over all channels of each block of max(1, ceil(length / 2048)) frames, the last block
    possibly shorter, so it never has more than 2048 values.

    @param progress  may be empty; called after every block with the fraction of the file read
                     (0..1) and "Reading " + the file name.
    @throws Cancelled (flag checked before every block),
            "Cannot decode track: " + file name, "NAME holds non-finite samples (NaN or infinity) at
            X.X s; only finite sample values can be processed", and the reader's messages, which
            name the file ("Cannot open input file NAME: no such file", "NAME is empty; select a
            non-empty mono or stereo FORMATS file").
*/
VoiceTrack inspectTrack (juce::File const& file, CancelFlag& cancel, ProgressCallback progress);

//==============================================================================
// Track alignment

/** Estimates timing offsets and clock drift from audio the tracks share (bleed, room sound, a
    common intro).

    Every unmuted track after the first is compared with the earlier unmuted tracks in list order,
    against each reference's timing as already corrected in this run, until one gives a reliable
    match. Each track file is read once for a level envelope (10 ms frames); the envelopes'
    correlation finds start offsets anywhere in the tracks' overlap, up to 10 minutes either side
    of the current offsets. Then up to 64 excerpts of 6 s spread through a shared span of at least
    12 s are compared by phase-transform weighted cross-correlation at 8 kHz. With bleed in both
    directions the correlation shows two lines of peaks, one per direction, and the timing is
    their midpoint. A line fitted through the excerpts gives the drift, kept when it exceeds
    2 ppm and its uncertainty; the matched track's driftPpm is then set (relative to the first
    track) and otherwise reset to 0. The match is reliable when at least 3 excerpts, and half of
    those where both tracks hold sound, agree within 1 ms. A track without a reliable match, or
    whose new offset would lie beyond +-3600 s, keeps its offset and drift.
    Finding no match is not an error: aligned is then 0 and the message says so.

    @param tracks    the session's tracks; the result holds a copy.
    @param progress  may be empty; after every unmuted candidate b of N tracks it receives b / (N - 1)
                     and "Comparing shared audio for track alignment".
    @throws std::runtime_error "Add at least two tracks to align", "Cancelled",
            "Cannot decode track for alignment", and the reader's messages.
*/
AlignmentResult alignTracks (std::vector<VoiceTrack> const& tracks, CancelFlag& cancel,
                             ProgressCallback progress);

} // namespace vantorell
