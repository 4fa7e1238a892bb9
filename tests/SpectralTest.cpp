/*
 * Feeds SpectralExtractor synthetic signals whose spectrum can be worked out on paper and checks
 * the features it reports. Samples go in through push, mostly by way of pushFrames, and results
 * come out of takeWindow. A call of takeWindow starts a new window, but half-filled frames and the
 * last spectrum carry over, so exact sample counts and the order of calls matter. Some tests drop
 * a window's result just to clear away a run-in.
 */
#include "Fixtures.h"
#include "measure/SpectralExtractor.h"

using namespace vantorell;

namespace
{
/** Pushes n frames of gen (channel 0 as first, channel 1 as last) into the extractor. */
void pushFrames (SpectralExtractor& x, test::Generator const& gen, juce::int64 from, juce::int64 n,
                 bool stereo = false)
{
    // In the mono case gen is asked twice for the same frame, so it must depend on its arguments
    // alone. Absolute indices let a later call carry the signal on without a jump.
    for (juce::int64 i = from; i < from + n; ++i)
        x.push (gen (0, i), stereo ? gen (1, i) : gen (0, i));
}
} // namespace

// At 48 kHz 2048 samples last 42.7 ms, at 16 kHz 1024 last 64 ms. The extreme rates leave that
// range: 256 samples are 128 ms at 2 kHz, 8192 are 21 ms at 384 kHz.
TEST (SpectralExtractor, FrameSizeFollowsTheSampleRate)
{
    struct Case
    {
        double rate;
        int size;
    };
    for (auto c : { Case{ 16000, 1024 }, Case{ 22050, 1024 }, Case{ 32000, 2048 }, Case{ 44100, 2048 },
                    Case{ 48000, 2048 }, Case{ 96000, 4096 }, Case{ 8000, 512 }, Case{ 2000, 256 },
                    Case{ 384000, 8192 } })
    {
        SpectralExtractor x (c.rate);
        EXPECT_EQ (x.frameSize(), c.size) << c.rate;
        EXPECT_EQ (x.hopSize(), c.size / 2) << c.rate;
    }
}

TEST (SpectralExtractor, NoWindowIsValidBeforeTheFirstFrame)
{
    SpectralExtractor x (48000);
    auto const gen = test::noise (-20);
    // At 48 kHz frames are 2048 samples long with a hop of 1024, so the first two end after 2048
    // and 3072 samples.
    pushFrames (x, gen, 0, 2047);
    EXPECT_FALSE (x.takeWindow().valid);
    pushFrames (x, gen, 2047, 1); // the 2048th sample completes the first frame
    auto const f = x.takeWindow();
    EXPECT_TRUE (f.valid);
    EXPECT_DOUBLE_EQ (f.spectralFlux, 0.0); // nothing to compare the first frame with
    pushFrames (x, gen, 2048, 1023);
    EXPECT_FALSE (x.takeWindow().valid); // one sample short of the next hop
    pushFrames (x, gen, 3071, 1);
    auto const g = x.takeWindow();
    EXPECT_TRUE (g.valid);
    EXPECT_GT (g.spectralFlux, 0.0);
}

TEST (SpectralExtractor, StereoImage)
{
    SpectralExtractor mono (48000);
    pushFrames (mono, test::noise (-20), 0, 4800);
    EXPECT_DOUBLE_EQ (mono.takeWindow().sideEnergyRatio, 0.0);

    SpectralExtractor opposite (48000);
    auto const gen = test::noise (-20);
    for (juce::int64 i = 0; i < 4800; ++i)
        opposite.push (gen (0, i), -gen (0, i));
    EXPECT_GT (opposite.takeWindow().sideEnergyRatio, 0.999);
}

