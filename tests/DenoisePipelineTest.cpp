#include "Fixtures.h"
#include "vantorell/Catalog.h"
#include "vantorell/MixPreview.h"

using namespace vantorell;
using test::TempDir;

namespace
{
constexpr double rate = 48000.0;

/** A room: white noise at noiseDb (dBFS) and a hum at humHz with four harmonics (-50 dBFS
    fundamental, each next one 4 dB lower), 48 kHz stereo, 24 bits, under mono audio. */
juce::File inRoom (juce::File const& file, std::vector<float> const& mono, double humHz, double noiseDb,
                   juce::uint32 seed)
{
    auto const hiss = test::noise (noiseDb, seed);
    return test::writeWav (
        file, rate, 2, (juce::int64) mono.size(),
        [&] (int c, juce::int64 i)
        {
            double hum = 0.0;
            for (int k = 1; k <= 4; ++k)
                hum += std::pow (10.0, (-50.0 - 4.0 * (k - 1)) / 20.0) * std::sqrt (2.0) *
                       std::sin (2.0 * juce::MathConstants<double>::pi * humHz * k * (double) i / rate);
            return mono[(size_t) i] + hiss (c, i) + (float) hum;
        },
        24);
}

/** Speech (first channel) between pauses of the given seconds, scaled by gain. */
void addSpeech (std::vector<float>& mono, juce::File const& speech, float gain, double pauseSeconds)
{
    mono.insert (mono.end(), (size_t) (pauseSeconds * rate), 0.0f);
    auto const voice = test::readAll (speech);
    for (auto x : voice[0])
        mono.push_back (gain * x);
    mono.insert (mono.end(), (size_t) (pauseSeconds * rate), 0.0f);
}

juce::File firstVoice (TempDir const& tmp)
{
    return test::makeSpeech (tmp.file ("a.wav"),
                             "Welcome back to the show. Today we talk about the "
                             "history of radio and how small stations found their voice.");
}

juce::File secondVoice (TempDir const& tmp)
{
    return test::makeSpeech (tmp.file ("b.wav"),
                             "Thanks for having me. It is a pleasure to be here and to talk about "
                             "something I love so much.",
                             48000, 2, "en+f3");
}

/** Two voices with 2.5-second pauses over white noise at -58 dBFS and a 50.1 Hz hum of four
    harmonics (-50 dBFS fundamental), 48 kHz stereo, 24 bits; invalid when espeak-ng is missing. */
juce::File noisySpeech (TempDir const& tmp)
{
    auto const a = firstVoice (tmp), b = secondVoice (tmp);
    if (! a.existsAsFile() || ! b.existsAsFile())
        return {};
    std::vector<float> mono;
    addSpeech (mono, a, 1.0f, 2.5);
    addSpeech (mono, b, 0.5f, 0.0);
    mono.insert (mono.end(), (size_t) (2.5 * rate), 0.0f);
    return inRoom (tmp.file ("noisy.wav"), mono, 50.1, -58.0, 11);
}

/** Power of the first channel of audio at hz over [from, to) seconds, dB (correlation with a sine
    and a cosine under a Hann window). */
double toneDb (std::vector<std::vector<float>> const& audio, double hz, double from, double to)
{
    double s = 0.0, c = 0.0;
    auto const& x = audio[0];
    auto const first = (size_t) (from * rate), n = (size_t) ((to - from) * rate);
    for (size_t i = first; i < first + n && i < x.size(); ++i)
    {
        double const phase = 2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate;
        double const w =
            0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) (i - first) / (double) n);
        s += w * x[i] * std::sin (phase);
        c += w * x[i] * std::cos (phase);
    }
    return 10.0 * std::log10 ((s * s + c * c) / ((double) n * (double) n) + 1e-30);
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

TEST (DenoisePipeline, EachTrackOfASessionIsCleanedOfItsOwnRoom)
{
    // Two microphones in two rooms: one hums at 50 Hz, the other at 60 Hz. Cleaning the mix would
    // find one mains frequency at most; each track cleaned on its own loses its own hum.
    TempDir tmp;
    auto const a = firstVoice (tmp), b = secondVoice (tmp);
    if (! a.existsAsFile() || ! b.existsAsFile())
        GTEST_SKIP() << "espeak-ng is not installed";
    std::vector<float> first, second;
    addSpeech (first, a, 1.0f, 2.5);
    addSpeech (second, b, 0.7f, 2.5);
    std::atomic<bool> cancel{ false };
    auto fifty = inspectTrack (inRoom (tmp.file ("room50.wav"), first, 50.1, -58.0, 3), cancel, {});
    auto sixty = inspectTrack (inRoom (tmp.file ("room60.wav"), second, 59.9, -64.0, 4), cancel, {});
    sixty.offset = 1.0;

    Settings s;
    s.noiseReduction = NoiseReduction::Medium;
    s.humRemoval = HumRemoval::Auto;
    auto const mix = previewTracks ({ fifty, sixty }, s, cancel, {});
    ASSERT_TRUE (mix.result.noise.applied);
    EXPECT_GT (mix.result.noise.pauseSeconds, 6.0); // the pauses of both tracks

    auto const before = test::readAll (mix.originalMix->file), after = test::readAll (mix.result.previewFile);
    // Measured where both rooms are in a pause (1.5-2.3 s); leveling moves the whole mix, so the
    // hum is compared with the mix's overall level.
    auto overall = [] (std::vector<std::vector<float>> const& x)
    {
        double sum = 0.0;
        for (float v : x[0])
            sum += (double) v * v;
        return 10.0 * std::log10 (sum / (double) x[0].size());
    };
    for (double hz : { 50.1, 100.2, 150.3, 59.9, 119.8, 179.7 })
        EXPECT_LT (toneDb (after, hz, 1.5, 2.3) - overall (after),
                   toneDb (before, hz, 1.5, 2.3) - overall (before) - 25.0)
            << hz;
}
