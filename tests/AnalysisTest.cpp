/*
 * Runs the engine's analysis on short generated WAV files and compares the result with values
 * known from the signal. The tests cover whole-file levels, the series of 0.1 s windows, the
 * waveform overview, content classification, and the errors, cancelling and progress of a run.
 * Most go through one helper that neither cancels nor listens to progress; the tests about those
 * two call the engine directly. Each test writes its files into its own temporary folder.
 */
#include "Fixtures.h"
#include "measure/LoudnessMeter.h"

using namespace vantorell;
using test::TempDir;

namespace
{
// Content classification is off unless asked for, so the level tests do not depend on it.
Analysis analyzeFile (juce::File const& f, bool withContent = false)
{
    std::atomic<bool> cancel{ false };
    return Engine().analyze (f, cancel, {}, withContent);
}
} // namespace

// EBU Tech 3341-style reference signals: a 1 kHz sine at -23 dBFS on both channels is -23 LUFS.
TEST (Analyze, StereoReferenceSineMeasuresMinus23)
{
    TempDir tmp;
    // The level given to the sine is its amplitude, so the peaks read -23 as well. At 48 kHz a
    // period of 1 kHz has 48 samples and one of them falls on the crest, which allows the tight
    // tolerance for the sample peak.
    auto const f = test::writeWav (tmp.file ("ref.wav"), 48000, 2, 20 * 48000, test::sine (1000, -23, 48000));
    auto const a = analyzeFile (f);
    EXPECT_NEAR (a.integratedLufs, -23.0, 0.1);
    EXPECT_NEAR (a.truePeakDb, -23.0, 0.2);
    EXPECT_NEAR (a.samplePeakDb, -23.0, 0.01);
    EXPECT_NEAR (a.loudnessRange, 0.0, 0.1);
    EXPECT_DOUBLE_EQ (a.duration, 20.0);
    EXPECT_EQ (a.channels, 2);
    EXPECT_DOUBLE_EQ (a.sampleRate, 48000.0);
}

// The meter weights a single channel as one loudspeaker, so mono reads 3 dB lower than the same sine in
// stereo.
TEST (Analyze, MonoSineAt44100)
{
    TempDir tmp;
    auto const f =
        test::writeWav (tmp.file ("mono.wav"), 44100, 1, 10 * 44100, test::sine (1000, -20, 44100));
    auto const a = analyzeFile (f);
    EXPECT_EQ (a.channels, 1);
    EXPECT_NEAR (a.integratedLufs, -23.0, 0.1);
}

// A 12 kHz sine at 48 kHz sampled 45 degrees off its crests: samples reach 0.707 of the
// amplitude while the waveform between them reaches the full amplitude.
TEST (Analyze, TruePeakSeesInterSamplePeaks)
{
    TempDir tmp;
    // There are four samples per period, each at 0.707 of the amplitude, which is 3.01 dB lower.
    // An amplitude of -6.02 dB therefore gives a sample peak of -9.03 dB.
    auto const f = test::writeWav (tmp.file ("isp.wav"), 48000, 2, 5 * 48000,
                                   test::sine (12000, -6.0206, 48000, juce::MathConstants<double>::pi / 4));
    auto const a = analyzeFile (f);
    EXPECT_NEAR (a.samplePeakDb, -9.03, 0.02);
    EXPECT_NEAR (a.truePeakDb, -6.02, 0.3);
    EXPECT_GT (a.truePeakDb, a.samplePeakDb + 2.5);
}