TEST (SpectralExtractor, SilenceDropsEveryFrame)
{
    SpectralExtractor x (44100);
    pushFrames (x, test::silence(), 0, 44100);
    auto const f = x.takeWindow();
    // 44100 samples are enough for 42 frames, so the window is invalid because they were dropped,
    // not for want of input.
    EXPECT_FALSE (f.valid);
    EXPECT_DOUBLE_EQ (f.speechBandRatio, 0.0);
    EXPECT_DOUBLE_EQ (f.spectralFlatness, 0.0);
    EXPECT_DOUBLE_EQ (f.sideEnergyRatio, 0.0);
}

// White noise spreads its power evenly over the analysed band of 80 Hz .. min(0.49 fs, 12 kHz),
// so each band's share is its width over the band's width.
TEST (SpectralExtractor, NoiseBandSharesMatchBandWidths)
{
    struct Case
    {
        double rate;
        double upper;
    };
    for (auto c : { Case{ 48000, 12000 }, Case{ 16000, 7840 } })
    {
        SpectralExtractor x (c.rate);
        pushFrames (x, test::noise (-20, 7), 0, (juce::int64) (c.rate * 4));
        auto const f = x.takeWindow();
        // At 48 kHz the width is 11920 Hz and the expected shares are 0.587 high, 0.010 low and
        // 0.327 speech. At 16 kHz it is 7760 Hz, which gives 0.366, 0.015 and 0.503.
        double const width = c.upper - 80.0;
        EXPECT_NEAR (f.highBandRatio, (c.upper - 5000.0) / width, 0.03) << c.rate;
        EXPECT_NEAR (f.lowBandRatio, 120.0 / width, 0.01) << c.rate;
        EXPECT_NEAR (f.speechBandRatio, 3900.0 / width, 0.03) << c.rate;
        EXPECT_GT (f.spectralFlatness, 0.45) << c.rate;
        EXPECT_LT (f.peakConcentration, 0.05) << c.rate;
    }
}

TEST (SpectralExtractor, ToneIsConcentratedAndSteady)
{
    SpectralExtractor x (48000);
    pushFrames (x, test::sine (1000, -20, 48000), 0, 48000);
    // Drops the window whose first frame had no predecessor; from here on each frame is compared
    // with an earlier one of the same tone.
    x.takeWindow();
    pushFrames (x, test::sine (1000, -20, 48000), 48000, 48000);
    auto const f = x.takeWindow();
    EXPECT_GT (f.speechBandRatio, 0.99);
    EXPECT_GT (f.peakConcentration, 0.95);
    EXPECT_LT (f.spectralFlatness, 0.05);
    EXPECT_LT (f.spectralFlux, 0.01);
    EXPECT_LT (f.highBandRatio, 1e-3);
}

// A silent gap drops its frames without touching the stored spectrum, so the first frame after
// the gap compares with the last frame before it.
TEST (SpectralExtractor, DroppedFramesKeepThePreviousSpectrum)
{
    auto fluxAfterGap = [] (test::Generator const& before)
    {
        SpectralExtractor x (16000);
        // Frames are 1024 samples long here with a hop of 512. The sound ends at 4096, so the
        // frame ending at 4608 is still half sound, and those ending from 5120 on are silent.
        pushFrames (x, before, 0, 4096);
        x.takeWindow();
        pushFrames (x, test::silence(), 0, 2048); // the last frames still hold the tail of the sound
        x.takeWindow();
        pushFrames (x, test::silence(), 0, 4096);
        EXPECT_FALSE (x.takeWindow().valid);
        pushFrames (x, test::sine (1000, -20, 16000), 0, 512); // exactly one new frame
        auto const f = x.takeWindow();
        EXPECT_TRUE (f.valid);
        return f.spectralFlux;
    };
    double const afterTone = fluxAfterGap (test::sine (1000, -20, 16000));
    double const afterNoise = fluxAfterGap (test::noise (-20));
    // Had silence replaced the stored spectrum, both runs would compare the same new frame with
    // the same thing and their flux would be equal.
    EXPECT_LT (afterTone, 0.5 * afterNoise);
}

