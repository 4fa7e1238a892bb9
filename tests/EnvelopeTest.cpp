#include "Fixtures.h"
#include "measure/ContentClassifier.h"

using namespace vantorell;
using CT = ContentType;

namespace
{
Window speechWindow (double level, CT content = CT::Speech, double confidence = 0.8)
{
    Window w;
    w.rmsDb = level;
    w.momentaryLufs = level;
    w.content = content;
    w.confidence = confidence;
    return w;
}

Analysis analysisOf (std::vector<Window> windows)
{
    Analysis a;
    for (size_t i = 0; i < windows.size(); ++i)
        windows[i].start = 0.1 * (double) i;
    a.duration = 0.1 * (double) windows.size();
    a.windows = std::move (windows);
    return a;
}

Settings plain()
{
    Settings s;
    s.speechAware = false;
    s.naturalness = 0.0; // so the numbers below are the raw settings
    return s;
}
} // namespace

// With speech-aware leveling off and naturalness 0, the first window's gain is exactly one
// smoothing step from 0 towards the raw gain (reference - local) * strength, clipped at the boost.
TEST (Envelope, RawGainBeforeSmoothing)
{
    std::vector<Window> w (21, speechWindow (-20.0));
    for (int i = 0; i < 10; ++i)
        w[(size_t) i] = speechWindow (-30.0);
    auto a = analysisOf (w); // levels: 10 x -30 and 11 x -20, so the median reference is -20
    auto s = plain();
    s.strength = 0.5;
    Engine::makeEnvelope (a, s);
    double const rise = std::exp (-0.1 / s.releaseSeconds);
    EXPECT_NEAR (a.windows[0].gainDb, (1.0 - rise) * 5.0, 1e-9);

    s.strength = 1.0; // 10 dB wanted, 9 dB allowed
    Engine::makeEnvelope (a, s);
    EXPECT_NEAR (a.windows[0].gainDb, (1.0 - rise) * 9.0, 1e-9);
}

TEST (Envelope, SmoothingCoefficientsAtDefaults)
{
    // A step from loud to quiet speech: falling gain uses the 0.82 s attack, rising the 2.55 s release.
    std::vector<Window> w (40, speechWindow (-20.0));
    auto a = analysisOf (w);
    Engine::makeEnvelope (a, Settings());
    for (auto const& win : a.windows)
        EXPECT_NEAR (win.gainDb, 0.0, 1e-12) << "steady speech at the reference is left alone";

    EXPECT_NEAR (std::exp (-0.1 / 0.82), 0.8852, 1e-4);
    EXPECT_NEAR (std::exp (-0.1 / 2.55), 0.9615, 1e-4);

    std::vector<Window> step (30, speechWindow (-20.0, CT::Speech, 0.8));
    for (size_t i = 0; i < 30; ++i)
        if (i < 15)
            step[i] = speechWindow (-30.0, CT::Speech, 0.8);
    auto b = analysisOf (step);
    auto s = plain();
    s.naturalness = 70.0; // defaults through naturalSettings
    Engine::makeEnvelope (b, s);
    // Window 0 only sees quiet neighbours: raw gain is positive, so the release coefficient applies.
    auto const n = naturalSettings (s);
    double const reference = -20.0; // upper middle of 15 x -30, 15 x -20
    double const raw0 = std::min ((reference + 30.0) * n.strength, n.maxBoostDb);
    EXPECT_NEAR (b.windows[0].gainDb, (1.0 - 0.9615) * raw0, 1e-3);
}

TEST (Envelope, NoQualifyingWindowsMeansNoGain)
{
    struct Case
    {
        char const* name;
        std::vector<Window> windows;
        bool speechAware;
    };
    Case const cases[] = {
        { "everything too loud or too quiet",
          { speechWindow (-5), speechWindow (-7.9 + 0.0), speechWindow (-55), speechWindow (-70) },
          false },
        { "music only with speech-aware leveling",
          std::vector<Window> (30, speechWindow (-25, CT::Music, 0.7)), true },
        { "speech below the confidence floor", std::vector<Window> (30, speechWindow (-25, CT::Speech, 0.55)),
          true },
    };
    for (auto const& c : cases)
    {
        auto a = analysisOf (c.windows);
        for (auto& w : a.windows)
            w.gainDb = 3.0;
        auto s = Settings();
        s.speechAware = c.speechAware;
        Engine::makeEnvelope (a, s);
        for (auto const& w : a.windows)
            EXPECT_DOUBLE_EQ (w.gainDb, 0.0) << c.name;
    }
}

TEST (Envelope, NearSilenceIsNeverBoosted)
{
    std::vector<Window> w (31, speechWindow (-20.0));
    for (size_t i = 10; i < 21; ++i)
        w[i] = speechWindow (-40.0);
    w[15].rmsDb = -60.0; // its neighbours still give it a measurable local level
    w[15].momentaryLufs = -40.0;
    auto a = analysisOf (w);
    auto s = plain();
    s.attackSeconds = s.releaseSeconds = 0.0; // the shortest smoothing: coefficient exp(-1)
    Engine::makeEnvelope (a, s);
    ASSERT_GT (a.windows[14].gainDb, 1.0);
    // Its raw gain is 0, so the smoothed gain only decays from its predecessor's.
    EXPECT_NEAR (a.windows[15].gainDb, std::exp (-1.0) * a.windows[14].gainDb, 1e-9);
    EXPECT_GT (a.windows[16].gainDb, a.windows[15].gainDb);
}

TEST (Envelope, SpeechAwareLimitsAndProtection)
{
    std::vector<Window> w (40, speechWindow (-30.0, CT::Speech, 0.9));
    for (size_t i = 0; i < 20; ++i)
        w[i] = speechWindow (-20.0, CT::Speech, 0.9); // the speech reference is -20
    for (size_t i = 20; i < 30; ++i)
        w[i] = speechWindow (-30.0, CT::Uncertain, 0.7);
    w[38] = speechWindow (-30.0, CT::Music, 0.7);
    auto a = analysisOf (w);
    auto s = Settings();
    s.naturalness = 0.0;
    s.attackSeconds = s.releaseSeconds = 0.0;
    Engine::makeEnvelope (a, s);
    for (size_t i = 20; i < 30; ++i)
        EXPECT_LE (std::abs (a.windows[i].gainDb), 1.5 + 1e-12) << i;
    EXPECT_DOUBLE_EQ (a.windows[38].gainDb, 0.0) << "protected music: ramp 0";
    EXPECT_DOUBLE_EQ (a.windows[39].gainDb, 0.0) << "the window after protected music";
    EXPECT_GT (a.windows[33].gainDb, 3.0) << "quiet speech is lifted";
    EXPECT_NEAR (a.windows[10].gainDb, 0.0, 1e-12) << "speech at the reference";
}

TEST (Envelope, RepeatableAndIndependentOfCallOrder)
{
    std::vector<Window> w;
    for (int i = 0; i < 200; ++i)
        w.push_back (
            speechWindow (-20.0 - 10.0 * std::sin (i * 0.1), i % 17 == 0 ? CT::Music : CT::Speech, 0.7));
    auto a = analysisOf (w), b = a;
    Engine::makeEnvelope (b, plain()); // a different envelope first must leave no trace
    Engine::makeEnvelope (a, Settings());
    Engine::makeEnvelope (b, Settings());
    for (size_t i = 0; i < a.windows.size(); ++i)
        ASSERT_EQ (a.windows[i].gainDb, b.windows[i].gainDb) << i;
}