TEST (Analyze, WindowGridAndLastPartialWindow)
{
    TempDir tmp;
    // At 4800 frames per window, 50400 frames make ten full windows and one of 2400 frames, which
    // starts at 1.0 s.
    auto const f = test::writeWav (tmp.file ("w.wav"), 48000, 2, 50400, test::sine (1000, -20, 48000));
    auto const a = analyzeFile (f);
    ASSERT_EQ (a.windows.size(), 11u);
    EXPECT_DOUBLE_EQ (a.windows[10].start, 1.0);
    EXPECT_DOUBLE_EQ (a.windows[3].start, 0.3);
    // A sine of amplitude A has RMS A / sqrt 2; the partial window must be averaged over its own length.
    EXPECT_NEAR (a.windows[10].rmsDb, -20.0 - 3.0103, 0.05);
    // The window's peak is a linear amplitude, unlike its RMS: -20 dB is 0.1.
    EXPECT_NEAR (a.windows[10].peak, std::pow (10.0, -1.0), 1e-3);
    // Blocks end on window boundaries, so the momentary value belongs to the window's end:
    // after 400 ms of a steady tone the momentary loudness has reached its final value.
    EXPECT_NEAR (a.windows[3].momentaryLufs, -20.0, 0.1);
    // This window ends after 200 ms, so half of the 400 ms span is still empty and the value is
    // about 3 dB below the final one.
    EXPECT_LT (a.windows[1].momentaryLufs, -22.0);
    // Comparing a value with itself fails only for NaN. The first window has just 0.1 s of the 3 s
    // that short-term loudness covers.
    EXPECT_DOUBLE_EQ (a.windows[0].shortTermLufs, a.windows[0].shortTermLufs); // never NaN
}

// The windows' momentary (0.4 s) and short-term (3 s) loudness against a meter asked directly at
// every window's end, on a tone whose level steps up and down and stops for a while.
TEST (Analyze, WindowLoudnessEqualsTheMetersOwnMomentaryAndShortTerm)
{
    struct Case
    {
        double rate;
        int channels;
    };
    for (auto [rate, channels] : { Case{ 48000, 2 }, Case{ 44100, 1 }, Case{ 22050, 2 } })
    {
        TempDir tmp;
        auto const length = (juce::int64) (9.0 * rate);
        // The rate is captured under its own name because a structured binding cannot be captured
        // directly in C++17.
        auto const tone = [rate = rate] (int c, juce::int64 i)
        {
            double const t = (double) i / rate;
            // The steps make old audio leave the 0.4 s and 3 s spans at different moments. The
            // pause at -200 dB lasts 1 s, longer than the momentary span and shorter than the
            // short-term one. After it the second channel is 3 dB louder, so mixed-up channels
            // would change the result.
            double const db = t < 2.0 ? -30.0 : t < 4.5 ? -12.0 : t < 5.5 ? -200.0 : -24.0 + 3.0 * c;
            return (float) (std::pow (10.0, db / 20.0) *
                            std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t));
        };
        auto const f = test::writeWav (tmp.file ("steps.wav"), rate, channels, length, tone);
        auto const a = analyzeFile (f);

        // The comparison meter is opened for momentary and short-term loudness, the two values
        // asked for below.
        detail::LoudnessMeter meter ((unsigned) channels, (unsigned long) rate,
                                     EBUR128_MODE_M | EBUR128_MODE_S);
        auto const windowLength = (juce::int64) (0.1 * rate);
        std::vector<float> frames;
        auto const label = juce::String (rate) + " Hz, " + juce::String (channels) + " channels";
        for (size_t w = 0; w + 1 < a.windows.size(); ++w) // every full window
        {
            frames.clear();
            // The samples are computed again from the formula and interleaved by frame, as the
            // meter takes them. The meter remembers what it has heard, so the windows must be
            // added in order and without gaps.
            for (juce::int64 i = (juce::int64) w * windowLength; i < (juce::int64) (w + 1) * windowLength;
                 ++i)
                for (int c = 0; c < channels; ++c)
                    frames.push_back (tone (c, i));
            meter.add (frames.data(), (size_t) windowLength);
            // At 44.1 and 22.05 kHz the meter's 0.4 s holds two samples more than four windows.
            double const tolerance = rate == 48000 ? 1e-6 : 0.01;
            ASSERT_NEAR (a.windows[w].momentaryLufs, meter.momentary(), tolerance)
                << label << ", window " << w;
            ASSERT_NEAR (a.windows[w].shortTermLufs, meter.shortTerm(), tolerance)
                << label << ", window " << w;
        }
    }
}

