#pragma once

#include "core/Measured.h"
#include <algorithm>
#include <cmath>
#include <optional>

namespace vantorell::detail
{

/** The one policy for giving loudness back as gain into a true-peak limiter, shared by the
    master's render (WAV and FLAC) and the encoders that re-measure what they wrote (MP3): after
    each render or encoding, next() says how much more gain to put into the limiter, or that the
    search is over. The limiter keeps back part of what is added, and how much depends on the
    material: each step aims with the loudness the last one gained per dB (a secant step; the
    first assumes all of it), and the whole search adds at most largestDb. */
class LoudnessTopUp
{
public:
    /** Within this of the target (LU) a render counts as on target. */
    static constexpr double onTargetLu = 0.1;
    /** More gain than this into the limiter would be audible pumping, dB: the target is then out
        of reach. */
    static constexpr double largestDb = 6.0;
    /** Fewest LU a dB of gain is assumed to bring: bounds a step where the limiter takes nearly
        everything added. */
    static constexpr double smallestYield = 0.1;
    /** Steps smaller than this (dB) change nothing worth another render. */
    static constexpr double smallestStepDb = 0.01;

    /** @param aim  the level aimed at (LUFS, or dBFS for an RMS target) */
    explicit LoudnessTopUp (double aim) noexcept
        : target (aim)
    {
    }

    /** The next gain step (dB, added to what was given so far) after a render that reached
        `reached`, or nothing when it is on target, silent (-99 or lower), or the total would pass
        largestDb. */
    std::optional<double> next (double reached) noexcept
    {
        if (stepDb != 0.0)
        {
            yield = std::clamp ((reached - lastReached) / stepDb, smallestYield, 1.0);
        }
        double const shortfall = target - reached;
        double const step = std::clamp (shortfall / yield, -addedDb, largestDb - addedDb);
        if (! (measured (reached) && std::abs (shortfall) > onTargetLu && std::abs (step) > smallestStepDb))
            return std::nullopt;
        lastReached = reached;
        stepDb = step;
        addedDb += step;
        return step;
    }

    /** The gain given so far, dB. */
    double added() const noexcept { return addedDb; }

private:
    double target;
    double addedDb = 0.0, yield = 1.0, stepDb = 0.0, lastReached = 0.0;
};

} // namespace vantorell::detail
