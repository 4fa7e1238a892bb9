#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "render/SlidingMinimum.h"

namespace vantorell::detail
{

/** Look-ahead soft-knee compressor for the peaks that come near the true-peak ceiling, ahead of the
    limiter (stereo frames; mono uses the left slot and 0 on the right).

    A limiter holds every peak at the ceiling, so a loud onset comes out as flat as a quiet one; this
    stage lowers peaks near and over the ceiling by a fixed ratio, so louder peaks stay louder and the
    limiter only catches what is left. Detection: the larger sample magnitude of the frame. Gain:
    the reduction needed over the next lookahead is held and approached with an attack that reaches
    it as the peak is played; it recovers with a release that leaves a syllable's gaps alone.
    Output: delayed by latency() frames. Allocates only in the constructor. */
class PeakCompressor
{
public:
    /** Width of the soft knee, dB, centred on the threshold; the knee starts at the ceiling, so
        only the peaks a limiter would meet are compressed and a phrase under the ceiling is left
        as it is. */
    static constexpr double kneeDb = 6.0;
    /** Output dB per input dB over the threshold: a peak-control ratio, far from a limiter's. */
    static constexpr double ratio = 3.0;

    /** @param sampleRate       Hz, above 0
        @param truePeakCeiling  the limiter's ceiling, dBTP */
    PeakCompressor (double sampleRate, double truePeakCeiling)
        : delay (std::max<int64_t> (1, (int64_t) std::lround (lookaheadSeconds * sampleRate)))
        , ring ((size_t) delay)
        , largestAhead (delay + 1)
        , threshold (truePeakCeiling + kneeDb / 2.0)
        , kneeStart ((float) std::pow (10.0, (threshold - kneeDb / 2.0) / 20.0))
        , attack (std::exp (-attackSpeed / (double) delay))
        , release (std::exp (-1.0 / (releaseSeconds * sampleRate)))
    {
    }

    /** Feeds one frame. Once latency() frames are delayed, returns true and sets out to the frame
        pushed latency() calls earlier, reduced; before that returns false and leaves out alone. */
    bool push (std::array<float, 2> in, std::array<float, 2>& out) noexcept
    {
        int64_t const n = count++;
        float const peak = std::max (std::abs (in[0]), std::abs (in[1]));
        double const needed = peak > kneeStart ? reductionAt (20.0 * std::log10 ((double) peak)) : 0.0;

        // Largest reduction over the frames from n - delay to n: the smallest of their negations.
        double const target = -largestAhead.push (n, -needed);
        double const c = target > reductionDb ? attack : release;
        reductionDb = target + c * (reductionDb - target);

        auto& slot = ring[ringSlot];
        if (++ringSlot == ring.size())
            ringSlot = 0;
        bool const ready = n >= delay;
        if (ready)
        {
            double const g = reductionDb < 1e-6 ? 1.0 : std::pow (10.0, -reductionDb / 20.0);
            out = { (float) (slot[0] * g), (float) (slot[1] * g) };
            largest = std::max (largest, reductionDb);
        }
        slot = in;
        return ready;
    }

    /** Delay of the output, frames. */
    int64_t latency() const noexcept { return delay; }

    /** Largest reduction applied to an output frame so far, dB (0 when none). */
    double largestReductionDb() const noexcept { return largest; }

    /** The reduction the curve asks for a peak at levelDb, dB (0 under the knee). */
    double reductionAt (double levelDb) const noexcept
    {
        double const over = levelDb - threshold;
        double const half = kneeDb / 2.0;
        double const knee = over <= -half ? 0.0
                            : over < half ? (over + half) * (over + half) / (2.0 * kneeDb)
                                          : over;
        return knee * (1.0 - 1.0 / ratio);
    }

private:
    // The gain starts down this long before a peak: twice the limiter's look-ahead, so the onset
    // of a loud syllable is lowered over a few cycles of its voice instead of within one.
    static constexpr double lookaheadSeconds = 0.01;
    // Time constants per look-ahead: the attack reaches 98 % of the reduction within it.
    static constexpr double attackSpeed = 4.0;
    // Recovers between syllables (about 5 a second) without following a vowel's cycles.
    static constexpr double releaseSeconds = 0.05;

    int64_t delay;
    std::vector<std::array<float, 2>> ring; // the delayed audio, circular
    size_t ringSlot = 0;
    SlidingMinimum largestAhead;
    int64_t count = 0;
    double threshold;
    float kneeStart;
    double attack, release;
    double reductionDb = 0.0;
    double largest = 0.0;
};

} // namespace vantorell::detail
