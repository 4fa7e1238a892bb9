#include "Fixtures.h"
#include "measure/ContentClassifier.h"

using namespace vantorell;
using CT = ContentType;

namespace
{
SpectralFeatures features (double speechBand, double flux, double flatness, double peakConcentration = 0.1,
                           double high = 0.05, double low = 0.05, double side = 0.0)
{
    SpectralFeatures f;
    f.speechBandRatio = speechBand;
    f.spectralFlux = flux;
    f.spectralFlatness = flatness;
    f.peakConcentration = peakConcentration;
    f.highBandRatio = high;
    f.lowBandRatio = low;
    f.sideEnergyRatio = side;
    f.valid = true;
    return f;
}

Analysis analysisOf (std::vector<Window> windows)
{
    Analysis a;
    a.sampleRate = 48000;
    a.channels = 2;
    for (size_t i = 0; i < windows.size(); ++i)
        windows[i].start = 0.1 * (double) i;
    a.duration = 0.1 * (double) windows.size();
    a.windows = std::move (windows);
    return a;
}

Window window (double rmsDb, double peakDb, SpectralFeatures f = {})
{
    Window w;
    w.rmsDb = rmsDb;
    w.peak = (float) std::pow (10.0, peakDb / 20.0);
    w.features = f;
    return w;
}
} // namespace

TEST (SpeechActivity, Probability)
{
    struct Case
    {
        char const* name;
        SpectralFeatures f;
        double level, spread, expected;
    };
    auto invalid = features (0.8, 0.3, 0.2);
    invalid.valid = false;
    Case const cases[] = {
        { "all terms saturated", features (0.8, 0.215, 0.2), -20, 4.6, 1.0 },
        { "flat spectrum scaled down", features (0.8, 0.215, 0.7), -20, 4.6, 0.4 },
        { "too quiet", features (0.8, 0.215, 0.2), -55.1, 4.6, 0.0 },
        { "no spectral frame", invalid, -20, 4.6, 0.0 },
        { "mostly high band", features (0.8, 0.215, 0.2, 0.1, 0.71), -20, 4.6, 0.0 },
        { "flux below its floor", features (0.575, 0.01, 0.2), -20, 2.6, 0.2 + 0.125 },
        { "partial terms", features (0.575, 0.115, 0.2), -30, 0.6, 0.2 + 0.175 },
    };
    HeuristicSpeechActivity speech;
    for (auto const& c : cases)
        EXPECT_NEAR (speech.probability (c.f, c.level, c.spread), c.expected, 1e-9) << c.name;
}

TEST (ContentVote, WinnerAndConfidence)
{
    struct Case
    {
        char const* name;
        std::vector<CT> labels;
        std::vector<double> confidences;
        int k;
        CT content;
        double confidence;
    };
    Case const cases[] = {
        { "equal totals go to speech before music",
          { CT::Speech, CT::Music },
          { 0.7, 0.7 },
          0,
          CT::Speech,
          0.7 / 3 },
        { "equal totals go to music before mixed",
          { CT::Mixed, CT::Music, CT::Quiet },
          { 0.6, 0.6, 0.1 },
          0,
          CT::Music,
          0.2 },
        { "four uncertain neighbours outvote one speech window",
          { CT::Uncertain, CT::Uncertain, CT::Speech, CT::Uncertain, CT::Uncertain },
          { 0.25, 0.25, 0.85, 0.25, 0.25 },
          2,
          CT::Uncertain,
          1.0 / 3 },
        { "confidence capped by the window's own raw confidence",
          { CT::Music, CT::Music, CT::Music, CT::Music, CT::Music },
          { 0.7, 0.7, 0.6, 0.7, 0.7 },
          2,
          CT::Music,
          0.6 },
        { "only five windows vote",
          { CT::Quiet, CT::Quiet, CT::Quiet, CT::Speech, CT::Speech, CT::Speech },
          { 0.85, 0.85, 0.85, 0.85, 0.85, 0.85 },
          5,
          CT::Speech,
          0.85 },
    };
    for (auto const& c : cases)
    {
        auto const [content, confidence] = detail::voteContent (c.labels, c.confidences, c.k);
        EXPECT_EQ (content, c.content) << c.name;
        EXPECT_NEAR (confidence, c.confidence, 1e-12) << c.name;
    }
}

