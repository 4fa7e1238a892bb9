#include "Fixtures.h"
#include "level/PhraseLeveler.h"
#include "level/NaturalSettings.h"

#include <algorithm>
#include <cmath>
#include <optional>

using namespace vantorell;
using CT = ContentType;

namespace
{
/** A stretch of a made-up programme: its content label, length and constant level. */
struct Part
{
    CT content;
    double seconds;
    double level;             // RMS level and loudness of its windows, dB
    bool isProtected = false; // marked as a protected range
};

constexpr double pauseLevel = -60.0;

Part speech (double seconds, double level)
{
    return { CT::Speech, seconds, level };
}
Part pause (double seconds, double level = pauseLevel, CT content = CT::Quiet)
{
    return { content, seconds, level };
}

/** Windows of 0.1 s with momentary loudness computed from the last four windows' levels, as the
    meter reports it at each window's end. */
Analysis programme (std::vector<Part> const& parts, std::vector<TimeRange>* protectedRanges = nullptr)
{
    Analysis a;
    std::vector<double> energies;
    for (auto const& p : parts)
    {
        int const count = (int) std::lround (p.seconds * 10.0);
        if (p.isProtected && protectedRanges != nullptr)
            protectedRanges->push_back (
                { 0.1 * (double) a.windows.size(), 0.1 * (double) (a.windows.size() + (size_t) count) });
        for (int i = 0; i < count; ++i)
        {
            Window w;
            w.start = 0.1 * (double) a.windows.size();
            w.rmsDb = p.level;
            w.content = p.content;
            w.confidence = 0.8;
            energies.push_back (std::pow (10.0, p.level / 10.0));
            double sum = 0.0;
            size_t const from = energies.size() >= 4 ? energies.size() - 4 : 0;
            for (size_t k = from; k < energies.size(); ++k)
                sum += energies[k];
            w.momentaryLufs = 10.0 * std::log10 (sum / 4.0);
            a.windows.push_back (w);
        }
    }
    a.duration = 0.1 * (double) a.windows.size();
    return a;
}

/** Two voices 12 dB apart (A at -20, B at -32) taking turns, with pauses of room tone between. */
std::vector<Part> dialogue (double gapDb = 12.0, double roomLevel = pauseLevel, CT roomContent = CT::Quiet)
{
    std::vector<Part> parts;
    for (int turn = 0; turn < 6; ++turn)
    {
        bool const a = turn % 2 == 0;
        parts.push_back (speech (a ? 3.0 : 2.0, a ? -20.0 : -20.0 - gapDb));
        parts.push_back (pause (0.3 + 0.1 * turn, roomLevel, roomContent));
        parts.push_back (speech (1.5, a ? -21.0 : -21.0 - gapDb));
        parts.push_back (pause (0.8, roomLevel, roomContent));
    }
    return parts;
}

/** Mean level after the envelope of the windows whose level (before) is within 3 dB of level. */
double levelAfter (Analysis const& a, double level)
{
    double sum = 0.0;
    int count = 0;
    for (auto const& w : a.windows)
        if (w.content == CT::Speech && std::abs (w.rmsDb - level) < 3.0)
        {
            sum += w.rmsDb + w.gainDb;
            ++count;
        }
    return sum / count;
}
} // namespace