// The voice features: harmonicity and voicing follow a periodic source in the pitch range and not
// noise; the cepstrum and centroid describe shape, not level; the envelope modulation finds a syllable rate.
TEST (SpectralExtractor, VoiceFeatures)
{
    auto harmonic = [] (double f0, double db)
    {
        double const a = std::pow (10.0, db / 20.0) / 4.0;
        return [=] (int, juce::int64 i)
        {
            double v = 0.0;
            for (int k = 1; k <= 8; ++k)
                v += a / k * std::sin (2.0 * juce::MathConstants<double>::pi * f0 * k * (double) i / 48000.0);
            return (float) v;
        };
    };
    auto modulated = [] (double rateHz)
    {
        auto const noise = test::noise (-20, 3);
        return [=] (int c, juce::int64 i)
        {
            double const t = (double) i / 48000.0;
            return (float) (noise (c, i) *
                            (0.55 + 0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * rateHz * t)));
        };
    };
    struct Case
    {
        char const* name;
        test::Generator gen;
        double harmonicityLow, harmonicityHigh, voicedLow, voicedHigh, modulationLow, modulationHigh;
    };
    // Equal bounds demand an exact value: voiced 1.0 to 1.0 means every frame, 0.0 to 0.0 means
    // none.
    Case const cases[] = {
        { "150 Hz harmonic tone", harmonic (150, -20), 0.8, 1.0, 1.0, 1.0, 0.0, 0.05 },
        { "steady noise", test::noise (-20, 5), 0.0, 0.3, 0.0, 0.0, 0.0, 0.2 },
        { "noise at a syllable rate", modulated (4.0), 0.0, 0.3, 0.0, 0.0, 0.3, 1.0 },
        { "noise at a slow swell", modulated (0.7), 0.0, 0.3, 0.0, 0.0, 0.0, 0.15 },
    };
    for (auto const& c : cases)
    {
        SpectralExtractor x (48000);
        pushFrames (x, c.gen, 0, 3 * 48000);
        x.takeWindow();
        // These 4800 samples complete five frames in 0.1 s, less than half a cycle at 4 Hz. The
        // modulation therefore has to draw on envelope history that outlives takeWindow.
        pushFrames (x, c.gen, 3 * 48000, 4800);
        auto const f = x.takeWindow();
        EXPECT_GE (f.harmonicity, c.harmonicityLow) << c.name;
        EXPECT_LE (f.harmonicity, c.harmonicityHigh) << c.name;
        EXPECT_GE (f.voicedFraction, c.voicedLow) << c.name;
        EXPECT_LE (f.voicedFraction, c.voicedHigh) << c.name;
        EXPECT_GE (f.modulation, c.modulationLow) << c.name;
        EXPECT_LE (f.modulation, c.modulationHigh) << c.name;
    }

    std::array<SpectralFeatures, 2> levels;
    for (int k = 0; k < 2; ++k)
    {
        SpectralExtractor x (48000);
        pushFrames (x, test::noise (k == 0 ? -20 : -45, 9), 0, 48000);
        levels[(size_t) k] = x.takeWindow();
    }
    // The two inputs differ by 25 dB. A level change adds a constant to a log spectrum, which only
    // the zeroth cepstral coefficient picks up, so these twelve must agree.
    for (size_t c = 0; c < 12; ++c)
        EXPECT_NEAR (levels[0].cepstrum[c], levels[1].cepstrum[c], 0.02) << "c" << c + 1;
    EXPECT_NEAR (levels[0].centroidHz, levels[1].centroidHz, 1.0);
}

TEST (SpectralExtractor, CentroidOfATone)
{
    SpectralExtractor x (44100);
    pushFrames (x, test::sine (1000, -20, 44100), 0, 44100);
    // Bins lie 44100 / 2048 = 21.5 Hz apart, so the tolerance is a little over one bin.
    EXPECT_NEAR (x.takeWindow().centroidHz, 1000.0, 25.0);
}
