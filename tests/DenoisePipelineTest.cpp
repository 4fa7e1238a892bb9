#include "Fixtures.h"
#include "vantorell/Catalog.h"

using namespace vantorell;
using test::TempDir;

namespace
{
constexpr double rate = 48000.0;

/** Two voices with 2.5-second pauses over white noise at -58 dBFS and a 50.1 Hz hum of four
    harmonics (-50 dBFS fundamental), 48 kHz stereo, 24 bits; invalid when espeak-ng is missing. */
juce::File noisySpeech (TempDir const& tmp)
{
    auto const a =
        test::makeSpeech (tmp.file ("a.wav"), "Welcome back to the show. Today we talk about the "
                                              "history of radio and how small stations found their voice.");
    auto const b = test::makeSpeech (tmp.file ("b.wav"),
                                     "Thanks for having me. It is a pleasure to be here and to talk about "
                                     "something I love so much.",
                                     48000, 2, "en+f3");
    if (! a.existsAsFile() || ! b.existsAsFile())
        return {};
    auto const voiceA = test::readAll (a), voiceB = test::readAll (b);
    std::vector<float> mono;
    auto pause = [&] { mono.insert (mono.end(), (size_t) (2.5 * rate), 0.0f); };
    pause();
    mono.insert (mono.end(), voiceA[0].begin(), voiceA[0].end());
    pause();
    for (auto x : voiceB[0])
        mono.push_back (0.5f * x);
    pause();
    auto const hiss = test::noise (-58.0, 11);
    return test::writeWav (
        tmp.file ("noisy.wav"), rate, 2, (juce::int64) mono.size(),
        [&] (int c, juce::int64 i)
        {
            double hum = 0.0;
            for (int k = 1; k <= 4; ++k)
                hum += std::pow (10.0, (-50.0 - 4.0 * (k - 1)) / 20.0) * std::sqrt (2.0) *
                       std::sin (2.0 * juce::MathConstants<double>::pi * 50.1 * k * (double) i / rate);
            return mono[(size_t) i] + hiss (c, i) + (float) hum;
        },
        24);
}

Result master (juce::File const& in, juce::File const& out, Settings const& s)
{
    std::atomic<bool> cancel{ false };
    return Engine().process (in, out, s, cancel, {});
}

using test::cli;

using test::q;
} // namespace

TEST (DenoisePipeline, OffByDefaultAndThenTheOutputIsUnchanged)
{
    Settings const defaults;
    EXPECT_EQ (defaults.noiseReduction, NoiseReduction::Off);
    EXPECT_EQ (defaults.humRemoval, HumRemoval::Off);
    EXPECT_EQ (defaults.highPassHz, 0.0);

    TempDir tmp;
    auto const in = noisySpeech (tmp);
    if (in == juce::File())
        GTEST_SKIP() << "espeak-ng is not installed";
    auto const plain = master (in, tmp.file ("plain.wav"), defaults);
    Settings off = defaults;
    off.noiseReduction = NoiseReduction::Off;
    off.humRemoval = HumRemoval::Off;
    off.highPassHz = 0.0;
    auto const again = master (in, tmp.file ("off.wav"), off);
    EXPECT_FALSE (plain.noise.applied);
    EXPECT_FALSE (again.noise.applied);
    EXPECT_TRUE (test::bytes (tmp.file ("plain.wav")) == test::bytes (tmp.file ("off.wav")));
}