//==============================================================================
TEST (Phrases, SplitAtPausesAndWhenLong)
{
    struct Case
    {
        char const* name;
        std::vector<Part> parts;
        std::vector<std::pair<int, int>> expected; // first and last window of each phrase
        std::vector<TimeRange> bleed{};            // another voice's pickup on this track
    };
    Part protectedMusic{ CT::Music, 0.1, -20.0 };
    Case const cases[] = {
        { "a 0.3 s pause splits",
          { speech (2, -20), pause (0.3), speech (2, -20) },
          { { 0, 19 }, { 23, 42 } } },
        { "a 0.2 s gap stays inside", { speech (2, -20), pause (0.2), speech (2, -20) }, { { 0, 41 } } },
        { "leading and trailing room tone are no phrase",
          { pause (1), speech (1, -30), pause (1) },
          { { 10, 19 } } },
        { "a protected window splits",
          { speech (2, -20), protectedMusic, speech (2, -20) },
          { { 0, 19 }, { 21, 40 } } },
        { "digital silence labelled speech is no speech", { speech (2, -90) }, {} },
        { "another voice's pickup is no speech and splits",
          { speech (2, -20), speech (1, -35), speech (2, -20) },
          { { 0, 19 }, { 30, 49 } },
          { { 2.0, 3.0 } } },
        { "a window belongs to the pickup when its middle does",
          { speech (2, -20) },
          { { 0, 4 }, { 8, 19 } },
          { { 0.46, 0.76 } } },
    };
    for (auto const& c : cases)
    {
        auto a = programme (c.parts);
        applyProtectionPolicy (a, Settings());
        auto const phrases = detail::findPhrases (a.windows, true, c.bleed);
        ASSERT_EQ (phrases.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < phrases.size(); ++i)
        {
            EXPECT_EQ (phrases[i].first, c.expected[i].first) << c.name;
            EXPECT_EQ (phrases[i].last, c.expected[i].second) << c.name;
        }
    }

    // Long phrases: pieces of 3 to 5 s (shorter only when the whole is under 6 s), back to back.
    for (double seconds : { 5.0, 5.5, 8.0, 12.0, 31.7 })
    {
        auto a = programme ({ speech (seconds, -20) });
        auto const phrases = detail::findPhrases (a.windows, true);
        int next = 0;
        for (auto const& p : phrases)
        {
            int const length = p.last - p.first + 1;
            EXPECT_EQ (p.first, next) << seconds;
            EXPECT_LE (length, 50) << seconds;
            EXPECT_GE (length, seconds < 6.0 ? 25 : 30) << seconds;
            next = p.last + 1;
        }
        EXPECT_EQ (next, (int) a.windows.size()) << seconds;
    }
}

TEST (Phrases, LoudnessIsGatedAndCentralLevelSitsBetweenTheVoices)
{
    // A phrase at -20 with a dip of 0.2 s at -45: the blocks mostly in the dip are gated out, and the
    // room tone before the phrase is not measured.
    auto a = programme ({ pause (1), speech (1, -20), { CT::Speech, 0.2, -45 }, speech (1, -20) });
    auto phrases = detail::findPhrases (a.windows, true);
    ASSERT_EQ (phrases.size(), 1u);
    EXPECT_NEAR (phrases[0].loudness, -20.0, 0.6);

    // Voice A talks four times as long as voice B; the target is still halfway between them.
    std::vector<Part> parts;
    for (int i = 0; i < 10; ++i)
    {
        parts.push_back (speech (i % 5 == 4 ? 2.0 : 4.0, i % 5 == 4 ? -32.0 : -20.0));
        parts.push_back (pause (0.5));
    }
    auto b = programme (parts);
    phrases = detail::findPhrases (b.windows, true);
    EXPECT_NEAR (detail::centralLevel (phrases), -26.0, 0.05);
}

// A window's peak is its true peak where that is exact, its sample peak below; digital silence
// has none, so it can never stand for a peak however the gains move it.
TEST (Phrases, WindowPeakIsNothingForDigitalSilence)
{
    struct Row
    {
        float peak;
        double truePeakDb;
        std::optional<double> expected;
        char const* what;
    };
    Row const rows[] = {
        { 0.5f, -3.0, -3.0, "an exact true peak over the sample peak" },
        { 0.5f, -40.0, 20.0 * std::log10 (0.5), "a true peak below -6 dBTP is only a bound" },
        { 0.0f, -100.0, std::nullopt, "digital silence" },
        { 0.0f, -4.0, -4.0, "silence after a loud window still rings in the true peak" },
        { 0.9f, -5.0, 20.0 * std::log10 ((double) 0.9f), "the sample peak when it is higher" },
    };
    for (auto const& row : rows)
    {
        Window w;
        w.peak = row.peak;
        w.truePeakDb = row.truePeakDb;
        auto const peak = detail::windowPeakDb (w);
        ASSERT_EQ (peak.has_value(), row.expected.has_value()) << row.what;
        EXPECT_DOUBLE_EQ (peak.value_or (0.0), row.expected.value_or (0.0)) << row.what;
    }
}