TEST (ContentRuns, MinimumDurations)
{
    struct Case
    {
        char const* name;
        std::vector<CT> before;
        std::vector<CT> after;
    };
    auto const U = CT::Uncertain, S = CT::Speech, M = CT::Music, X = CT::Mixed, E = CT::Effects,
               Q = CT::Quiet;
    Case const cases[] = {
        { "one speech window is dropped", { Q, S, Q }, { Q, U, Q } },
        { "two speech windows stay", { Q, S, S, Q }, { Q, S, S, Q } },
        { "four music windows are dropped", { S, S, M, M, M, M, S, S }, { S, S, U, U, U, U, S, S } },
        { "five music windows stay", { M, M, M, M, M }, { M, M, M, M, M } },
        { "short mixed run is dropped", { Q, X, X, Q }, { Q, U, U, Q } },
        { "effects and quiet stand at any length", { S, S, E, S, S, Q, S, S }, { S, S, E, S, S, Q, S, S } },
    };
    for (auto const& c : cases)
    {
        std::vector<Window> w (c.before.size());
        for (size_t i = 0; i < w.size(); ++i)
        {
            w[i].content = c.before[i];
            w[i].confidence = 0.7;
        }
        detail::enforceMinimumRuns (w);
        for (size_t i = 0; i < w.size(); ++i)
        {
            EXPECT_EQ (w[i].content, c.after[i]) << c.name << " window " << i;
            EXPECT_DOUBLE_EQ (w[i].confidence, c.before[i] == c.after[i] ? 0.7 : 0.25)
                << c.name << " window " << i;
        }
    }
}

// A relabelled run is not merged with what follows: the uncertain run after it is judged on its own
// length and keeps its own confidences.
TEST (ContentRuns, RelabelledRunIsNotMergedWithTheNext)
{
    std::vector<Window> w (10);
    for (size_t i = 0; i < 10; ++i)
    {
        w[i].content = i < 3 ? CT::Music : (i < 8 ? CT::Uncertain : CT::Speech);
        w[i].confidence = 0.2;
    }
    detail::enforceMinimumRuns (w);
    EXPECT_DOUBLE_EQ (w[0].confidence, 0.25);
    EXPECT_DOUBLE_EQ (w[3].confidence, 0.2);
    EXPECT_EQ (w[8].content, CT::Speech);
}

// A loud click in a quiet passage is an effect even when every neighbour votes otherwise.
TEST (Classify, ClickSurvivesTheVoteButNotAtTheVeryStart)
{
    auto const background = features (0.3, 0.1, 0.5, 0.05, 0.3);
    for (int clickAt : { 10, 0 })
    {
        std::vector<Window> w;
        for (int i = 0; i < 21; ++i)
            w.push_back (i == clickAt ? window (-25, -6, background) : window (-40, -30, background));
        auto a = analysisOf (w);
        std::atomic<bool> cancel{ false };
        HeuristicContentClassifier().classify (a, cancel);
        auto const& click = a.windows[(size_t) clickAt];
        if (clickAt == 10)
        {
            EXPECT_EQ (click.content, CT::Effects);
            EXPECT_DOUBLE_EQ (click.confidence, 0.65);
            EXPECT_TRUE (click.isProtected);
        }
        else
        {
            EXPECT_NE (click.content, CT::Effects) << "the first window is its own recent level";
        }
    }
}

