#include "level/PhraseLeveler.h"
#include "core/Measured.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantorell
{

namespace
{
constexpr int splittingPauseWindows = 3;    // a run of this many non-speech windows (0.3 s) ends a phrase
constexpr int longestPhraseWindows = 50;    // a phrase longer than 5 s is split ...
constexpr int shortestPieceWindows = 30;    // ... into pieces of at least 3 s where it can be
// A window below this RMS level never counts as speech: quieter than any room, only digital silence
// and dither are down here, so a quiet recording's soft syllables still count.
constexpr double silentWindowDb = -90.0;
constexpr double absoluteGateLufs = -70.0;  // BS.1770 absolute gate of the phrase loudness
constexpr double relativeGateLu = 10.0;     // BS.1770 relative gate of the phrase loudness
constexpr double bedMusic = 0.5;            // music this likely under a voice: the phrase is measured with it
constexpr double quietEdgeDb = 20.0;        // edge windows this far under a phrase's loudness are pause
constexpr int blockWindows = 4;             // a momentary block covers its own window and the three before
constexpr double lowerPercentile = 0.1;     // the central level is the midpoint of this ...
constexpr double upperPercentile = 0.9;     // ... and this percentile of phrase loudness
constexpr double activityPercentile = 0.95; // without content labels: the loud level of the recording ...
constexpr double activityRangeDb = 30.0;    // ... less this is the lowest level that counts as activity
constexpr double activityFloorDb = silentWindowDb; // and activity is never digital silence
constexpr double halfWindowSeconds = 0.05;  // a window belongs to a range when its middle does
// Speech on its own shorter than this share of all phrases is too little to stand for the voices
// (a song's line taken for a voice, a few words between beds): then every phrase counts.
constexpr double leastStandaloneShare = 0.2;
constexpr double exactTruePeakDb = -6.0;       // window true peaks are exact from here up, bounds below
constexpr double lowestLoudnessGainDb = -40.0; // the loudness stage's range of static gain
constexpr double highestLoudnessGainDb = 30.0;

/** Whether most of a phrase's windows lie over music (labelled Mixed, or with the model hearing
    music): a voice over a bed may be labelled Speech. */
bool overMusic (std::vector<Window> const& windows, int first, int last)
{
    int mixed = 0;
    for (int i = first; i <= last; ++i)
    {
        auto const& w = windows[(size_t) i];
        mixed += w.content == ContentType::Mixed || w.musicProbability >= bedMusic ? 1 : 0;
    }
    return 2 * mixed > last - first + 1;
}

/** Momentary loudness where it was measured, the RMS level otherwise. */
double levelOf (Window const& w)
{
    return detail::measured (w.momentaryLufs) ? w.momentaryLufs : w.rmsDb;
}

double energyOf (double levelDb)
{
    return std::pow (10.0, levelDb / 10.0);
}

/** Loudness of block energies with the relative gate of integrated loudness; -100 for none. */
double gatedLoudness (std::vector<double> const& energies)
{
    if (energies.empty())
        return -100.0;
    double sum = 0.0;
    for (double e : energies)
        sum += e;
    double const gate = sum / (double) energies.size() * energyOf (-relativeGateLu);
    double kept = 0.0;
    int count = 0;
    for (double e : energies)
        if (e > gate)
        {
            kept += e;
            ++count;
        }
    return 10.0 * std::log10 (kept / count);
}

/** The value below which the given share of the total weight lies (weights are phrase lengths). */
double weightedPercentile (std::vector<std::pair<double, double>> valueAndWeight, double share)
{
    std::sort (valueAndWeight.begin(), valueAndWeight.end());
    double total = 0.0;
    for (auto const& v : valueAndWeight)
        total += v.second;
    double seen = 0.0;
    for (auto const& v : valueAndWeight)
    {
        seen += v.second;
        if (seen >= share * total)
            return v.first;
    }
    return valueAndWeight.back().first;
}

/** Windows whose middle lies in one of the ranges (seconds, in any order). */
std::vector<bool> windowsIn (std::vector<Window> const& windows, std::vector<TimeRange> const& ranges)
{
    std::vector<bool> inside (windows.size(), false);
    for (auto const& r : ranges)
    {
        auto const from = std::lower_bound (windows.begin(), windows.end(), r.start - halfWindowSeconds,
                                            [] (Window const& w, double t) { return w.start < t; });
        for (auto w = from; w != windows.end() && w->start + halfWindowSeconds < r.end; ++w)
            if (w->start + halfWindowSeconds >= r.start)
                inside[(size_t) (w - windows.begin())] = true;
    }
    return inside;
}

/** Speech present in each window: the content labels when leveling is content-aware, otherwise
    activity within a fixed range of the recording's loud level. Protected windows and other
    voices' pickup never count. */
std::vector<bool> speechWindows (std::vector<Window> const& windows, bool speechAware,
                                 std::vector<bool> const& bleed)
{
    double gate = activityFloorDb;
    if (! speechAware)
    {
        std::vector<std::pair<double, double>> levels;
        for (auto const& w : windows)
            if (w.rmsDb > silentWindowDb)
                levels.emplace_back (w.rmsDb, 1.0);
        if (! levels.empty())
            gate =
                std::max (activityFloorDb, weightedPercentile (levels, activityPercentile) - activityRangeDb);
    }

    std::vector<bool> speech (windows.size());
    for (size_t i = 0; i < windows.size(); ++i)
    {
        auto const& w = windows[i];
        bool const present = speechAware
                                 ? (w.content == ContentType::Speech || w.content == ContentType::Mixed)
                                 : w.rmsDb > gate;
        speech[i] = present && ! w.isProtected && ! bleed[i] && w.rmsDb > silentWindowDb;
    }
    return speech;
}
/** Gated loudness (LUFS) of windows first..last from the momentary blocks that lie inside them and
    end on speech; a stretch too short for a whole block uses the blocks ending on its speech
    windows. -100 when nothing passes the absolute gate. */
double gatedLoudness (std::vector<Window> const& windows, std::vector<bool> const& speech, int first,
                      int last)
{
    std::vector<double> energies;
    for (int pass = 0; pass < 2 && energies.empty(); ++pass)
    {
        int const from = pass == 0 ? first + blockWindows - 1 : first;
        for (int k = from; k <= last; ++k)
            if (speech[(size_t) k] && levelOf (windows[(size_t) k]) > absoluteGateLufs)
                energies.push_back (energyOf (levelOf (windows[(size_t) k])));
    }
    return gatedLoudness (energies);
}
} // namespace

namespace detail
{
std::vector<Phrase> findPhrases (std::vector<Window> const& windows, bool speechAware,
                                 std::vector<TimeRange> const& bleedRanges)
{
    auto const bleed = windowsIn (windows, bleedRanges);
    auto const speech = speechWindows (windows, speechAware, bleed);
    int const n = (int) windows.size();

    // Runs of speech joined across gaps shorter than a splitting pause, never across protection
    // or another voice's pickup.
    std::vector<Phrase> runs;
    for (int i = 0; i < n;)
    {
        if (! speech[(size_t) i])
        {
            ++i;
            continue;
        }
        int end = i;
        for (int j = i + 1; j < n; ++j)
        {
            if (windows[(size_t) j].isProtected || bleed[(size_t) j] || j - end > splittingPauseWindows)
                break;
            if (speech[(size_t) j])
                end = j;
        }
        // Windows at the edges far under the run's loudness are room tone or breath that the
        // labels took in with the speech: they belong to the pause.
        double const edgeFloor = gatedLoudness (windows, speech, i, end) - quietEdgeDb;
        int first = i, last = end;
        while (first < last && windows[(size_t) first].rmsDb < edgeFloor)
            ++first;
        while (last > first && windows[(size_t) last].rmsDb < edgeFloor)
            --last;
        runs.push_back ({ first, last, -100.0, 0.0 });
        i = end + 1;
    }

    // Long phrases are cut at their quietest window between 3 and 5 s, so that a drifting voice is
    // followed phrase by phrase.
    std::vector<Phrase> phrases;
    for (auto run : runs)
    {
        while (run.last - run.first + 1 > longestPhraseWindows)
        {
            int const length = run.last - run.first + 1;
            int from = run.first + shortestPieceWindows;
            int to = std::min (run.first + longestPhraseWindows, run.last + 1 - shortestPieceWindows);
            if (from > to)
                from = to = run.first + length / 2;
            int cut = from;
            for (int k = from; k <= to; ++k)
                if (levelOf (windows[(size_t) k]) < levelOf (windows[(size_t) cut]))
                    cut = k;
            phrases.push_back ({ run.first, cut - 1, -100.0, 0.0 });
            run.first = cut;
        }
        phrases.push_back (run);
    }

    std::vector<Phrase> measured;
    for (auto p : phrases)
    {
        p.loudness = gatedLoudness (windows, speech, p.first, p.last);
        if (p.loudness > absoluteGateLufs)
            measured.push_back (p);
    }
    return measured;
}

double centralLevel (std::vector<Phrase> const& phrases)
{
    std::vector<std::pair<double, double>> levels;
    for (auto const& p : phrases)
        levels.emplace_back (p.loudness, (double) (p.last - p.first + 1));
    return 0.5 *
           (weightedPercentile (levels, lowerPercentile) + weightedPercentile (levels, upperPercentile));
}

double speechLoudness (std::vector<Window> const& measured, std::vector<Phrase> const& phrases)
{
    std::vector<double> energies;
    for (auto const& p : phrases)
        for (int k = p.first + blockWindows - 1; k <= p.last && k < (int) measured.size(); ++k)
            if (levelOf (measured[(size_t) k]) > absoluteGateLufs)
                energies.push_back (energyOf (levelOf (measured[(size_t) k])));
    return gatedLoudness (energies);
}

double expectedLoudnessGain (Analysis const& analysis, Settings const& settings)
{
    auto const& windows = analysis.windows;
    std::vector<double> energies;
    double level = -100.0;
    if (settings.targetRmsDb)
    {
        double sum = 0.0;
        for (auto const& w : windows)
            sum += energyOf (w.rmsDb + w.gainDb);
        if (! windows.empty() && sum > 0.0)
            level = 10.0 * std::log10 (sum / (double) windows.size());
    }
    else
    {
        // Each momentary block covers its own window and the ones before it.
        for (size_t i = 0; i < windows.size(); ++i)
        {
            if (! detail::measured (windows[i].momentaryLufs))
                continue;
            size_t const from = i + 1 >= (size_t) blockWindows ? i + 1 - (size_t) blockWindows : 0;
            double gain = 0.0;
            for (size_t k = from; k <= i; ++k)
                gain += energyOf (windows[k].gainDb);
            double const e = energyOf (windows[i].momentaryLufs) * gain / (double) (i + 1 - from);
            if (e > energyOf (absoluteGateLufs))
                energies.push_back (e);
        }
        level = gatedLoudness (energies);
    }
    double const target = settings.targetRmsDb.value_or (settings.targetLUFS);
    return ! detail::measured (level)
               ? 0.0
               : juce::jlimit (lowestLoudnessGainDb, highestLoudnessGainDb, target - level);
}

std::optional<double> windowPeakDb (Window const& w) noexcept
{
    auto const sample = w.peak > 0.0f ? std::optional (20.0 * std::log10 ((double) w.peak)) : std::nullopt;
    if (w.truePeakDb < exactTruePeakDb)
        return sample;
    return std::max (w.truePeakDb, sample.value_or (w.truePeakDb));
}

double keepPeaksInReach (std::vector<Window> const& windows, std::vector<Phrase>& phrases,
                         std::vector<double> const& wanted, double loudnessGain, double ceiling)
{
    double moved = 0.0;
    for (size_t k = 0; k < phrases.size(); ++k)
    {
        auto& p = phrases[k];
        // The highest peak at the windows' gains, less the phrase's own gain (a glide into the
        // next phrase may give a window more).
        std::optional<double> peak;
        for (int i = p.first; i <= p.last; ++i)
        {
            auto const& w = windows[(size_t) i];
            if (auto const level = windowPeakDb (w))
            {
                double const atGains = *level + w.gainDb - p.gainDb;
                peak = std::max (peak.value_or (atGains), atGains);
            }
        }
        double const gain =
            peak ? std::max (std::min (wanted[k], 0.0),
                             std::min (wanted[k], ceiling + peakReachDb - loudnessGain - *peak))
                 : wanted[k];
        moved = std::max (moved, std::abs (gain - p.gainDb));
        p.gainDb = gain;
    }
    return moved;
}

double programmeGain (std::vector<Window> const& windows, std::vector<Phrase> const& phrases)
{
    // The relation to keep is the one between the music and the speech on its own, so the phrases
    // over a bed count only where too little speech stands alone to be the programme's voice.
    // Before and after the gains: [0] the speech on its own, [1] every phrase.
    std::array<std::vector<std::pair<double, double>>, 2> before, after;
    std::array<double, 2> time{};
    for (auto const& p : phrases)
    {
        double const length = (double) (p.last - p.first + 1);
        for (size_t k = overMusic (windows, p.first, p.last) ? 1 : 0; k < 2; ++k)
        {
            before[k].emplace_back (p.loudness, length);
            after[k].emplace_back (p.loudness + p.gainDb, length);
            time[k] += length;
        }
    }
    size_t const k = time[0] < leastStandaloneShare * time[1] ? 1 : 0;
    return weightedPercentile (after[k], 0.5) - weightedPercentile (before[k], 0.5);
}
} // namespace detail

} // namespace vantorell