// A phrase with a peak is held under the ceiling; one of digital silence has nothing to hold
// and takes the gain it wants, whatever the loudness gain.
TEST (Phrases, PeaksInReachIgnoreDigitalSilence)
{
    std::vector<Window> windows (4);
    for (auto& w : windows)
        w.truePeakDb = -100.0;
    windows[0].peak = windows[1].peak = 0.5f; // -6 dBFS
    std::vector<detail::Phrase> phrases (2);
    phrases[0].first = 0;
    phrases[0].last = 1;
    phrases[1].first = 2;
    phrases[1].last = 3;
    std::vector<double> const wanted{ 12.0, 12.0 };
    for (double const loudnessGain : { 0.0, 200.0, 1000.0 })
    {
        detail::keepPeaksInReach (windows, phrases, wanted, loudnessGain, -1.0);
        EXPECT_LT (phrases[0].gainDb, 12.0) << loudnessGain;
        EXPECT_DOUBLE_EQ (phrases[1].gainDb, 12.0) << loudnessGain;
    }
}

//==============================================================================
// The share of a 12 dB gap each style closes, and the 18 dB gap of the strongest style.
TEST (Envelope, EachStyleClosesItsShareOfTheGap)
{
    struct Case
    {
        char const* name;
        Settings settings;
        double gapDb;
        double largestLeft; // LU
    };
    auto style = [] (ProcessingPreset p) { return processingPreset (p, Settings()); };
    auto strength = [] (double x)
    {
        Settings s;
        s.strength = x;
        return s;
    };
    Case const cases[] = {
        { "defaults", Settings(), 12.0, 2.0 },
        { "balanced", style (ProcessingPreset::Balanced), 12.0, 2.0 },
        { "gentle", style (ProcessingPreset::Gentle), 12.0, 4.0 },
        { "maximum", style (ProcessingPreset::MaximumLeveling), 12.0, 0.2 },
        { "maximum, 18 dB apart", style (ProcessingPreset::MaximumLeveling), 18.0, 1.0 },
        { "strength 0 leaves the gap", strength (0.0), 12.0, 12.5 },
    };
    for (auto const& c : cases)
    {
        auto a = programme (dialogue (c.gapDb));
        Engine::makeEnvelope (a, c.settings);
        double const left = levelAfter (a, -20.5) - levelAfter (a, -20.5 - c.gapDb);
        EXPECT_LE (left, c.largestLeft) << c.name;
        // Closed by the strength, not more: no voice overtakes the other.
        EXPECT_NEAR (left, std::max ((1.0 - c.settings.strength) * c.gapDb, 0.0), 1.0) << c.name;

        auto const n = naturalSettings (c.settings);
        for (auto const& w : a.windows)
        {
            EXPECT_LE (w.gainDb, n.maxBoostDb + 1e-9) << c.name;
            EXPECT_GE (w.gainDb, -n.maxCutDb - 1e-9) << c.name;
        }
    }
}

TEST (Envelope, GainHoldsInsidePhrasesAndMovesOnlyAtPauseEdges)
{
    auto a = programme (dialogue());
    Engine::makeEnvelope (a, processingPreset (ProcessingPreset::MaximumLeveling, Settings()));
    auto const phrases = detail::findPhrases (a.windows, true);
    ASSERT_EQ (phrases.size(), 12u);
    for (size_t k = 0; k < phrases.size(); ++k)
    {
        auto const& p = phrases[k];
        for (int i = p.first; i <= p.last; ++i)
            ASSERT_DOUBLE_EQ (a.windows[(size_t) i].gainDb, a.windows[(size_t) p.first].gainDb) << i;
        if (k + 1 == phrases.size())
            continue;
        // The pause: its first window still carries the phrase before (the speech's decay), then it
        // holds the lower of the two neighbouring gains up to the next phrase.
        double const before = a.windows[(size_t) p.last].gainDb;
        double const after = a.windows[(size_t) phrases[k + 1].first].gainDb;
        EXPECT_DOUBLE_EQ (a.windows[(size_t) p.last + 1].gainDb, before);
        for (int i = p.last + 2; i < phrases[k + 1].first; ++i)
            EXPECT_DOUBLE_EQ (a.windows[(size_t) i].gainDb, std::min (before, after)) << i;
    }
}