TEST (Analyze, OverviewBlockCounts)
{
    struct Case
    {
        juce::int64 frames;
        size_t values;
    };
    TempDir tmp;
    // The block length is the smallest whole number that keeps the count at 4096 or below, and a
    // last partial block counts too. 4097 frames need blocks of 2 and give 2049 values; 24581
    // frames need blocks of 7 and give 3512.
    for (auto c : { Case{ 4096, 4096 }, Case{ 4097, 2049 }, Case{ 100, 100 }, Case{ 8192 * 3 + 5, 3512 } })
    {
        auto const f = test::writeWav (tmp.file (juce::String (c.frames) + ".wav"), 48000, 1, c.frames,
                                       test::noise (-10));
        EXPECT_EQ (analyzeFile (f).overview.size(), c.values) << c.frames << " frames";
    }
}

TEST (Analyze, OverviewHoldsBlockPeaks)
{
    TempDir tmp;
    // 4097 frames: blocks of 2; a single loud sample at frame 4001 lands in block 2000.
    auto const f =
        test::writeWav (tmp.file ("spike.wav"), 48000, 2, 4097,
                        [] (int c, juce::int64 i) { return (i == 4001 && c == 1) ? -0.75f : 0.01f; });
    auto const a = analyzeFile (f);
    // The peak is taken over both channels and without its sign, so -0.75 in the second channel
    // reads as 0.75.
    EXPECT_FLOAT_EQ (a.overview[2000], 0.75f);
    EXPECT_FLOAT_EQ (a.overview[1999], 0.01f);
    // The last block holds the single frame 4096 and still gets its proper value.
    EXPECT_FLOAT_EQ (a.overview.back(), 0.01f);
}

TEST (Analyze, DigitalSilenceMeasuresAsUnmeasurable)
{
    TempDir tmp;
    auto const f = test::writeWav (tmp.file ("silence.wav"), 48000, 2, 3 * 48000, test::silence());
    auto const a = analyzeFile (f, true);
    // Levels of silence end at -100, so no minus infinity reaches later calculations.
    EXPECT_DOUBLE_EQ (a.integratedLufs, -100.0);
    EXPECT_DOUBLE_EQ (a.truePeakDb, -100.0);
    EXPECT_DOUBLE_EQ (a.samplePeakDb, -100.0);
    EXPECT_DOUBLE_EQ (a.loudnessRange, 0.0);
    for (auto const& w : a.windows)
    {
        EXPECT_DOUBLE_EQ (w.rmsDb, -100.0);
        EXPECT_DOUBLE_EQ (w.momentaryLufs, -100.0);
        EXPECT_EQ (w.content, ContentType::Quiet);
        EXPECT_DOUBLE_EQ (w.confidence, 1.0) << "nothing at all is certainly quiet";
    }
    EXPECT_DOUBLE_EQ (a.speechSeconds, 0.0);
}

TEST (Analyze, WithoutContentLeavesWindowsUnclassified)
{
    TempDir tmp;
    auto const f = test::writeWav (tmp.file ("n.wav"), 48000, 2, 2 * 48000, test::noise (-20));
    auto const a = analyzeFile (f, false);
    EXPECT_TRUE (a.regions.empty());
    EXPECT_DOUBLE_EQ (a.speechSeconds, 0.0);
    for (auto const& w : a.windows)
    {
        // Without classification each window keeps neutral values: uncertain content, factors of 1
        // and features marked as not valid.
        EXPECT_EQ (w.content, ContentType::Uncertain);
        EXPECT_DOUBLE_EQ (w.allowance, 1.0);
        EXPECT_DOUBLE_EQ (w.protectionRamp, 1.0);
        EXPECT_FALSE (w.features.valid);
        EXPECT_DOUBLE_EQ (w.features.spectralFlatness, 1.0);
    }
}

