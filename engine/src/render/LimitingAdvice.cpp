/*
 * Judges how hard the limiter worked on a programme and words the advice shown to the user. The
 * verdict rests on two figures of the report, the deepest reduction and the share of time under
 * heavy reduction; either one alone can make limiting heavy. The warnings also predict, from the
 * leveled windows, where protected material will pass the ceiling, then run the same verdict on a
 * copy of the report. Nothing is kept between calls.
 */
#include "render/LimitingAdvice.h"
#include "level/PhraseLeveler.h"
#include "render/Limiter.h"

#include <algorithm>
#include <cmath>

namespace vantorell::detail
{

namespace
{
constexpr double joinSeconds = 2.0; // overs this close together are named as one stretch
constexpr int namedStretches = 3;   // at most this many stretches are named, the loudest first

// Cuts to whole seconds and lets minutes run past 59: 3725.9 gives 62:05, and a negative time
// gives 0:00.
juce::String clock (double seconds)
{
    auto const whole = (int) std::floor (std::max (0.0, seconds));
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

struct Stretch
{
    double start, end, overDb;
};
} // namespace

bool heavyLimiting (LimitingReport const& limiting, double durationSeconds) noexcept
{
    // Without a duration the share counts as 0, so the depth alone decides.
    double const heavyShare = durationSeconds > 0.0 ? limiting.heavySeconds / durationSeconds : 0.0;
    return limiting.maxReductionDb > heavyLimitingDb || heavyShare > heavyLimitingShare;
}

void judgeLimiting (LimitingReport& limiting, double durationSeconds, Settings const& settings)
{
    limiting.heavy = heavyLimiting (limiting, durationSeconds);
    // Cleared before the early return, so a report judged again as light keeps no old hint.
    limiting.hint.clear();
    if (! limiting.heavy)
        return;
    // Every peak falls with the target, so a target this much lower keeps the deepest reduction at
    // the heavy mark.
    double const lower = std::ceil (std::max (1.0, limiting.maxReductionDb - heavyLimitingDb));
    // At 9.2 dB of reduction, 3.2 is rounded up to 4, so a target of -14 LUFS becomes -18.
    // Limiting that is heavy only by its share, say at 4 dB, still gets the minimum of 1.
    limiting.hint = settings.targetRmsDb
                        ? "an RMS target about " + juce::String ((int) lower) + " dB lower"
                        : "a loudness target about " + juce::String ((int) lower) + " LU lower (" +
                              juce::String (settings.targetLUFS - lower, 0) + " LUFS)";
}

juce::StringArray limitingWarnings (Analysis const& leveled, double loudnessGainDb,
                                    LimitingReport const& limiting, double durationSeconds,
                                    Settings const& settings)
{
    juce::StringArray warnings;

    // Protected material keeps its place beside the speech: where that puts its peaks far over the
    // ceiling, the limiter takes them, and the user should know rather than find the mix reshaped.
    std::vector<Stretch> overs;
    for (auto const& w : leveled.windows)
    {
        if (! w.isProtected)
            continue;
        auto const peak = detail::windowPeakDb (w);
        if (! peak)
            continue;
        // Peak as delivered, relative to the ceiling: -3 dB with 2 dB of envelope and 6 dB of
        // static gain under a -1 dB ceiling is 6 dB over.
        double const over = *peak + w.gainDb + loudnessGainDb - settings.truePeakCeiling;
        if (over <= peakReachDb)
            continue;
        // Only the latest stretch is compared, which relies on windows in time order. After a
        // stretch ending at 10.1 s, a window at 12.0 s extends it and one at 12.5 s opens another.
        if (! overs.empty() && w.start - overs.back().end <= joinSeconds)
        {
            overs.back().end = w.start + 0.1;
            overs.back().overDb = std::max (overs.back().overDb, over);
        }
        else
            overs.push_back ({ w.start, w.start + 0.1, over });
    }
    if (! overs.empty())
    {
        // Puts the largest over in front, where the message reads it; equally loud stretches stay
        // in time order.
        std::stable_sort (overs.begin(), overs.end(),
                          [] (Stretch const& a, Stretch const& b) { return a.overDb > b.overDb; });
        juce::StringArray spans;
        for (size_t i = 0; i < overs.size() && i < (size_t) namedStretches; ++i)
            spans.add (clock (overs[i].start) + "-" + clock (overs[i].end));
        warnings.add (
            "Music or effects far louder than the speech: kept in their place, their peaks pass the "
            "ceiling by up to " +
            juce::String (overs.front().overDb, 1) + " dB (" + spans.joinIntoString (", ") +
            (overs.size() > (size_t) namedStretches ? ", ..." : "") +
            ") and the limiter takes them. Lower them in the mix, or mark a voice taken for them as speech, "
            "to keep them unlimited.");
    }

    // The caller's report is const, so the verdict and hint go into a copy.
    auto judged = limiting;
    judgeLimiting (judged, durationSeconds, settings);
    if (judged.heavy)
    {
        double const heavyShare = durationSeconds > 0.0 ? limiting.heavySeconds / durationSeconds : 0.0;
        warnings.add (
            "Heavy limiting: up to " + juce::String (limiting.maxReductionDb, 1) + " dB, " +
            juce::String (limiting.heavySeconds, 1) + " s (" + juce::String (100.0 * heavyShare, 1) +
            " %) reduced by more than " + juce::String (Limiter::heavyReductionDb, 0) +
            " dB. Plosives and laughter may sound flattened; " + judged.hint +
            (overs.empty() ? "" : ", or quieter music and effects,") + " would keep the limiter light.");
    }
    return warnings;
}

} // namespace vantorell::detail
