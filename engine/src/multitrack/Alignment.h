#pragma once

#include "render/SoxrResampler.h"
#include "vantorell/MultiTrack.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

namespace vantorell::detail
{

/** Samples per second of the excerpts the fine pass compares. */
inline constexpr double alignmentRate = 8000.0;

/** Envelope frames per second of the coarse pass. */
inline constexpr double envelopeRate = 100.0;

/** Level of a track per 10 ms of file time (frame j covers file time [j, j + 1) / envelopeRate
    seconds): the energy of all channels in dB, raised to no less than 50 dB under the loudest
    frame so that digital silence and room tone weigh alike. Reads the whole file once.
    @throws Cancelled (checked before every read), "Cannot decode track for alignment", and the
            reader's messages. */
std::vector<float> levelEnvelope (juce::File const& file, std::atomic<bool>& cancel);

/** The coarse pass: up to count candidate start lags (seconds, best first, at least 1 s apart) of
    a candidate track against a reference, from the correlation of their level envelopes' changes
    (the absolute change from one frame to the next, so that a voice handing over to another,
    which lowers one microphone's level while it raises the other's, counts as alike). A start
    lag L says that the candidate's first sample lies at reference file time L. Only lags in
    [lowest, highest] that leave both envelopes at least 12 s of overlap (or, when one is
    shorter, all of it, from 2 s) are considered; each lag
    is scored by the correlation over its overlap alone times the square root of the overlap's
    frames (the correlation's significance). Empty when no lag qualifies. */
std::vector<double> coarseStartLags (std::vector<float> const& reference, std::vector<float> const& candidate,
                                     double lowest, double highest, int count);

/** Reads mono excerpts of one track at alignmentRate. */
class ExcerptReader
{
public:
    /** @throws the reader's messages. */
    explicit ExcerptReader (juce::File const& file);

    /** Length of the file, seconds. */
    double duration() const;

    /** The channel average of the file from about file time start (seconds; the file time of
        the first value, within one value's spacing of start, is stored in actualStart),
        resampled so that consecutive values lie stretch / alignmentRate seconds of file time
        apart: round (seconds * alignmentRate) values with their mean removed. File time outside
        the file reads as silence.
        @param stretch  file seconds per excerpt second: 1 + the track's drift against the other
                        track, 0.999..1.001
        @throws Cancelled, "Cannot decode track for alignment". */
    std::vector<float> read (double start, double seconds, double stretch, double& actualStart,
                             std::atomic<bool>& cancel);

private:
    std::unique_ptr<juce::AudioFormatReader> input;
    std::unique_ptr<SoxrResampler> resampler;
    double resamplerStretch = 0.0;
};

/** Phase-transform weighted cross-correlation (GCC-PHAT) of x against a longer y: value k, for k
    from 0 to y.size() - x.size(), weighs how well x matches y from sample k on. Every frequency
    counts alike, except those holding less than 1% of the average cross-spectrum magnitude,
    which keep their plain weight so that empty bands add no noise. Empty when y is shorter. */
std::vector<float> phaseCorrelation (std::vector<float> const& x, std::vector<float> const& y);

/** What one excerpt pair says about the timing of a candidate against a reference. */
struct ExcerptLag
{
    double time = 0.0;             /**< reference file time of the excerpt's centre, seconds */
    std::vector<double> startLags; /**< the start lag each clear correlation peak implies, seconds;
                                        strongest first; empty when no peak stands out */
    bool heard = false;            /**< both excerpts hold sound, so the excerpt has a vote */
};

/** The timing of a candidate against a reference found from many excerpts. */
struct PairTiming
{
    bool reliable = false;    /**< enough excerpts agree */
    double confidence = 0.0;  /**< share of the heard excerpts whose strongest peak fits, 0..1 */
    int agreeing = 0;         /**< number of those excerpts */
    double middle = 0.0;      /**< reference file time the fitted line is centred on, seconds */
    double lagAtMiddle = 0.0; /**< start lag there, seconds (with two-way bleed the midpoint) */
    double drift = 0.0;       /**< candidate samples per reference sample - 1 (positive: the
                                   candidate holds more), within +-200e-6 */
    double driftError = 0.0;  /**< standard error of drift */
    bool twoWayBleed = false; /**< a second cluster of peaks, the other direction of bleed */

    /** Start lag for a track start at file time 0 of the candidate, seconds, given drift. */
    double startLag (double withDrift) const;
};

/** Combines the excerpts of one pair: finds the drift at which the strongest peaks line up best,
    recognises a second line of peaks 2 to 80 ms away that is the strongest peak of at least two
    excerpts and a tenth of those of the first (bleed in the other direction; echoes never lead an
    excerpt) and centres the result between the two, then fits the line by least squares. Reliable
    when at least 3 excerpts, and half of the heard ones, have their strongest peak within 1 ms of
    the line. */
PairTiming combineExcerptLags (std::vector<ExcerptLag> const& excerpts);

/** The fine pass: compares up to 64 excerpts of 6 s (of half the shared span when that is under
    12 s) spread through the span the two tracks share when the candidate starts at reference time
    startLag and drifts by drift, each against 0.5 s either side of its predicted place in the
    candidate. Empty when they share less than 12 s, unless the shorter track, at least 2 s long, lies
    in the other all but 0.5 s.
    @throws Cancelled (checked for every excerpt) and the readers' errors. */
std::vector<ExcerptLag> measureExcerpts (ExcerptReader& reference, ExcerptReader& candidate, double startLag,
                                         double drift, std::atomic<bool>& cancel);

/** Where a candidate track lies against a reference. */
struct TrackTiming
{
    bool reliable = false;    /**< false: nothing else is meaningful */
    double startLag = 0.0;    /**< reference file time of the candidate's first sample, seconds */
    double drift = 0.0;       /**< candidate samples per reference sample - 1; 0 when not significant */
    double confidence = 0.0;  /**< share of the heard excerpts that agree, 0..1 */
    bool twoWayBleed = false; /**< the midpoint of two bleed directions was taken */
};

/** Start lag and drift of a candidate against a reference, searched in [lowest, highest]
    (seconds of start lag) with the coarse then the fine pass; unreliable when they share no audio.
    Drift under 2 ppm, under three standard errors, or moving the timing by less than a sample at
    alignmentRate over the shorter track, counts as none. The envelopes are
    levelEnvelope() of the two files.
    @throws Cancelled and the readers' errors. */
TrackTiming matchTracks (juce::File const& reference, std::vector<float> const& referenceEnvelope,
                         juce::File const& candidate, std::vector<float> const& candidateEnvelope,
                         double lowest, double highest, std::atomic<bool>& cancel);

} // namespace vantorell::detail
