#pragma once

#include "measure/TruePeakInterpolator.h"
#include "render/SlidingMinimum.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vantorell::detail
{

/** Look-ahead true-peak limiter for stereo frames (mono uses the left slot and 0 on the right).

    Detection: each channel is oversampled by the true-peak interpolator (4x at 44.1 and 48 kHz,
    2x from 88.2 kHz, more below 44.1 kHz so that every rate is examined at about 176 kHz), and the
    largest interpolated magnitude of each sample interval sets the gain that interval needs.
    Gain: the needed gains are held at their minimum over the look-ahead and smoothed by two
    running means, so that the gain glides down in an S-shaped ramp that reaches the needed value
    exactly when the peak is played. It recovers with a release that is fast after short
    transients and slow after sustained overs, so held tones are not modulated.
    Output: delayed by latency() frames; its true peak stays at or under the ceiling (a 0.3 dB
    margin covers what the interpolator cannot see). Allocates only in the constructor; the work per
    frame does not depend on the look-ahead length.
*/
class Limiter
{
public:
    /** @param sampleRate       Hz, above 0
        @param truePeakCeiling  dBTP */
    Limiter (double sampleRate, double truePeakCeiling)
        : interpolator (sampleRate, taps, kaiserBeta)
        , span ((int64_t) std::ceil (lookaheadSeconds * sampleRate))
        , firstLength (std::max<int64_t> (1, span / 2))
        , secondLength (std::max<int64_t> (1, span - firstLength + 1))
        , hold (firstLength + secondLength) // = smoothing support + 1, see push()
        , delay (halfTaps + firstLength + secondLength - 2)
        , lines{ std::vector<float> ((size_t) taps * 2), std::vector<float> ((size_t) taps * 2) }
        , ring ((size_t) delay + 1)
        , held (hold)
        , firstSums ((size_t) firstLength, 1.0)
        , secondSums ((size_t) secondLength, 1.0)
        , ceiling (std::pow (10.0, (truePeakCeiling - detectionMarginDb) / 20.0))
        , fastRelease (std::exp (-1.0 / (fastReleaseSeconds * sampleRate)))
        , slowRelease (std::exp (-1.0 / (slowReleaseSeconds * sampleRate)))
        , sustainFrames (sustainedSeconds * sampleRate)
        , quietBelow ((float) (ceiling / interpolator.tapBound()))
    {
    }

    /** Feeds one frame. Once latency() frames are delayed, returns true and sets out to the frame
        pushed latency() calls earlier times the current gain; before that returns false and
        leaves out alone. */
    bool push (std::array<float, 2> in, std::array<float, 2>& out) noexcept
    {
        int64_t const n = count++;

        // The interval that ends at the newest sample but halfTaps - 1 has all the taps it needs.
        for (size_t c = 0; c < 2; ++c)
        {
            lines[c][lineSlot] = in[c];
            lines[c][lineSlot + (size_t) taps] = in[c]; // a second copy keeps every window contiguous
        }
        if (++lineSlot == (size_t) taps)
            lineSlot = 0;
        if (std::max (std::abs (in[0]), std::abs (in[1])) > quietBelow)
            lastLoud = n;
        // No interpolated value exceeds the largest sample times the largest sum of |taps|: while
        // every sample the interpolator sees is under quietBelow, nothing needs computing.
        double const needed = n - lastLoud >= taps ? 1.0 : neededGain (intervalPeak());

        // Minimum of the needed gains over the last `hold` intervals.
        double const lowest = held.push (n, needed);

        // Two running means (lengths a and b): a smoothing kernel of support a + b - 1 < hold, so
        // the smoothed gain is at or below every needed gain of the intervals the output sample
        // touches.
        double const first = runningMean (firstSums, firstSlot, firstTotal, lowest, firstLength);
        double const smooth = runningMean (secondSums, secondSlot, secondTotal, first, secondLength);

        // Down with the ramp at once, up with the release.
        overFrames = smooth < 1.0 ? overFrames + 1.0 : std::max (0.0, overFrames - 1.0);
        double const blend = std::min (1.0, overFrames / sustainFrames);
        double const release = fastRelease + (slowRelease - fastRelease) * blend;
        gain = std::min (smooth, release * gain + (1.0 - release));

        ring[ringSlot] = in;
        if (++ringSlot == ring.size())
            ringSlot = 0; // now the slot of frame n - delay
        if (n < delay)
            return false;
        auto const& delayed = ring[ringSlot];
        out = { (float) (delayed[0] * gain), (float) (delayed[1] * gain) };
        lowestGain = std::min (lowestGain, gain);
        if (gain < reportedBelow)
            ++limitedFrames;
        if (gain < heavyBelow)
            ++heavyFrames;
        return true;
    }

    /** Smallest gain applied to any output frame so far, linear (1 when nothing was limited). */
    double smallestGain() const noexcept { return lowestGain; }

    /** Output frames so far whose gain was reduced by more than reportedReductionDb. */
    int64_t framesLimited() const noexcept { return limitedFrames; }

    /** Output frames so far whose gain was reduced by more than heavyReductionDb. */
    int64_t framesHeavilyLimited() const noexcept { return heavyFrames; }

    /** How far under the ceiling the interpolated peaks are held, dB: covers what the interpolator
        misses of full-band material near the band edge (clipped noise reads up to 0.2 dB higher
        through a longer filter) and the dither added later. */
    static constexpr double detectionMarginDb = 0.3;

    /** Reduction, dB, from which a frame counts in framesLimited(): less is inaudible. */
    static constexpr double reportedReductionDb = 0.5;

    /** Reduction, dB, from which a frame counts in framesHeavilyLimited(): from here on a limiter
        audibly flattens plosives and laughter. */
    static constexpr double heavyReductionDb = 3.0;

    /** Taps per interval and the Kaiser window of the interpolator: flat to about 0.47 of the rate
        with 60 dB of image rejection, so that full-band material (clipped masters) is seen whole. */
    static constexpr int taps = 64;
    /** See taps. */
    static constexpr double kaiserBeta = 6.0;

    /** Delay of the output, frames. */
    int64_t latency() const noexcept { return delay; }

    /** The linear true-peak level the output is held under. */
    double peakCeiling() const noexcept { return ceiling; }

    /** Oversampling factor used for detection. */
    int oversampling() const noexcept { return interpolator.oversampling(); }

private:
    static constexpr int halfTaps = taps / 2;
    // Short enough to be inaudible as a pre-echo of the gain change, long enough that a 6 dB
    // reduction moves by less than 0.05 dB per sample at 48 kHz.
    static constexpr double lookaheadSeconds = 0.005;
    // A transient's gain comes back quickly; a sustained over's slowly enough not to modulate it.
    static constexpr double fastReleaseSeconds = 0.05;
    static constexpr double slowReleaseSeconds = 0.5;
    // Gain reduction that lasts this long counts as sustained.
    static constexpr double sustainedSeconds = 0.2;

    /** Largest interpolated magnitude, both channels, in the interval between the samples
        halfTaps and halfTaps - 1 frames old (the sample itself included). */
    double intervalPeak() const noexcept
    {
        double peak = 0.0;
        for (auto const& line : lines)
            peak = std::max (peak, interpolator.intervalPeak (line.data() + lineSlot)); // oldest first
        return peak;
    }

    double neededGain (double peak) const noexcept { return peak > ceiling ? ceiling / peak : 1.0; }

    static double runningMean (std::vector<double>& values, size_t& slot, double& total, double value,
                               int64_t length) noexcept
    {
        total += value - values[slot];
        values[slot] = value;
        if (++slot == values.size())
            slot = 0;
        // Rounding in the running total must not keep a gain a hair under 1 after an over.
        double const mean = total / (double) length;
        return mean > 1.0 - 1e-12 ? 1.0 : mean;
    }

    TruePeakInterpolator interpolator;
    int64_t span, firstLength, secondLength, hold, delay;
    int64_t lastLoud = INT64_MIN / 2;        // the last frame with a sample at or over quietBelow
    std::array<std::vector<float>, 2> lines; // per channel: the last `taps` samples, twice over
    size_t lineSlot = 0;                     // where the oldest of them starts
    std::vector<std::array<float, 2>> ring;  // the delayed audio, circular
    size_t ringSlot = 0;
    SlidingMinimum held;
    std::vector<double> firstSums, secondSums;
    size_t firstSlot = 0, secondSlot = 0;
    double firstTotal = (double) firstLength, secondTotal = (double) secondLength;
    int64_t count = 0;
    double ceiling;
    double fastRelease, slowRelease, sustainFrames;
    float quietBelow; // |sample| under which no interpolated value can pass the ceiling
    double overFrames = 0.0;
    double gain = 1.0;
    double lowestGain = 1.0;
    double const reportedBelow = std::pow (10.0, -reportedReductionDb / 20.0);
    double const heavyBelow = std::pow (10.0, -heavyReductionDb / 20.0);
    int64_t limitedFrames = 0;
    int64_t heavyFrames = 0;
};

} // namespace vantorell::detail