TEST (Classify, RawRulesOnSteadyMaterial)
{
    struct Case
    {
        char const* name;
        SpectralFeatures f;
        double level;
        double alternate; // level of every other window, to give speech its level movement
        CT expected;
    };
    Case const cases[] = {
        { "speech", features (0.8, 0.3, 0.3), -20, -26, CT::Speech },
        { "tonal music", features (0.8, 0.01, 0.05, 0.6), -20, -20, CT::Music },
        { "wide music", features (0.3, 0.1, 0.3, 0.1, 0.1, 0.2, 0.3), -20, -20, CT::Music },
        { "speech over a wide bed", features (0.8, 0.3, 0.3, 0.1, 0.1, 0.2, 0.3), -20, -26, CT::Mixed },
        { "flat quiet noise", features (0.3, 0.1, 0.8), -40, -40, CT::Quiet },
        { "nothing clear", features (0.5, 0.1, 0.5), -20, -20, CT::Uncertain },
    };
    for (auto const& c : cases)
    {
        std::vector<Window> w;
        for (int i = 0; i < 30; ++i)
            w.push_back (window (i % 2 ? c.alternate : c.level, (i % 2 ? c.alternate : c.level) + 3, c.f));
        auto a = analysisOf (w);
        std::atomic<bool> cancel{ false };
        HeuristicContentClassifier().classify (a, cancel);
        EXPECT_EQ (a.windows[15].content, c.expected) << c.name;
        if (c.expected == CT::Speech)
        {
            EXPECT_DOUBLE_EQ (a.windows[15].confidence, 0.85);
            EXPECT_NEAR (a.speechSeconds, 3.0, 1e-9);
        }
    }
}

TEST (Classify, CancelBeforeAnyLabelIsWritten)
{
    std::vector<Window> w (2500, window (-20, -17, features (0.8, 0.3, 0.3)));
    auto a = analysisOf (w);
    std::atomic<bool> cancel{ true };
    test::expectError ([&] { HeuristicContentClassifier().classify (a, cancel); }, "Cancelled");
    EXPECT_EQ (a.windows[0].content, CT::Uncertain);
    EXPECT_TRUE (a.regions.empty());
}

TEST (Classify, ContentNames)
{
    EXPECT_STREQ (contentName (CT::Speech), "Speech");
    EXPECT_STREQ (contentName (CT::Quiet), "Quiet / ambience");
    EXPECT_STREQ (contentName (CT::Uncertain), "Uncertain");
    EXPECT_STREQ (contentName ((CT) 17), "Uncertain");
    EXPECT_STREQ (contentName ((CT) -1), "Uncertain");
}

// Real speech from espeak-ng is mostly labelled speech; a steady chord is labelled music.
TEST (Classify, GeneratedSpeechAndMusic)
{
    test::TempDir tmp;
    auto const speech = test::makeSpeech (
        tmp.file ("speech.wav"), "Welcome back to the show. Today we talk about the history of radio, "
                                 "and how small stations found their voice in the age of the internet.");
    if (! speech.existsAsFile())
        GTEST_SKIP() << "espeak-ng or sox missing";
    std::atomic<bool> cancel{ false };
    auto const a = Engine().analyze (speech, cancel, {}, true);
    EXPECT_GT (a.speechSeconds, 0.4 * a.duration)
        << "speech seconds " << a.speechSeconds << " of " << a.duration;

    auto const chord =
        test::writeWav (tmp.file ("chord.wav"), 48000, 2, 10 * 48000,
                        [] (int, juce::int64 i)
                        {
                            double const t = (double) i / 48000.0;
                            double v = 0.0;
                            for (double f : { 220.0, 277.18, 329.63, 440.0 })
                                v += 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * f * t);
                            return (float) v;
                        });
    auto const m = Engine().analyze (chord, cancel, {}, true);
    int music = 0;
    for (auto const& w : m.windows)
        music += w.content == CT::Music ? 1 : 0;
    EXPECT_GT (music, (int) m.windows.size() * 8 / 10);
    EXPECT_DOUBLE_EQ (m.speechSeconds, 0.0);
}