// Room tone (also humming room tone that is not labelled quiet), breaths and digital silence in
// pauses never get more gain than the quieter neighbouring phrase, at any strength.
TEST (Envelope, PausesNeverRiseAboveTheQuieterNeighbour)
{
    struct Case
    {
        char const* name;
        double roomLevel;
        CT roomContent;
    };
    Case const cases[] = {
        { "quiet room tone", -60.0, CT::Quiet },
        { "humming room tone", -42.0, CT::Uncertain },
        { "digital silence", -100.0, CT::Quiet },
    };
    for (auto const& c : cases)
        for (auto preset :
             { ProcessingPreset::Gentle, ProcessingPreset::Balanced, ProcessingPreset::MaximumLeveling })
        {
            auto a = programme (dialogue (12.0, c.roomLevel, c.roomContent));
            Engine::makeEnvelope (a, processingPreset (preset, Settings()));
            auto const phrases = detail::findPhrases (a.windows, true);
            for (size_t k = 0; k + 1 < phrases.size(); ++k)
            {
                double const quieter = std::min (a.windows[(size_t) phrases[k].last].gainDb,
                                                 a.windows[(size_t) phrases[k + 1].first].gainDb);
                // The gain reaches the hold within the pause's first window (the renderer
                // interpolates between window starts).
                for (int i = phrases[k].last + 2; i < phrases[k + 1].first; ++i)
                    EXPECT_LE (a.windows[(size_t) i].gainDb, quieter + 1e-12) << c.name << " window " << i;
            }
        }
}

// A voice track of a mix: its own phrases (one quiet, one loud) with the other speaker's pickup,
// labelled speech, between them. The pickup is held like a pause at the quieter neighbour's gain,
// however strong the leveling; taken for the track's own voice it would be lifted towards it.
TEST (Envelope, OtherVoicesPickupIsHeldLikeAPause)
{
    auto const parts =
        std::vector<Part>{ speech (3, -26), pause (0.3),     speech (2, -40), pause (0.3),    speech (3, -18),
                           pause (0.3),     speech (2, -42), pause (0.3),     speech (3, -22) };
    std::vector<TimeRange> const pickup{ { 3.3, 5.3 }, { 8.9, 10.9 } };
    for (auto preset :
         { ProcessingPreset::Gentle, ProcessingPreset::Balanced, ProcessingPreset::MaximumLeveling })
    {
        auto settings = processingPreset (preset, Settings());
        auto a = programme (parts);
        settings.bleedRanges = pickup;
        Engine::makeEnvelope (a, settings);
        auto const phrases = detail::findPhrases (a.windows, true, pickup);
        ASSERT_EQ (phrases.size(), 3u);
        for (size_t k = 0; k + 1 < phrases.size(); ++k)
        {
            double const lower = std::min (a.windows[(size_t) phrases[k].last].gainDb,
                                           a.windows[(size_t) phrases[k + 1].first].gainDb);
            for (int i = phrases[k].last + 2; i < phrases[k + 1].first; ++i)
                EXPECT_LE (a.windows[(size_t) i].gainDb, lower + 1e-12) << "window " << i;
        }

        // The fault this guards against: without the ranges the pickup is a quiet phrase of its
        // own and gets the largest boost.
        auto b = programme (parts);
        settings.bleedRanges.clear();
        Engine::makeEnvelope (b, settings);
        EXPECT_GT (b.windows[40].gainDb, a.windows[40].gainDb + 3.0);
    }
}