TEST (Analyze, WithContentFillsFeaturesAndRegions)
{
    TempDir tmp;
    auto const f = test::writeWav (tmp.file ("n.wav"), 48000, 2, 3 * 48000, test::noise (-20));
    auto const a = analyzeFile (f, true);
    // Spectral frames of about 46 ms complete inside every 100 ms window.
    for (auto const& w : a.windows)
        EXPECT_TRUE (w.features.valid) << w.start;
    ASSERT_FALSE (a.regions.empty());
    // The regions must reach from the start of the file to its exact end, with no unclassified
    // edge.
    EXPECT_DOUBLE_EQ (a.regions.front().start, 0.0);
    EXPECT_DOUBLE_EQ (a.regions.back().end, a.duration);
}

TEST (Analyze, NonFiniteSampleIsRefused)
{
    TempDir tmp;
    auto const f =
        test::writeWav (tmp.file ("nan.wav"), 48000, 2, 48000,
                        [] (int c, juce::int64 i)
                        { return (c == 1 && i == 30000) ? std::numeric_limits<float>::quiet_NaN() : 0.1f; });
    // Frame 30000 lies at 0.625 s, which the message gives as 0.6 s. The NaN is only in the second
    // channel, so checking the first alone would miss it.
    test::expectError ([&] { analyzeFile (f); },
                       "nan.wav holds non-finite samples (NaN or infinity) at 0.6 s; only finite sample values "
                       "can be processed");
}

TEST (Analyze, CancelStopsAtTheNextBlock)
{
    TempDir tmp;
    auto const f = test::writeWav (tmp.file ("long.wav"), 48000, 2, 10 * 48000, test::noise (-20));
    std::atomic<bool> cancel{ false };
    int calls = 0;
    double lastFraction = 0.0;
    test::expectError (
        [&]
        {
            Engine().analyze (
                f, cancel,
                [&] (double fraction, juce::String const& text)
                {
                    EXPECT_EQ (text, "Analyzing");
                    lastFraction = fraction;
                    // The flag is set from inside the fifth progress call. Exactly five calls in
                    // total show that no further block was reported after it.
                    if (++calls == 5)
                        cancel = true;
                },
                true);
        },
        "Cancelled");
    EXPECT_EQ (calls, 5);
    // The run must end within the first tenth of the file, so cancelling a long analysis does not
    // wait for the rest.
    EXPECT_LT (lastFraction, 0.1);
}

TEST (Analyze, ProgressEndsAtOne)
{
    TempDir tmp;
    // The 17 extra frames leave a short remainder at the end, and the progress must still arrive
    // at exactly 1.
    auto const f = test::writeWav (tmp.file ("p.wav"), 48000, 1, 48000 + 17, test::noise (-20));
    std::atomic<bool> cancel{ false };
    double last = 0.0, previous = -1.0;
    bool monotonic = true;
    Engine().analyze (
        f, cancel,
        [&] (double fraction, juce::String const&)
        {
            // Each fraction must be larger than the one before, so a repeated value fails too.
            // Starting from -1 allows the first report to be 0.
            monotonic = monotonic && fraction > previous;
            previous = last = fraction;
        },
        false);
    EXPECT_TRUE (monotonic);
    EXPECT_DOUBLE_EQ (last, 1.0);
}

TEST (Analyze, ReaderErrorsPassThrough)
{
    TempDir tmp;
    std::atomic<bool> cancel{ false };
    test::expectError ([&] { Engine().analyze (tmp.file ("missing.wav"), cancel, {}, false); },
                       test::cannotOpen (tmp.file ("missing.wav")));
    auto const text = tmp.file ("notes.wav");
    // The file is named .wav but holds plain text, so it is the content that must be refused.
    text.replaceWithText ("this is not audio");
    test::expectError ([&] { Engine().analyze (text, cancel, {}, false); },
                       test::notAudio (text, " is not an audio file this program reads"));
}
