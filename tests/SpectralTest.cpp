#include "Fixtures.h"
#include "measure/ContentClassifier.h"

using namespace vantorell;

namespace
{
/** Pushes n frames of gen (channel 0 as first, channel 1 as last) into the extractor. */
void pushFrames (SpectralExtractor& x, test::Generator const& gen, juce::int64 from, juce::int64 n,
                 bool stereo = false)
{
    for (juce::int64 i = from; i < from + n; ++i)
        x.push (gen (0, i), stereo ? gen (1, i) : gen (0, i));
}
} // namespace

TEST (SpectralExtractor, FrameSizeFollowsTheSampleRate)
{
    struct Case
    {
        double rate;
        int size;
    };
    for (auto c : { Case{ 16000, 2048 }, Case{ 22050, 2048 }, Case{ 32000, 4096 }, Case{ 44100, 4096 },
                    Case{ 48000, 8192 }, Case{ 96000, 16384 }, Case{ 8000, 1024 }, Case{ 2000, 512 },
                    Case{ 384000, 32768 } })
    {
        SpectralExtractor x (c.rate);
        EXPECT_EQ (x.frameSize(), c.size) << c.rate;
        EXPECT_EQ (x.hopSize(), c.size / 4) << c.rate;
    }
}

TEST (SpectralExtractor, NoWindowIsValidBeforeTheFirstFrame)
{
    SpectralExtractor x (48000);
    auto const gen = test::noise (-20);
    pushFrames (x, gen, 0, 8191);
    EXPECT_FALSE (x.takeWindow().valid);
    pushFrames (x, gen, 8191, 1); // the 8192nd sample completes the first frame
    auto const f = x.takeWindow();
    EXPECT_TRUE (f.valid);
    EXPECT_DOUBLE_EQ (f.spectralFlux, 0.0); // nothing to compare the first frame with
    pushFrames (x, gen, 8192, 2047);
    EXPECT_FALSE (x.takeWindow().valid); // one sample short of the next hop
    pushFrames (x, gen, 10239, 1);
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
    EXPECT_LT (afterTone, 0.5 * afterNoise);
}