// A voice that drifts 8 dB over a 12 s phrase is followed piece by piece: the gain glides (no step
// larger than a fraction of the difference), and neighbouring pieces differ by no more than their
// levels do.
TEST (Envelope, LongPhrasesGlideWithoutPingPong)
{
    std::vector<Part> parts{ speech (3, -20), pause (0.5) };
    for (int i = 0; i < 120; ++i)
        parts.push_back (speech (0.1, -24.0 - 8.0 * i / 119.0 + (i % 2 == 0 ? 1.0 : -1.0)));
    parts.push_back (pause (0.5));
    parts.push_back (speech (3, -34));
    auto a = programme (parts);
    Engine::makeEnvelope (a, Settings());

    auto phrases = detail::findPhrases (a.windows, true);
    ASSERT_GE (phrases.size(), 5u);
    for (size_t k = 1; k + 1 < phrases.size(); ++k)
    {
        double const levelStep = std::abs (phrases[k].loudness - phrases[k - 1].loudness);
        double const gainStep = std::abs (a.windows[(size_t) phrases[k].last].gainDb -
                                          a.windows[(size_t) phrases[k - 1].last].gainDb);
        if (phrases[k].first == phrases[k - 1].last + 1)
        {
            EXPECT_LE (gainStep, levelStep + 1e-9) << "piece " << k;
        }
    }
    for (int i = phrases[1].first + 1; i <= phrases[phrases.size() - 2].last; ++i)
    {
        double const step = std::abs (a.windows[(size_t) i].gainDb - a.windows[(size_t) i - 1].gainDb);
        EXPECT_LE (step, 0.5) << i; // a third of the level change per piece, spread over 0.8 s or more
    }
}

// Protected music keeps one gain however its level moves: the change the speech as a whole
// received, so its relation to the typical speech level stays within 1 LU.
TEST (Envelope, ProtectedMusicKeepsTheProgrammeGain)
{
    std::vector<Part> parts{ { CT::Music, 4.0, -14.0 } };
    for (int i = 0; i < 20; ++i)
        parts.push_back ({ CT::Music, 0.2, -12.0 - (double) (i % 7) * 3.0 }); // a swelling bed
    auto const talk = dialogue();
    parts.insert (parts.end(), talk.begin(), talk.end());
    parts.push_back ({ CT::Effects, 1.0, -25.0 });
    parts.insert (parts.end(), talk.begin(), talk.end());

    struct Case
    {
        char const* name;
        bool manual; // protected by a range instead of by its label
    };
    for (auto const& c : { Case{ "music and effects", false }, Case{ "protected ranges", true } })
    {
        std::vector<TimeRange> ranges;
        auto p = parts;
        if (c.manual)
            for (auto& part : p)
                if (part.content != CT::Speech && part.content != CT::Quiet)
                {
                    part.content = CT::Speech; // even speech is left alone inside a protected range
                    part.isProtected = true;
                }
        auto a = programme (p, &ranges);
        auto s = processingPreset (ProcessingPreset::MaximumLeveling, Settings());
        s.protectedRanges = ranges;
        Engine::makeEnvelope (a, s);

        std::vector<double> before, after;
        for (auto const& ph : detail::findPhrases (a.windows, true))
        {
            before.push_back (ph.loudness);
            after.push_back (ph.loudness + a.windows[(size_t) ph.first].gainDb);
        }
        std::sort (before.begin(), before.end());
        std::sort (after.begin(), after.end());
        double const medianChange = after[after.size() / 2] - before[before.size() / 2];

        std::vector<double> gains;
        for (auto const& w : a.windows)
            if (w.isProtected)
                gains.push_back (w.gainDb);
        ASSERT_FALSE (gains.empty()) << c.name;
        for (double g : gains)
            EXPECT_DOUBLE_EQ (g, gains.front()) << c.name;
        EXPECT_LE (std::abs (gains.front() - medianChange), 1.0) << c.name;
    }
}