TEST (DenoisePipeline, CleansBeforeLevelingAndReportsTheFloors)
{
    TempDir tmp;
    auto const in = noisySpeech (tmp);
    if (in == juce::File())
        GTEST_SKIP() << "espeak-ng is not installed";
    Settings s;
    s.noiseReduction = NoiseReduction::Medium;
    s.humRemoval = HumRemoval::Auto;
    s.highPassHz = highPassDefaultHz;
    auto const r = master (in, tmp.file ("clean.wav"), s);
    ASSERT_TRUE (r.noise.applied);
    EXPECT_EQ (r.noise.humHz, 50.0);
    EXPECT_NEAR (r.noise.humFundamentalHz, 50.1, 0.05);
    EXPECT_GE (r.noise.humHarmonics, 3);
    EXPECT_GT (r.noise.pauseSeconds, 3.0);
    // Hum and hiss together lose more than the broadband figure alone, and room tone stays.
    EXPECT_LT (r.noise.floorAfterDb, r.noise.floorBeforeDb - 12.0);
    EXPECT_GT (r.noise.floorAfterDb, -100.0);
    EXPECT_NEAR (r.processed.integratedLufs, s.targetLUFS, 1.0);

    // The leveler saw the cleaned pauses: they are lower in the analysis it worked from.
    auto const plain = master (in, tmp.file ("plain.wav"), Settings{});
    auto quietest = [] (Analysis const& a)
    {
        double low = 0.0;
        for (auto const& w : a.windows)
            low = std::min (low, w.rmsDb);
        return low;
    };
    EXPECT_LT (quietest (r.original), quietest (plain.original) - 10.0);
}

TEST (DenoiseCli, OptionsReachTheEngineAndComeBackInTheJson)
{
    TempDir tmp;
    auto const in = noisySpeech (tmp);
    if (in == juce::File())
        GTEST_SKIP() << "espeak-ng is not installed";
    struct Case
    {
        char const* args;
        char const* denoise;
        char const* dehum;
        double highPassHz;
        bool applied;
    };
    int run = 0;
    for (auto const& c : { Case{ "", "off", "off", 0.0, false },
                           Case{ "--denoise strong --dehum 50 --highpass 80", "strong", "50", 80.0, true },
                           Case{ "--denoise Light --dehum auto --highpass off", "light", "auto", 0.0, true },
                           Case{ "--dehum 60 --highpass 120.5", "off", "60", 120.5, true } })
    {
        auto const out = tmp.file ("out" + juce::String (run++) + ".wav");
        auto const r = cli ("master " + q (in) + " -o " + q (out) + " " + c.args + " --json");
        ASSERT_EQ (r.exitCode, 0) << c.args << ": " << r.err;
        auto const noise = juce::JSON::parse (r.out)["results"][0]["noise"];
        ASSERT_TRUE (noise.isObject()) << r.out;
        EXPECT_EQ (noise["denoise"].toString(), c.denoise) << c.args;
        EXPECT_EQ (noise["dehum"].toString(), c.dehum) << c.args;
        EXPECT_EQ ((double) noise["highPassHz"], c.highPassHz) << c.args;
        EXPECT_EQ ((bool) noise["applied"], c.applied) << c.args;
        if (c.applied)
        {
            EXPECT_LT ((double) noise["floorAfterDb"], (double) noise["floorBeforeDb"]) << c.args;
        }
    }
}

TEST (DenoiseCli, BadValuesAreRefusedBeforeAnyWork)
{
    TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 1, 4800, test::noise (-30));
    auto const out = tmp.file ("out.wav");
    for (auto [args, mentions] :
         { std::pair{ "--denoise loud",
                      "--denoise must be one of: off, light, medium, strong (got \"loud\")" },
           std::pair{ "--dehum 55", "--dehum must be one of: off, auto, 50, 60 (got \"55\")" },
           std::pair{ "--highpass 10", "--highpass must be off or a corner from 20 to 300 Hz (got \"10\")" },
           std::pair{ "--highpass 0", "--highpass must be off or a corner from 20 to 300 Hz (got \"0\")" },
           std::pair{ "--highpass 80Hz", "--highpass must be off or a corner from 20 to 300 Hz" },
           std::pair{ "--denoise", "--denoise needs a value" } })
    {
        auto const r = cli ("master " + q (in) + " -o " + q (out) + " " + args);
        EXPECT_EQ (r.exitCode, 2) << args;
        EXPECT_TRUE (r.err.contains (mentions)) << args << ": " << r.err;
        EXPECT_FALSE (out.exists()) << args;
    }
}
