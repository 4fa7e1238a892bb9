#include "level/PhraseLeveler.h"
#include "level/NaturalSettings.h"
#include "vantorell/Engine.h"

#include <algorithm>
#include <cmath>

namespace vantorell
{

namespace
{
constexpr double windowSeconds = analysisWindowSeconds;
// The peaks of raised phrases are kept within reach of the ceiling by lowering the raise; the gains
// affect the loudness gain that follows, so the two are settled together in a few rounds.
constexpr int peakRounds = 6;
constexpr double settledDb = 0.05; // a round that moves no phrase gain more than this ends them

/** Fills the windows' gains from the phrase gains: phrases hold their gain, protected windows
    the programme gain, pauses the lower gain of their neighbours, and split phrases glide. */
void fillEnvelope (std::vector<Window>& windows, std::vector<detail::Phrase> const& phrases,
                   double programmeGain, Settings const& s)
{
    int const n = (int) windows.size();
    for (auto& w : windows)
        w.gainDb = 0.0;

    // Each window's segment: a phrase index, protected (-2) or neither (-1).
    constexpr int none = -1, protectedSegment = -2;
    std::vector<int> owner ((size_t) n, none);
    for (int i = 0; i < n; ++i)
        if (windows[(size_t) i].isProtected)
            owner[(size_t) i] = protectedSegment;
    for (int k = 0; k < (int) phrases.size(); ++k)
        for (int i = phrases[(size_t) k].first; i <= phrases[(size_t) k].last; ++i)
            owner[(size_t) i] = k;
    auto gainOf = [&] (int i)
    {
        return owner[(size_t) i] == protectedSegment ? programmeGain
                                                     : phrases[(size_t) owner[(size_t) i]].gainDb;
    };

    for (int i = 0; i < n; ++i)
        if (owner[(size_t) i] != none)
            windows[(size_t) i].gainDb = gainOf (i);

    // Pauses and other unowned runs hold the lower gain of their two neighbours, so room tone and
    // breaths never rise above what the quieter side got. The gain moves only during the run's
    // first window (from the segment before, the speech's decay) and its last (towards the segment
    // after), as the renderer interpolates from one window start to the next.
    for (int i = 0; i < n;)
    {
        if (owner[(size_t) i] != none)
        {
            ++i;
            continue;
        }
        int last = i;
        while (last + 1 < n && owner[(size_t) last + 1] == none)
            ++last;
        bool const hasBefore = i > 0, hasAfter = last + 1 < n;
        double hold = 0.0;
        if (hasBefore && hasAfter)
            hold = std::min (gainOf (i - 1), gainOf (last + 1));
        else if (hasBefore)
            hold = gainOf (i - 1);
        else if (hasAfter)
            hold = gainOf (last + 1);
        for (int k = i; k <= last; ++k)
            windows[(size_t) k].gainDb = hold;
        if (hasBefore)
            windows[(size_t) i].gainDb = gainOf (i - 1);
        i = last + 1;
    }

    // Where one phrase follows another without a pause (a long phrase that was split), the gain
    // glides over the attack or release time, centred on the join and kept within half of each.
    for (size_t k = 1; k < phrases.size(); ++k)
    {
        auto const& a = phrases[k - 1];
        auto const& b = phrases[k];
        if (a.last + 1 != b.first || a.gainDb == b.gainDb)
            continue;
        double const seconds = b.gainDb > a.gainDb ? s.releaseSeconds : s.attackSeconds;
        int const half = std::min ({ (int) std::lround (0.5 * seconds / windowSeconds),
                                     (a.last - a.first + 1) / 2, (b.last - b.first + 1) / 2 });
        if (half < 1)
            continue;
        for (int i = b.first - half; i <= b.first + half; ++i)
            windows[(size_t) i].gainDb =
                a.gainDb + (b.gainDb - a.gainDb) * (double) (i - (b.first - half)) / (double) (2 * half);
    }
}
} // namespace

void Engine::makeEnvelope (Analysis& analysis, Settings const& settings)
{
    auto const s = naturalSettings (settings);
    applyProtectionPolicy (analysis, s);

    auto& windows = analysis.windows;
    for (auto& w : windows)
        w.gainDb = 0.0;

    auto phrases = detail::findPhrases (windows, settings.speechAware, settings.bleedRanges);
    if (phrases.empty())
        return;

    // Strength is the share of each phrase's distance to the central level that is closed; the
    // naturalness narrows the range (through naturalSettings) and slows changes inside a phrase.
    double const strength = juce::jlimit (0.0, 1.0, settings.strength);
    double const target = detail::centralLevel (phrases);
    for (auto& p : phrases)
        p.gainDb = juce::jlimit (-std::max (s.maxCutDb, 0.0), std::max (s.maxBoostDb, 0.0),
                                 strength * (target - p.loudness));

    // Protected music and effects keep the gain the speech as a whole received, so that they stay
    // where they were relative to the typical speech level. A raised phrase is raised only as far
    // as its peaks stay within reach of the ceiling at the loudness the programme is delivered at.
    std::vector<double> wanted;
    for (auto const& p : phrases)
        wanted.push_back (p.gainDb);
    for (int round = 0;; ++round)
    {
        fillEnvelope (windows, phrases, detail::programmeGain (windows, phrases), s);
        if (round == peakRounds ||
            detail::keepPeaksInReach (windows, phrases, wanted,
                                      detail::expectedLoudnessGain (analysis, settings),
                                      settings.truePeakCeiling) < settledDb)
            break;
    }
}

} // namespace vantorell