// Speech over a bed is measured with the bed in it: a long stretch of the quiet voice over music
// must not move the gain the music keeps, which follows the speech on its own. The voice over the
// bed may be labelled Mixed, or Speech with the model hearing the music under it.
TEST (Envelope, SpeechOverABedDoesNotMoveTheMusicsGain)
{
    auto const talk = dialogue();
    constexpr double overBed = -31.0;
    auto musicGain = [&] (bool withBed, CT voiceOverBed)
    {
        std::vector<Part> parts{ { CT::Music, 4.0, -14.0 } };
        parts.insert (parts.end(), talk.begin(), talk.end());
        if (withBed)
            for (int i = 0; i < 10; ++i)
            {
                parts.push_back ({ voiceOverBed, 3.0, overBed }); // voice B over music
                parts.push_back ({ CT::Music, 0.6, -40.0 });      // the bed between its phrases
            }
        parts.push_back ({ CT::Music, 4.0, -14.0 });
        auto a = programme (parts);
        for (auto& w : a.windows)
            w.musicProbability = w.content == CT::Music || w.rmsDb == overBed ? 0.9 : 0.1;
        Engine::makeEnvelope (a, processingPreset (ProcessingPreset::MaximumLeveling, Settings()));
        return a.windows.front().gainDb;
    };
    EXPECT_NEAR (musicGain (true, CT::Mixed), musicGain (false, CT::Mixed), 0.5);
    EXPECT_NEAR (musicGain (true, CT::Speech), musicGain (false, CT::Speech), 0.5);
}

// Music keeps the voices' typical gain whether every phrase lies over a bed, none does, or some
// do; a line of the intro song taken for a voice does not stand for the voices.
TEST (Envelope, MusicFollowsTheVoicesOverABedOrNot)
{
    enum class Bed
    {
        everyPhrase,
        none,
        everyOtherTurn
    };
    for (auto const kind : { Bed::everyPhrase, Bed::none, Bed::everyOtherTurn })
    {
        SCOPED_TRACE ((int) kind);
        std::vector<Part> parts{ { CT::Music, 6.0, -14.0 },
                                 { CT::Speech, 1.5, -14.0 },
                                 { CT::Music, 6.0, -14.0 } };
        for (int turn = 0; turn < 12; ++turn)
        {
            bool const overBed = kind == Bed::everyPhrase || (kind == Bed::everyOtherTurn && turn % 2 == 0);
            double const voice = turn % 2 == 0 ? -22.0 : -24.0;
            parts.push_back ({ overBed ? CT::Mixed : CT::Speech, 2.5, voice });
            parts.push_back (overBed ? Part{ CT::Music, 0.6, -35.0 } : pause (0.6));
            parts.push_back ({ overBed ? CT::Mixed : CT::Speech, 1.5, voice - 1.0 });
            parts.push_back (overBed ? Part{ CT::Music, 0.8, -35.0 } : pause (0.8));
        }
        parts.push_back ({ CT::Music, 8.0, -16.0 });
        auto a = programme (parts);
        for (auto& w : a.windows)
            w.musicProbability = w.content == CT::Speech ? 0.2 : (w.content == CT::Quiet ? 0.0 : 0.9);
        Engine::makeEnvelope (a, Settings());

        std::vector<double> changes;
        for (auto const& ph : detail::findPhrases (a.windows, true))
            if (ph.loudness < -18.0) // the voices, not the song's line
                changes.push_back (a.windows[(size_t) ph.first].gainDb);
        ASSERT_FALSE (changes.empty());
        std::sort (changes.begin(), changes.end());
        double const voices = changes[changes.size() / 2];
        for (auto const& w : a.windows)
            EXPECT_TRUE (! w.isProtected || std::abs (w.gainDb - voices) <= 1.0)
                << "music at " << w.start << " s: " << w.gainDb << " dB, the voices " << voices << " dB";
    }
}

