#pragma once

#include "measure/LoudnessMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>
#include <memory>
#include <vector>

namespace vantorell::detail
{

/** The largest true peak of a stream of blocks as libebur128 reads it (a meter that shares nothing
    with the limiter, for checking rendered audio), at a fraction of the cost of a full pass.

    Stretches whose samples cannot produce a peak above the one found so far are not given to
    libebur128; before the next stretch that is, the samples its filter needs are given first. The
    result equals a full libebur128 pass over every sample (a skipped stretch and the seam after it
    only hold samples too small to reach the peak). One meter per stream; not thread-safe. */
class CheckingTruePeakMeter
{
public:
    /** @param sampleRate         Hz, above 0
        @param channels           1 or 2
        @param windowFloorLinear  window peaks (takeWindowPeak()) are exact above this level; below it
                                  they are at most this level. Infinity: no window peaks are needed.
        @throws std::runtime_error "Loudness meter allocation failed". */
    CheckingTruePeakMeter (double sampleRate, int channels,
                           double windowFloorLinear = std::numeric_limits<double>::infinity());

    /** Examines the next n frames of block (its first channels). @throws std::runtime_error
        "Loudness analysis failed". */
    void add (juce::AudioBuffer<float> const& block, int n);

    /** The largest true peak examined since the last call, linear (see the window floor). Starts the
        next window. */
    double takeWindowPeak();

    /** The largest true peak of everything added, linear. */
    double truePeak() const noexcept { return peak; }

private:
    struct Channel
    {
        Channel (unsigned long rate);
        LoudnessMeter meter;
        std::vector<float> line; // the last `reach` samples, then the block being examined
        bool fedLast = true;     // the meter's filter holds the samples just before the next stretch
    };

    /** Examines the n samples of channel's line after its first `reach`. */
    void scan (Channel& channel, int n);

    // Samples before an output that libebur128's interpolators read: 12 at 4x oversampling, 24 at 2x.
    static constexpr int reach = 32;
    // Stretches this long are skipped or examined whole: long enough to make the bound cheap, short
    // enough to skip around isolated crests.
    static constexpr int stretch = 256;

    double tapBound; // largest output of the interpolator for inputs of magnitude at most 1
    std::vector<std::unique_ptr<Channel>> lines;
    double peak = 0.0;
    double windowFloor;
    double windowPeak = 0.0;
};

} // namespace vantorell::detail
