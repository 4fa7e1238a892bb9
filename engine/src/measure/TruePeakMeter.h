#pragma once

#include "measure/TruePeakInterpolator.h"
#include "render/Limiter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace vantorell::detail
{

/** The largest true peak of a stream of blocks, read with the limiter's interpolator: every interval
    between two samples is examined, including those into the silence before the first sample and
    after the last, as a player's reconstruction sees them. Stretches whose samples cannot produce
    anything above the peak found so far are skipped, so a programme with sparse peaks (speech) costs
    little more than a sample-peak scan; the result is the same as examining every interval.
    One meter per stream; not thread-safe. */
class TruePeakMeter
{
public:
    /** @param sampleRate  Hz, above 0
        @param channels    1 or 2 */
    TruePeakMeter (double sampleRate, int channels)
        : TruePeakMeter (sampleRate, channels, std::numeric_limits<double>::infinity())
    {
    }

    /** A meter that also keeps the largest true peak since the last takeWindowPeak(), exact where it
        is above windowFloorLinear; stretches that cannot beat the floor are still skipped. */
    TruePeakMeter (double sampleRate, int channels, double windowFloorLinear)
        : interpolator (sampleRate, taps, kaiserBeta)
        , lines ((size_t) channels, std::vector<float> ((size_t) history, 0.0f))
        , windowFloor (windowFloorLinear)
    {
    }

    /** The largest true peak examined since the last call, linear: exact above the window floor,
        at most the floor otherwise. Starts the next window. */
    double takeWindowPeak() { return std::exchange (windowPeak, 0.0); }

    /** Examines the next n frames of block (its first channels()). */
    void add (juce::AudioBuffer<float> const& block, int n)
    {
        for (size_t c = 0; c < lines.size(); ++c)
        {
            auto& line = lines[c];
            line.resize ((size_t) history);
            line.insert (line.end(), block.getReadPointer ((int) c), block.getReadPointer ((int) c) + n);
            scan (line, n);
            line.erase (line.begin(), line.end() - history);
        }
    }

    /** The largest true peak of everything added, linear; the silence after the end is included. */
    double truePeak()
    {
        if (! finished)
        {
            finished = true;
            for (auto& line : lines)
            {
                line.resize ((size_t) history);
                line.insert (line.end(), (size_t) taps / 2, 0.0f);
                scan (line, taps / 2);
            }
        }
        return peak;
    }

private:
    // The limiter's filter: the meter reads a source as the limiter will see it. (Content near the
    // band edge reads up to about 0.1 dB lower than through longer filters, so a limiter's work is
    // checked with libebur128's meter, which shares nothing with it.)
    static constexpr int taps = Limiter::taps;
    static constexpr double kaiserBeta = Limiter::kaiserBeta;
    // The taps - 1 samples before a block complete the windows of its first intervals.
    static constexpr int history = taps - 1;
    // Intervals are skipped in runs this long when their windows hold only small samples: long
    // enough to make the bound cheap, short enough to skip around isolated crests.
    static constexpr int stretch = 256;

    /** Examines the n intervals whose windows end in the last n samples of line. */
    void scan (std::vector<float> const& line, int n)
    {
        auto const first = line.size() - (size_t) n - (size_t) history; // window start of interval 0
        for (int i = 0; i < n; i += stretch)
        {
            int const count = std::min (stretch, n - i);
            auto const* window = line.data() + first + (size_t) i;
            auto const range = juce::FloatVectorOperations::findMinAndMax (window, count + history);
            double const largest = std::max (-range.getStart(), range.getEnd());
            if (largest * interpolator.tapBound() <= std::min (peak, std::max (windowPeak, windowFloor)))
                continue;
            for (int k = 0; k < count; ++k)
            {
                double const p = interpolator.intervalPeak (window + k);
                peak = std::max (peak, p);
                windowPeak = std::max (windowPeak, p);
            }
        }
    }

    TruePeakInterpolator interpolator;
    std::vector<std::vector<float>> lines; // per channel: the last `history` samples, then a block
    double peak = 0.0;
    double windowFloor;      // window peaks at or below this need not be exact, linear
    double windowPeak = 0.0; // since the last takeWindowPeak(), linear
    bool finished = false;
};

} // namespace vantorell::detail