TEST (Envelope, NothingToLevelMeansNoGain)
{
    struct Case
    {
        char const* name;
        std::vector<Part> parts;
        Settings settings;
    };
    Settings zero;
    zero.strength = 0.0;
    Settings unaware;
    unaware.speechAware = false;
    Case const cases[] = {
        { "no windows", {}, Settings() },
        { "music only", { { CT::Music, 5.0, -20.0 } }, Settings() },
        { "room tone only", { pause (5.0) }, Settings() },
        { "one voice at one level", { speech (3, -25), pause (1), speech (2, -25) }, Settings() },
        { "strength 0", dialogue(), zero },
        { "digital silence without content awareness", { pause (5.0, -100.0) }, unaware },
    };
    for (auto const& c : cases)
    {
        auto a = programme (c.parts);
        for (auto& w : a.windows)
            w.gainDb = 3.0;
        Engine::makeEnvelope (a, c.settings);
        for (auto const& w : a.windows)
            EXPECT_EQ (w.gainDb, 0.0) << c.name;
    }
}

// Without content estimates the active windows are the phrases: the quiet voice is lifted, the
// silence between the voices holds the lower gain.
TEST (Envelope, WithoutContentAwarenessActivityIsLeveled)
{
    auto parts = dialogue();
    for (auto& p : parts)
        p.content = CT::Uncertain;
    auto a = programme (parts);
    Settings s;
    s.speechAware = false;
    Engine::makeEnvelope (a, s);
    double const left = [&]
    {
        double loud = 0.0, quiet = 0.0;
        int nl = 0, nq = 0;
        for (auto const& w : a.windows)
        {
            if (w.rmsDb > -25.0)
            {
                loud += w.rmsDb + w.gainDb;
                ++nl;
            }
            else if (w.rmsDb > -40.0)
            {
                quiet += w.rmsDb + w.gainDb;
                ++nq;
            }
        }
        return loud / nl - quiet / nq;
    }();
    EXPECT_LE (left, 2.0);
    EXPECT_GE (left, 0.0);
}

TEST (Envelope, TheSameRecordingLouderOrQuieterGetsTheSameGains)
{
    // The dialogue 30 dB quieter (voices at -50 and -62, room at -90) and 20 dB louder: the
    // envelope is the same, with and without content labels. A fixed floor in dBFS took the quiet
    // voice's windows for silence.
    for (bool speechAware : { true, false })
    {
        SCOPED_TRACE (speechAware ? "content-aware" : "activity");
        Settings s;
        s.speechAware = speechAware;
        auto shifted = [&] (double offsetDb)
        {
            auto parts = dialogue();
            for (auto& p : parts)
            {
                p.level += offsetDb;
                if (! speechAware)
                    p.content = CT::Uncertain;
            }
            auto a = programme (parts);
            Engine::makeEnvelope (a, s);
            return a;
        };
        auto const reference = shifted (0.0);
        for (double offset : { -30.0, 20.0 })
        {
            SCOPED_TRACE (offset);
            auto const a = shifted (offset);
            ASSERT_EQ (a.windows.size(), reference.windows.size());
            for (size_t i = 0; i < a.windows.size(); ++i)
                ASSERT_NEAR (a.windows[i].gainDb, reference.windows[i].gainDb, 1e-6) << "window " << i;
        }
    }
}

TEST (Envelope, RepeatableAndIndependentOfCallOrder)
{
    std::vector<Part> parts;
    for (int i = 0; i < 200; ++i)
        parts.push_back ({ i % 17 == 0 ? CT::Music : (i % 11 == 0 ? CT::Quiet : CT::Speech), 0.1,
                           -20.0 - 10.0 * std::sin (i * 0.1) });
    auto a = programme (parts), b = a;
    Settings unaware;
    unaware.speechAware = false;
    Engine::makeEnvelope (b, unaware); // a different envelope first must leave no trace
    Engine::makeEnvelope (a, Settings());
    Engine::makeEnvelope (b, Settings());
    for (size_t i = 0; i < a.windows.size(); ++i)
        ASSERT_EQ (a.windows[i].gainDb, b.windows[i].gainDb) << i;
}
