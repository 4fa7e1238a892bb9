/*
 * Decides how much leveling each analysis window may get and groups the windows into content
 * regions. The first pass applies the settings' speech and protected ranges, sets protection and
 * allowance, then extends the last region or opens a new one. The second pass derives the
 * protection ramp from flagged windows on both sides, so it can only start once every window has
 * its final state. Everything is written into the analysis in place, so content labels must be
 * there beforehand.
 */
#include "vantorell/Engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vantorell
{

namespace
{
constexpr double lowConfidence = 0.5;           // confidence below which the allowance is capped
constexpr double lowConfidenceAllowance = 0.08; // allowance cap of a low-confidence window
constexpr int rampRadius = 5;                   // windows on each side that shape the protection ramp
constexpr double rampWindows = 5.0;             // distance in windows at which the ramp reaches 1
constexpr double windowSeconds = analysisWindowSeconds;

/** The allowances of a preservation: the catalogue's, the most leveling one's outside the enum. */
PreservationEntry const& allowanceFor (Preservation preservation) noexcept
{
    auto const* entry = preservationEntry (preservation);
    return entry != nullptr ? *entry : preservations[std::size (preservations) - 1];
}

/** Allowance from the content label when content-aware leveling applies. */
double contentAllowance (Window const& w, PreservationEntry const& table, bool protectMusic)
{
    auto const c = w.content;
    if (c == ContentType::Quiet)
        return 0.0;
    if (c == ContentType::Music || c == ContentType::Effects)
        return protectMusic ? 0.0 : table.uncertainAllowance;
    if (c == ContentType::Mixed)
        return table.mixedAllowance;
    // Confident speech uses its own confidence as allowance, so 0.9 gives 0.9 if that reaches
    // confidentSpeech. Less certain speech falls through to uncertainAllowance.
    if (c == ContentType::Speech && w.confidence >= confidentSpeech)
        return std::min (w.confidence, 1.0);
    return table.uncertainAllowance;
}
} // namespace

void applyProtectionPolicy (Analysis& analysis, Settings const& settings)
{
    auto& windows = analysis.windows;
    auto const& table = allowanceFor (settings.preservation);
    bool const guardMusic = settings.speechAware && settings.protectMusic;
    analysis.regions.clear();

    for (auto& w : windows)
    {
        // Both comparisons are strict, so a range that only touches a window's edge leaves it
        // alone. The new label replaces the old one in the analysis itself.
        for (auto const& r : settings.speechRanges)
            if (w.start < r.end && w.start + windowSeconds > r.start)
            {
                w.content = ContentType::Speech;
                w.confidence = 1.0;
            }

        bool manual = false;
        for (auto const& r : settings.protectedRanges)
            if (w.start < r.end && w.start + windowSeconds > r.start)
                manual = true;

        // Tested first, so a protected range wins over a speech range on the same window.
        if (manual)
        {
            w.isProtected = true;
            w.allowance = 0.0;
        }
        else if (guardMusic)
        {
            w.isProtected = w.content == ContentType::Music || w.content == ContentType::Effects;
            w.allowance = contentAllowance (w, table, true);
        }
        else
        {
            w.isProtected = false;
            w.allowance = settings.speechAware ? contentAllowance (w, table, false) : 1.0;
        }

        if (settings.speechAware && w.confidence < lowConfidence)
            w.allowance = std::min (w.allowance, lowConfidenceAllowance);

        double const end = std::min (w.start + windowSeconds, analysis.duration);
        auto& regions = analysis.regions;
        // A region keeps the confidence of its least certain window: 0.9 and 0.6 merge to 0.6. A
        // change of protection alone also opens a new region.
        if (! regions.empty() && regions.back().content == w.content &&
            regions.back().isProtected == w.isProtected)
        {
            regions.back().end = end;
            regions.back().confidence = std::min (regions.back().confidence, w.confidence);
        }
        else
        {
            regions.push_back ({ w.start, end, w.content, w.confidence, w.isProtected });
        }
    }

    int const n = (int) windows.size();
    auto flagged = [&] (int j)
    {
        return windows[(size_t) j].isProtected ||
               (settings.speechAware && windows[(size_t) j].content == ContentType::Quiet);
    };

    for (int i = 0; i < n; ++i)
    {
        double ramp = 1.0;
        // The smallest value in reach wins: a flagged window gives itself 0, and one three windows
        // ahead gives 3 / 5 = 0.6.
        for (int j = std::max (i - rampRadius, 0); j <= std::min (n - 1, i + rampRadius); ++j)
            if (flagged (j))
                ramp = std::min (ramp, j == i - 1 ? 0.0 : std::abs (i - j) / rampWindows);
        windows[(size_t) i].protectionRamp = ramp;
    }
}

} // namespace vantorell
