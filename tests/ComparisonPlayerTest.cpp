#include "vantorell/ComparisonPlayer.h"
#include "Fixtures.h"

#include <chrono>
#include <thread>

using namespace vantorell;
using test::TempDir;

namespace
{
using Channels = std::vector<std::vector<float>>;

constexpr float junk = 9.0f;

/** A constant per channel: left (channel 0) and right (every other channel). */
test::Generator dc (float left, float right)
{
    return [=] (int channel, juce::int64) { return channel == 0 ? left : right; };
}

/** A value that names its frame: (frame + 1) / frames, so any jump in the output shows. */
test::Generator frameRamp (juce::int64 frames)
{
    return [=] (int, juce::int64 i) { return (float) ((double) (i + 1) / (double) frames); };
}

float rampValue (juce::int64 frame, juce::int64 frames)
{
    return (float) ((double) (frame + 1) / (double) frames);
}

/** Pulls frames from the player in callbacks of callbackSize, as a device would, into an output of
    outChannels channels. The callback writes into the middle of a larger buffer: the guard samples
    around the region it was given must stay untouched. */
Channels render (ComparisonPlayer& player, int frames, int callbackSize, int outChannels = 2)
{
    constexpr int guard = 4;
    Channels out ((size_t) outChannels);
    juce::AudioBuffer<float> buffer (outChannels, callbackSize + 2 * guard);
    for (int done = 0; done < frames;)
    {
        int const n = std::min (callbackSize, frames - done);
        for (int c = 0; c < outChannels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), junk, buffer.getNumSamples());
        player.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, guard, n));
        for (int c = 0; c < outChannels; ++c)
        {
            EXPECT_EQ (buffer.getSample (c, guard - 1), junk);
            EXPECT_EQ (buffer.getSample (c, guard + n), junk);
            auto const* data = buffer.getReadPointer (c, guard);
            out[(size_t) c].insert (out[(size_t) c].end(), data, data + n);
        }
        done += n;
    }
    return out;
}

/** The left output channel of render(). */
std::vector<float> renderLeft (ComparisonPlayer& player, int frames, int callbackSize)
{
    return render (player, frames, callbackSize)[0];
}

/** Frequency in Hz of a sine segment, from its zero crossings. */
double frequencyOf (std::vector<float> const& x, size_t from, size_t to, double sampleRate)
{
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f))
            ++crossings;
    return crossings * sampleRate / (2.0 * (double) (to - from));
}

double rmsOf (std::vector<float> const& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

Analysis measurement (double lufs, double truePeak)
{
    Analysis a;
    a.integratedLufs = lufs;
    a.truePeakDb = truePeak;
    return a;
}

double fromDb (double db)
{
    return std::pow (10.0, db / 20.0);
}

/** Noise whose level changes every 20 ms at random between loud and 20 dB quieter (3 ms raised-cosine
    edges): any 100 ms of its envelope tells where in the signal it lies, and a time-stretched copy
    keeps the envelope on the stretched timeline. */
test::Generator bursts (juce::uint32 seed)
{
    auto const carrier = test::noise (-6.0, seed);
    auto const coin = test::noise (0.0, seed + 1000);
    return [=] (int c, juce::int64 i)
    {
        constexpr juce::int64 block = 960; // 20 ms at 48 kHz
        constexpr double edge = 144.0;     // 3 ms
        auto const b = i >= 0 ? i / block : (i - block + 1) / block;
        auto level = [&] (juce::int64 k) { return coin (0, k) > 0.0f ? 1.0 : 0.1; };
        double const x = std::min ((double) (i - b * block) / edge, 1.0);
        double const w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * x);
        return (float) ((level (b - 1) * (1.0 - w) + level (b) * w) * carrier (c, i));
    };
}

/** Channel 0 of a generator over frames [0, frames). */
std::vector<float> samplesOf (test::Generator const& g, juce::int64 frames)
{
    std::vector<float> x ((size_t) frames);
    for (juce::int64 i = 0; i < frames; ++i)
        x[(size_t) i] = g (0, i);
    return x;
}

/** How well a stretch of played output lines up with its source. */
struct Fit
{
    double lagSeconds;  // where the output lies against the expected source time (+ = late)
    double correlation; // of the two envelopes at that lag, -1 to 1
};

/** Cross-correlates the 1 ms energy envelope of out[from, from + count) with that of the source
    (one lap of a loop, frame v standing for v mod its length) on the timeline where output frame
    from + j plays source frame anchor + j x speed, over lags of up to 30 ms either way. */
Fit alignment (std::vector<float> const& out, size_t from, size_t count, std::vector<float> const& source,
               double anchor, double speed)
{
    constexpr int hop = 48;      // 1 ms at 48 kHz
    constexpr int maxLag = 1440; // 30 ms
    constexpr int lagStep = 6;   // 0.125 ms
    auto const laps = (juce::int64) source.size();
    std::vector<double> sums (3 * source.size() + 1, 0.0); // energy prefix over three laps
    for (size_t i = 0; i < 3 * source.size(); ++i)
        sums[i + 1] = sums[i] + (double) source[i % source.size()] * source[i % source.size()];
    auto sourceEnergy = [&] (double a, double b)
    {
        auto const start = (juce::int64) std::floor (a);
        auto const shift = ((start % laps) + laps) % laps - start + laps; // into the middle lap
        return sums[(size_t) (start + shift + (juce::int64) std::floor (b - a))] -
               sums[(size_t) (start + shift)];
    };

    size_t const windows = count / hop;
    std::vector<double> eo (windows), es (windows);
    for (size_t k = 0; k < windows; ++k)
    {
        double e = 0.0;
        for (size_t i = 0; i < (size_t) hop; ++i)
            e += (double) out[from + k * hop + i] * out[from + k * hop + i];
        eo[k] = std::sqrt (e);
    }
    auto pearson = [&]
    {
        double ma = 0.0, mb = 0.0;
        for (size_t k = 0; k < windows; ++k)
            ma += eo[k], mb += es[k];
        ma /= (double) windows;
        mb /= (double) windows;
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t k = 0; k < windows; ++k)
        {
            ab += (eo[k] - ma) * (es[k] - mb);
            aa += (eo[k] - ma) * (eo[k] - ma);
            bb += (es[k] - mb) * (es[k] - mb);
        }
        return ab / std::sqrt (aa * bb + 1e-30);
    };
    Fit best{ 0.0, -2.0 };
    for (int lag = -maxLag; lag <= maxLag; lag += lagStep)
    {
        for (size_t k = 0; k < windows; ++k)
        {
            double const a = anchor + (double) (k * hop) * speed - lag;
            es[k] = std::sqrt (sourceEnergy (a, a + hop * speed));
        }
        double const r = pearson();
        if (r > best.correlation)
            best = { lag / 48000.0, r };
    }
    return best;
}

/** A player without read-ahead with a loaded pair of DC files (original 0.25, processed 0.75),
    prepared for the device and playing. */
struct DcPair
{
    explicit DcPair (double rate = 48000, juce::int64 frames = 48000, int block = 512)
        : player (false)
    {
        test::writeWav (original, rate, 2, frames, dc (0.25f, 0.25f));
        test::writeWav (processed, rate, 2, frames, dc (0.75f, 0.75f));
        player.load (original, processed, nullptr, {});
        player.prepareToPlay (block, rate);
        player.play();
    }

    TempDir tmp;
    juce::File original = tmp.file ("original.wav");
    juce::File processed = tmp.file ("processed.wav");
    ComparisonPlayer player;
};
} // namespace

TEST (ComparisonGains, TurnsTheLouderSideDownAndKeepsPeakHeadroom)
{
    struct Case
    {
        char const* name;
        Analysis original, processed;
        bool matched;
        double gainO, gainP;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    Case const cases[] = {
        { "processed louder: turned down 4 dB, peaks already low", measurement (-20, -3),
          measurement (-16, -1), true, 1.0, fromDb (-4) },
        { "original louder: turned down 4 dB", measurement (-14, -2), measurement (-18, -1), true,
          fromDb (-4), 1.0 },
        { "matched, then both down for the original's peak", measurement (-20, 2), measurement (-16, -1),
          true, fromDb (-3), fromDb (-7) },
        { "unmatched: original peak +0.5 dBTP takes 1.5 dB off both", measurement (-20, 0.5),
          measurement (-16, -1), false, fromDb (-1.5), fromDb (-1.5) },
        { "unmatched, peaks below the ceiling: unity", measurement (-20, -3), measurement (-16, -1), false,
          1.0, 1.0 },
        { "original unmeasured: only headroom", measurement (-100, -6), measurement (-14, -0.5), true,
          fromDb (-0.5), fromDb (-0.5) },
        { "-99 LUFS counts as unmeasured", measurement (-99, -6), measurement (-14, -3), true, 1.0, 1.0 },
        { "just above -99 LUFS is matched", measurement (-98.9, -60), measurement (-14, -3), true, 1.0,
          fromDb (-84.9) },
        { "non-finite loudness is not matched", measurement (nan, -6), measurement (-14, -3), true, 1.0,
          1.0 },
        { "equal loudness, peaks at the ceiling", measurement (-16, -1), measurement (-16, -1), true, 1.0,
          1.0 },
        { "nothing measured", Analysis(), Analysis(), true, 1.0, 1.0 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto const gains = comparisonGains (c.original, c.processed, c.matched);
        EXPECT_NEAR (gains.first, c.gainO, 1e-9);
        EXPECT_NEAR (gains.second, c.gainP, 1e-9);
    }
    EXPECT_NEAR (comparisonGains (measurement (-20, -3), measurement (-16, -1), true).second, 0.631, 1e-3);
}

TEST (ComparisonPlayer, SwitchingSidesCrossfadesOverFifteenMilliseconds)
{
    for (double const rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        DcPair pair (rate);
        auto const before = render (pair.player, 1000, 512);
        for (float v : before[0])
            ASSERT_EQ (v, 0.25f);

        pair.player.selectProcessed (true);
        auto const out = render (pair.player, 2000, 512);
        double const fade = 0.015 * rate; // 720 samples at 48 kHz
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < out[c].size(); ++i)
            {
                double const m = std::min ((double) (i + 1) / fade, 1.0);
                ASSERT_NEAR (out[c][i], 0.25 * (1.0 - m) + 0.75 * m, 1e-5) << "sample " << i;
            }
        EXPECT_LT (out[0][(size_t) fade - 2], 0.75f - 1e-4f);
        EXPECT_EQ (out[0][(size_t) fade + 1], 0.75f);
    }
}

TEST (ComparisonPlayer, SideSwitchedWhilePausedRampsInAfterResuming)
{
    DcPair pair;
    pair.player.selectProcessed (true);
    render (pair.player, 2048, 512);
    pair.player.pause();

    pair.player.selectProcessed (false);
    auto const paused = render (pair.player, 2048, 512);
    for (float v : paused[0])
        ASSERT_EQ (v, 0.0f);

    pair.player.play();
    auto const out = render (pair.player, 1024, 512);
    for (size_t i = 0; i < out[0].size(); ++i)
    {
        double const m = std::max (1.0 - (double) (i + 1) / 720.0, 0.0);
        ASSERT_NEAR (out[0][i], 0.25 * (1.0 - m) + 0.75 * m, 1e-5) << "sample " << i;
    }
}

TEST (ComparisonPlayer, ProcessedCannotBeSelectedWithoutAProcessedSide)
{
    TempDir tmp;
    auto const original = test::writeWav (tmp.file ("o.wav"), 48000, 2, 48000, dc (0.25f, 0.25f));
    ComparisonPlayer player (false);
    player.load (original, tmp.file ("missing.wav"), nullptr, {});
    EXPECT_FALSE (player.hasProcessedSide());
    player.prepareToPlay (512, 48000);
    player.play();
    player.selectProcessed (true);
    auto const out = render (player, 2048, 512);
    for (float v : out[0])
        ASSERT_EQ (v, 0.25f);
}

TEST (ComparisonPlayer, MeasurementsApplyAtOnceWhileStoppedAndRampWhilePlaying)
{
    DcPair pair;
    pair.player.pause();
    // The original is 4 LU louder: matching turns it down by 4 dB.
    pair.player.setMeasurements (measurement (-14, -2), measurement (-18, -1));
    pair.player.play();
    auto const first = render (pair.player, 512, 512);
    for (float v : first[0])
        ASSERT_NEAR (v, 0.25 * fromDb (-4), 1e-6);

    pair.player.setMatched (false);
    auto const out = render (pair.player, 1024, 512);
    for (size_t i = 0; i < out[0].size(); ++i)
    {
        double const gain = std::min (fromDb (-4) + (double) (i + 1) / 720.0, 1.0);
        ASSERT_NEAR (out[0][i], 0.25 * gain, 1e-5) << "sample " << i;
    }
}

TEST (ComparisonPlayer, StopsExactlyAtTheEndAndRestartsFromZero)
{
    struct Case
    {
        double fileRate, deviceRate;
        juce::int64 frames;
        int blockSize, callbackSize;
        int outputFrames; // frames * deviceRate / fileRate
    };
    Case const cases[] = {
        { 48000, 48000, 1000, 512, 512, 1000 },
        { 48000, 48000, 1000, 256, 700, 1000 }, // callbacks larger than the prepared block
        { 44100, 48000, 44100, 512, 512, 48000 },
        { 48000, 44100, 48000, 480, 441, 44100 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fileRate) + " Hz file on " + juce::String (c.deviceRate) + " Hz");
        TempDir tmp;
        auto const file = test::writeWav (tmp.file ("o.wav"), c.fileRate, 1, c.frames, dc (0.5f, 0.5f));
        ComparisonPlayer player (false);
        player.load (file, {}, nullptr, {});
        player.prepareToPlay (c.blockSize, c.deviceRate);
        player.play();

        auto const out = render (player, c.outputFrames + 3000, c.callbackSize);
        EXPECT_FALSE (player.isPlaying());
        EXPECT_NEAR (player.getPosition(), player.getDuration(), 1e-12);
        EXPECT_DOUBLE_EQ (player.getDuration(), (double) c.frames / c.fileRate);
        EXPECT_NE (out[0][(size_t) c.outputFrames - 1], 0.0f);
        for (size_t i = (size_t) c.outputFrames; i < out[0].size(); ++i)
            ASSERT_EQ (out[0][i], 0.0f) << "sample " << i;
        if (c.fileRate == c.deviceRate)
        {
            for (size_t i = 0; i < (size_t) c.outputFrames; ++i)
                ASSERT_EQ (out[0][i], 0.5f) << "sample " << i;
        }

        player.play();
        EXPECT_TRUE (player.isPlaying());
        EXPECT_EQ (player.getPosition(), 0.0);
    }
}

TEST (ComparisonPlayer, LoopingWrapsToZeroWithinOneCallback)
{
    TempDir tmp;
    juce::int64 const frames = 1000;
    auto const file = test::writeWav (tmp.file ("o.wav"), 48000, 2, frames, frameRamp (frames));
    ComparisonPlayer player (false);
    player.load (file, {}, nullptr, {});
    player.prepareToPlay (512, 48000);
    player.setLooping (true);
    player.seek (900.0 / 48000.0);
    player.play();

    auto const out = render (player, 512, 512);
    for (size_t j = 0; j < 512; ++j)
        ASSERT_EQ (out[1][j], rampValue ((900 + (juce::int64) j) % frames, frames)) << "sample " << j;
    EXPECT_TRUE (player.isPlaying());
    EXPECT_NEAR (player.getPosition(), 412.0 / 48000.0, 1e-12);
}

TEST (ComparisonPlayer, ReachesEveryOutputChannel)
{
    struct Case
    {
        int fileChannels, outChannels;
        std::vector<float> expected; // per output channel
    };
    Case const cases[] = {
        { 2, 2, { 0.2f, 0.4f } }, { 2, 3, { 0.2f, 0.4f, 0.4f } }, { 2, 1, { 0.2f } },
        { 1, 2, { 0.2f, 0.2f } }, { 1, 3, { 0.2f, 0.2f, 0.2f } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fileChannels) + " -> " + juce::String (c.outChannels));
        TempDir tmp;
        auto const file = test::writeWav (tmp.file ("o.wav"), 48000, c.fileChannels, 4800, dc (0.2f, 0.4f));
        ComparisonPlayer player (false);
        player.load (file, {}, nullptr, {});
        player.prepareToPlay (512, 48000);
        player.play();
        auto const out = render (player, 1024, 512, c.outChannels);
        for (size_t ch = 0; ch < out.size(); ++ch)
            for (float v : out[ch])
                ASSERT_EQ (v, c.expected[ch]) << "channel " << ch;
    }
}

TEST (ComparisonPlayer, PlayNeedsALoadedPairAndAPreparedDevice)
{
    TempDir tmp;
    auto const file = test::writeWav (tmp.file ("o.wav"), 48000, 2, 4800, dc (0.2f, 0.2f));

    ComparisonPlayer unloaded (false);
    unloaded.prepareToPlay (512, 48000);
    unloaded.play();
    EXPECT_FALSE (unloaded.isPlaying());

    ComparisonPlayer unprepared (false);
    unprepared.load (file, {}, nullptr, {});
    unprepared.play();
    EXPECT_FALSE (unprepared.isPlaying());
    auto const out = render (unprepared, 512, 512);
    for (float v : out[0])
        ASSERT_EQ (v, 0.0f);

    // Released by the device: silent until prepared again.
    unprepared.prepareToPlay (512, 48000);
    unprepared.play();
    EXPECT_TRUE (unprepared.isPlaying());
    unprepared.releaseResources();
    for (float v : renderLeft (unprepared, 512, 512))
        ASSERT_EQ (v, 0.0f);
    unprepared.prepareToPlay (512, 48000);
    for (float v : renderLeft (unprepared, 512, 512))
        ASSERT_EQ (v, 0.2f);
}

TEST (ComparisonPlayer, LoadRejectsMismatchedPairsAndKeepsThePreviousOne)
{
    TempDir tmp;
    auto const good = test::writeWav (tmp.file ("good.wav"), 48000, 2, 4800, dc (0.2f, 0.2f));
    auto const goodProcessed = test::writeWav (tmp.file ("goodp.wav"), 48000, 2, 4800, dc (0.6f, 0.6f));
    auto const otherRate = test::writeWav (tmp.file ("rate.wav"), 44100, 2, 4800, dc (0.6f, 0.6f));
    auto const otherLength = test::writeWav (tmp.file ("length.wav"), 48000, 2, 4801, dc (0.6f, 0.6f));
    auto const text = tmp.file ("text.wav");
    text.replaceWithText ("not audio");

    struct Case
    {
        juce::File original, processed;
        std::string message;
    };
    Case const cases[] = {
        { good, otherRate, "A/B requires identical sample rates and durations" },
        { good, otherLength, "A/B requires identical sample rates and durations" },
        { tmp.file ("missing.wav"), goodProcessed, test::cannotOpen (tmp.file ("missing.wav")) },
        { text, goodProcessed, test::notAudio (text, " is not an audio file this program reads") },
        { good, text, test::notAudio (text, " is not an audio file this program reads") },
    };

    ComparisonPlayer player (false);
    player.load (good, goodProcessed, nullptr, {});
    player.prepareToPlay (512, 48000);
    player.selectProcessed (true);
    player.play();
    render (player, 1024, 512);
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.original.getFileName() + " + " + c.processed.getFileName());
        test::expectError ([&] { player.load (c.original, c.processed, nullptr, {}); }, c.message);
        EXPECT_TRUE (player.isPlaying());
        EXPECT_TRUE (player.hasProcessedSide());
        EXPECT_DOUBLE_EQ (player.getDuration(), 0.1);
    }
    for (float v : renderLeft (player, 512, 512))
        ASSERT_EQ (v, 0.6f);

    // A successful load replaces the pair and stops at 0 on the original side.
    player.load (goodProcessed, good, nullptr, {});
    EXPECT_FALSE (player.isPlaying());
    EXPECT_EQ (player.getPosition(), 0.0);
    player.play();
    for (float v : renderLeft (player, 512, 512))
        ASSERT_EQ (v, 0.6f);
}

TEST (ComparisonPlayer, SpeedOutsideTheRangeIsRejectedAndChangesNothing)
{
    DcPair pair;
    render (pair.player, 4800, 512);
    for (double const bad : { 0.4, 0.49, 2.01, 3.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (bad);
        test::expectError ([&] { pair.player.setSpeed (bad, nullptr, {}); },
                           "Playback speed must be between 0.5 and 2");
        EXPECT_EQ (pair.player.getSpeed(), 1.0);
        EXPECT_TRUE (pair.player.isPlaying());
        EXPECT_NEAR (pair.player.getPosition(), 0.1, 1e-12);
    }
}

TEST (ComparisonPlayer, SpeedWithoutALoadedPairIsOnlyStored)
{
    ComparisonPlayer player (false);
    int progressCalls = 0;
    player.setSpeed (1.5, nullptr, [&] (double, juce::String const&) { ++progressCalls; });
    EXPECT_EQ (player.getSpeed(), 1.5);
    EXPECT_EQ (progressCalls, 0);
    player.clear();
    EXPECT_EQ (player.getSpeed(), 1.0);
}

TEST (ComparisonPlayer, SpeedChangeKeepsThePositionAndPreservesPitch)
{
    TempDir tmp;
    double const rate = 48000;
    // The original gets louder at 1.5 s, so that the audio after the change shows where it plays from.
    auto const original = test::writeWav (
        tmp.file ("o.wav"), rate, 2, 3 * 48000,
        [] (int, juce::int64 i)
        {
            double const amp = i < 72000 ? 0.1 : 0.5;
            return (float) (amp * std::sin (2 * juce::MathConstants<double>::pi * 440 * (double) i / 48000));
        });
    auto const processed =
        test::writeWav (tmp.file ("p.wav"), rate, 2, 3 * 48000, test::sine (1000, -10, rate));

    ComparisonPlayer player (false);
    player.load (original, processed, nullptr, {});
    player.prepareToPlay (512, rate);
    player.play();
    player.seek (1.2);
    render (player, 4800, 512);
    ASSERT_NEAR (player.getPosition(), 1.3, 1e-9);

    // Nothing is prepared: the call returns at once and reports no progress.
    int progressCalls = 0;
    player.setSpeed (1.5, nullptr, [&] (double, juce::String const&) { ++progressCalls; });
    EXPECT_EQ (progressCalls, 0);
    EXPECT_TRUE (player.isPlaying());
    EXPECT_EQ (player.getSpeed(), 1.5);
    EXPECT_NEAR (player.getPosition(), 1.3, 1e-9);
    EXPECT_DOUBLE_EQ (player.getDuration(), 3.0);

    // 0.3 s of output is 0.45 s of the recording, 1.3 .. 1.75 s, with the step at 1.5 s after 6400
    // samples; the segments compared stay 0.1 s of the recording away from it.
    auto const out = render (player, 14400, 512);
    EXPECT_NEAR (player.getPosition(), 1.75, 1e-9);
    EXPECT_NEAR (frequencyOf (out[0], 0, 3200, rate), 440, 15);
    EXPECT_NEAR (frequencyOf (out[0], 9600, 14400, rate), 440, 15);
    EXPECT_NEAR (rmsOf (out[0], 960, 3200), 0.1 / std::sqrt (2.0), 0.03);
    EXPECT_NEAR (rmsOf (out[0], 9600, 14400), 0.5 / std::sqrt (2.0), 0.1);

    // The chosen side survives a speed change; after the 15 ms crossfade from the stretched sound,
    // speed 1 plays the file itself from the position heard.
    player.selectProcessed (true);
    render (player, 2048, 512);
    double const at = player.getPosition();
    player.setSpeed (1.0, nullptr, {});
    EXPECT_NEAR (player.getPosition(), at, 1e-12);
    auto const back = render (player, 2048, 512);
    EXPECT_NEAR (player.getPosition(), at + 2048 / rate, 1e-9);
    auto const start = (juce::int64) std::llround (at * rate);
    auto const expected = test::sine (1000, -10, rate);
    for (size_t j = 719; j < back[0].size(); ++j)
        ASSERT_NEAR (back[0][j], expected (0, start + (juce::int64) j), 1e-6) << "sample " << j;
}

// The new speed is heard from the block after the click: the output follows the source on the new
// timeline within a few blocks (far inside 200 ms), and the position moves at the new rate at once.
TEST (ComparisonPlayer, NewSpeedIsHeardWithinTwoBlocks)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    TempDir tmp;
    auto const signal = bursts (11);
    auto const original = test::writeWav (tmp.file ("o.wav"), rate, 2, 6 * 48000, signal);
    auto const source = samplesOf (signal, 6 * 48000);

    struct Case
    {
        double from, to;
    };
    for (auto const c : { Case{ 1.0, 2.0 }, Case{ 1.0, 0.75 }, Case{ 1.5, 1.0 }, Case{ 2.0, 0.75 } })
    {
        SCOPED_TRACE (juce::String (c.from) + "x -> " + juce::String (c.to) + "x");
        ComparisonPlayer player (false);
        player.load (original, {}, nullptr, {});
        player.setSpeed (c.from, nullptr, {});
        player.prepareToPlay (block, rate);
        player.seek (0.5);
        player.play();
        render (player, 20 * block, block);
        double const changedAt = player.getPosition();
        player.setSpeed (c.to, nullptr, {});
        auto const out = renderLeft (player, 40 * block, block);
        EXPECT_NEAR (player.getPosition(), changedAt + 40.0 * block * c.to / rate, 1e-9);

        // The first block from which 100 ms of output follow the new timeline.
        int heardFrom = -1;
        for (int k = 0; k < 20 && heardFrom < 0; ++k)
        {
            auto const fit = alignment (out, (size_t) (k * block), 4800, source,
                                        changedAt * rate + k * block * c.to, c.to);
            if (fit.correlation > 0.9 && std::abs (fit.lagSeconds) <= 0.01)
                heardFrom = k;
        }
        EXPECT_GE (heardFrom, 0) << "never on the new timeline";
        EXPECT_LE (heardFrom, 2) << "blocks until the new speed is heard";
    }
}

// A speed change crossfades: on a steady tone no step is larger than the tone's own steps and the
// fade's, at the change from and to speed 1 and between two stretched speeds.
TEST (ComparisonPlayer, SpeedChangesDoNotClick)
{
    constexpr double rate = 48000.0;
    TempDir tmp;
    auto const file = test::writeWav (tmp.file ("o.wav"), rate, 2, 8 * 48000, test::sine (220, -10, rate));
    ComparisonPlayer player (false);
    player.load (file, {}, nullptr, {});
    player.prepareToPlay (480, rate);
    player.play();

    std::vector<float> out;
    std::vector<size_t> changes;
    for (double const s : { 1.0, 1.5, 2.0, 0.75, 1.0, 1.25 })
    {
        player.setSpeed (s, nullptr, {});
        changes.push_back (out.size());
        auto const part = renderLeft (player, 24000, 480);
        out.insert (out.end(), part.begin(), part.end());
    }
    ASSERT_TRUE (player.isPlaying());

    // A tone of amplitude a moves at most a x 2 pi f / rate per sample; a fade between two copies of
    // it adds at most 2a per fade length.
    double const amplitude = fromDb (-10);
    double const toneStep = amplitude * 2.0 * juce::MathConstants<double>::pi * 220.0 / rate;
    double const fadeStep = 2.0 * amplitude / (0.015 * rate);
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LE (std::abs (out[i] - out[i - 1]), 1.1 * toneStep + fadeStep) << "at sample " << i;
    // And the tone stays a tone, at its own pitch and level, across each change.
    for (size_t c = 1; c < changes.size(); ++c)
    {
        SCOPED_TRACE (c);
        EXPECT_NEAR (frequencyOf (out, changes[c] + 1200, changes[c] + 13200, rate), 220, 5);
        EXPECT_NEAR (rmsOf (out, changes[c], changes[c] + 4800), amplitude / std::sqrt (2.0), 0.02);
    }
}

// Original and processed are stretched side by side and stay sample-aligned: switching sides every
// half second at each speed, every stretch of output follows the source of the side heard, at the
// position shown, and the switch moves neither.
TEST (ComparisonPlayer, SidesStayAlignedAtEverySpeed)
{
    constexpr double rate = 48000.0;
    constexpr int half = 24000;
    TempDir tmp;
    auto const signalO = bursts (3), signalP = bursts (4);
    auto const original = test::writeWav (tmp.file ("o.wav"), rate, 2, 8 * 48000, signalO);
    auto const processed = test::writeWav (tmp.file ("p.wav"), rate, 2, 8 * 48000, signalP);
    std::array<std::vector<float>, 2> const sources{ samplesOf (signalO, 8 * 48000),
                                                     samplesOf (signalP, 8 * 48000) };

    for (double const s : { 0.75, 1.5, 2.0 })
    {
        SCOPED_TRACE (juce::String (s) + "x");
        ComparisonPlayer player (false);
        player.load (original, processed, nullptr, {});
        player.prepareToPlay (512, rate);
        player.setSpeed (s, nullptr, {});
        player.seek (1.0);
        player.play();

        std::vector<float> out;
        for (int part = 0; part < 6; ++part)
        {
            player.selectProcessed (part % 2 == 1);
            auto const piece = renderLeft (player, half, 512);
            out.insert (out.end(), piece.begin(), piece.end());
        }
        EXPECT_NEAR (player.getPosition(), 1.0 + 6.0 * half * s / rate, 1e-9);

        double previousLag = 0.0;
        for (int part = 0; part < 6; ++part)
        {
            SCOPED_TRACE (part % 2 == 1 ? "processed" : "original");
            // After the 15 ms crossfade of the switch, 450 ms of one side.
            auto const from = (size_t) (part * half + 2400);
            auto const fit =
                alignment (out, from, (size_t) half - 2400, sources[(size_t) (part % 2)], rate + from * s, s);
            auto const other = alignment (out, from, (size_t) half - 2400, sources[(size_t) (1 - part % 2)],
                                          rate + from * s, s);
            EXPECT_GT (fit.correlation, 0.9);
            EXPECT_LT (other.correlation, 0.7) << "the other side is not heard";
            EXPECT_LE (std::abs (fit.lagSeconds), 0.01) << "heard against shown position";
            if (part > 0)
            {
                EXPECT_LE (std::abs (fit.lagSeconds - previousLag), 0.01) << "moved by the switch";
            }
            previousLag = fit.lagSeconds;
        }
    }
}

// Seeking while stretched starts the new place at once, on the timeline shown.
TEST (ComparisonPlayer, SeekAtSpeedPlaysFromThePositionShown)
{
    constexpr double rate = 48000.0;
    TempDir tmp;
    auto const signal = bursts (21);
    auto const file = test::writeWav (tmp.file ("o.wav"), rate, 2, 6 * 48000, signal);
    auto const source = samplesOf (signal, 6 * 48000);
    ComparisonPlayer player (false);
    player.load (file, {}, nullptr, {});
    player.prepareToPlay (512, rate);
    player.setSpeed (1.5, nullptr, {});
    player.play();
    render (player, 9600, 512);
    for (double const to : { 4.0, 0.25, 2.5 })
    {
        SCOPED_TRACE (to);
        player.seek (to);
        EXPECT_EQ (player.getPosition(), to);
        auto const out = renderLeft (player, 9600, 512);
        EXPECT_NEAR (player.getPosition(), to + 9600 * 1.5 / rate, 1e-9);
        auto const fit = alignment (out, 0, 9600, source, to * rate, 1.5);
        EXPECT_GT (fit.correlation, 0.9);
        EXPECT_LE (std::abs (fit.lagSeconds), 0.01);
    }
}

// At speed the loop joins the end to the start on the stretched timeline: no gap, no stop, and the
// audio after the wrap is the start of the recording at the position shown.
TEST (ComparisonPlayer, LoopWrapsWithoutAGapAtSpeed)
{
    constexpr double rate = 48000.0;
    constexpr juce::int64 frames = 2 * 48000;
    TempDir tmp;
    auto const signal = [] (int c, juce::int64 i) { return bursts (5) (c, i % frames); };
    auto const file = test::writeWav (tmp.file ("o.wav"), rate, 2, frames, signal);
    auto const source = samplesOf (signal, frames);

    for (double const s : { 0.75, 1.5, 2.0 })
    {
        SCOPED_TRACE (juce::String (s) + "x");
        ComparisonPlayer player (false);
        player.load (file, {}, nullptr, {});
        player.prepareToPlay (512, rate);
        player.setSpeed (s, nullptr, {});
        player.setLooping (true);
        player.seek (1.6);
        player.play();

        // 0.4 s of the recording to the end, then 0.5 s from its start.
        auto const toEnd = (int) std::llround (0.4 * rate / s);
        auto const total = toEnd + (int) std::llround (0.5 * rate / s);
        auto const out = renderLeft (player, total, 512);
        EXPECT_TRUE (player.isPlaying());
        EXPECT_NEAR (player.getPosition(), 1.6 + total * s / rate - 2.0, 1e-6);

        // The output across the join follows the looped source, as one piece.
        auto const fit =
            alignment (out, (size_t) toEnd - 4800, 9600, source, 1.6 * rate + (toEnd - 4800) * s, s);
        EXPECT_GT (fit.correlation, 0.9);
        EXPECT_LE (std::abs (fit.lagSeconds), 0.01);
        double quietest = 1.0;
        for (size_t k = (size_t) toEnd - 2400; k < (size_t) toEnd + 2400; k += 240)
            quietest = std::min (quietest, rmsOf (out, k, k + 240));
        EXPECT_GT (quietest, 0.01) << "a gap at the join";
    }
}

// Playing, changing speed, seeking and looping write nothing to disk.
TEST (ComparisonPlayer, SpeedChangesCreateNoFiles)
{
    TempDir tmp; // outside the temporary folder watched below
    test::PrivateTemporaryDirectory temporary;
    auto const original = test::writeWav (tmp.file ("o.wav"), 48000, 2, 3 * 48000, bursts (1));
    auto const processed = test::writeWav (tmp.file ("p.wav"), 48000, 2, 3 * 48000, bursts (2));
    ComparisonPlayer player (true);
    player.load (original, processed, nullptr, {});
    player.prepareToPlay (512, 48000);
    player.setLooping (true);
    player.play();
    for (double const s : { 0.75, 2.0, 1.25, 1.5, 1.0, 0.5 })
    {
        player.setSpeed (s, nullptr, {});
        std::atomic<bool> cancel{ false };
        player.prepareFile (original, s, cancel, {});
        player.seek (2.5);
        render (player, 9600, 512);
    }
    player.load (processed, original, nullptr, {});
    EXPECT_EQ (temporary.count(), 0) << temporary.names().joinIntoString (", ");
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST (ComparisonPlayer, CancelledSpeedChangeKeepsPlaying)
{
    DcPair pair;
    render (pair.player, 4800, 512);
    std::atomic<bool> cancel{ true };
    test::expectError ([&] { pair.player.setSpeed (1.5, &cancel, {}); }, "Cancelled");
    EXPECT_TRUE (pair.player.isPlaying());
    EXPECT_EQ (pair.player.getSpeed(), 1.0);
    EXPECT_NEAR (pair.player.getPosition(), 0.1, 1e-12);
    for (float v : renderLeft (pair.player, 512, 512))
        ASSERT_EQ (v, 0.25f);
}

TEST (ComparisonPlayer, CancelledLoadLoadsNothing)
{
    TempDir tmp;
    auto const file = test::writeWav (tmp.file ("o.wav"), 48000, 1, 4800, dc (0.2f, 0.2f));
    for (double const speed : { 1.0, 1.5 })
    {
        SCOPED_TRACE (speed);
        ComparisonPlayer player (false);
        player.setSpeed (speed, nullptr, {});
        std::atomic<bool> cancel{ true };
        test::expectError ([&] { player.load (file, {}, &cancel, {}); }, "Cancelled");
        EXPECT_EQ (player.getDuration(), 0.0);
        player.prepareToPlay (512, 48000);
        player.play();
        EXPECT_FALSE (player.isPlaying());
    }
}

TEST (ComparisonPlayer, PrepareFileOnlyChecksTheSpeed)
{
    TempDir tmp;
    ComparisonPlayer player (false);
    std::atomic<bool> cancel{ false };
    for (double const bad : { 0.4, 2.5, std::numeric_limits<double>::quiet_NaN() })
        test::expectError ([&] { player.prepareFile (tmp.file ("o.wav"), bad, cancel, {}); },
                           "Playback speed must be between 0.5 and 2");
    // Nothing is read or rendered, so even a missing file is fine.
    player.prepareFile (tmp.file ("missing.wav"), 1.5, cancel, {});
    cancel = true;
    test::expectError ([&] { player.prepareFile (tmp.file ("missing.wav"), 1.5, cancel, {}); }, "Cancelled");
}

// A device thread pulls blocks while the controlling thread does everything a window does, at
// every speed, with read-ahead: nothing deadlocks, nothing crashes (run under ThreadSanitizer too).
TEST (ComparisonPlayer, ControlWhilePlayingFromAnotherThread)
{
    TempDir tmp;
    auto const original = test::writeWav (tmp.file ("o.wav"), 44100, 2, 2 * 44100, bursts (7));
    auto const processed = test::writeWav (tmp.file ("p.wav"), 44100, 1, 2 * 44100, bursts (8));
    ComparisonPlayer player (true);
    player.load (original, processed, nullptr, {});
    player.prepareToPlay (256, 48000);
    player.play();

    std::atomic<bool> stop{ false };
    std::atomic<int> blocks{ 0 };
    std::thread device (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            while (! stop.load())
            {
                player.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 256));
                ++blocks;
                std::this_thread::yield();
            }
        });

    double const speeds[] = { 0.75, 1.0, 1.25, 1.5, 2.0 };
    for (int i = 0; i < 200; ++i)
    {
        player.setSpeed (speeds[i % 5], nullptr, {});
        player.selectProcessed (i % 3 == 0);
        player.setLooping (i % 4 < 2);
        if (i % 7 == 0)
            player.seek (0.1 * (i % 19));
        if (i % 11 == 0)
            player.setMeasurements (measurement (-16 - i % 5, -2), measurement (-14, -1));
        if (i % 13 == 0)
            player.setMatched (i % 2 == 0);
        if (i % 29 == 0)
            player.load (i % 2 == 0 ? original : processed, i % 2 == 0 ? processed : original, nullptr, {});
        if (i == 150)
            player.clear();
        if (i == 160)
            player.load (original, processed, nullptr, {});
        if (! player.isPlaying())
            player.play();
        (void) player.getPosition();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    stop = true;
    device.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_DOUBLE_EQ (player.getDuration(), 2.0);
}

TEST (ComparisonPlayer, ReadAheadNotReadyGivesSilenceNeverAJump)
{
    TempDir tmp;
    double const rate = 48000;
    juce::int64 const frames = 4 * 48000;
    auto const file = test::writeWav (tmp.file ("o.wav"), rate, 2, frames, frameRamp (frames));
    ComparisonPlayer player (true);
    player.load (file, {}, nullptr, {});
    // A large block needs many read-ahead slices after a seek, so the first callback finds it unready.
    int const block = 32768;
    player.prepareToPlay (block, rate);
    player.play();

    int dropouts = 0;
    for (double const seekTo : { 2.5, 0.5, 3.0, 1.0, 2.0, 0.25 })
    {
        SCOPED_TRACE (seekTo);
        player.seek (seekTo);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        for (bool audible = false; ! audible;)
        {
            ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "read-ahead never caught up";
            auto const from = (juce::int64) std::llround (player.getPosition() * rate);
            auto const out = render (player, block, block);
            audible = out[0][0] != 0.0f;
            if (audible)
            {
                for (size_t j = 0; j < out[0].size(); ++j)
                    ASSERT_EQ (out[0][j], rampValue (from + (juce::int64) j, frames)) << "sample " << j;
                EXPECT_NEAR (player.getPosition(), (double) (from + block) / rate, 1e-9);
            }
            else
            {
                ++dropouts;
                for (float v : out[0])
                    ASSERT_EQ (v, 0.0f);
                EXPECT_EQ ((juce::int64) std::llround (player.getPosition() * rate), from);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        }
    }
    EXPECT_GT (dropouts, 0);
}

TEST (ComparisonPlayer, ReadAheadPlaysTheSameAudioAsDirectReading)
{
    TempDir tmp;
    double const rate = 44100;
    juce::int64 const frames = 3 * 44100;
    auto const original = test::writeWav (tmp.file ("o.wav"), rate, 2, frames, test::noise (-12, 3));
    auto const processed = test::writeWav (tmp.file ("p.wav"), rate, 2, frames, test::sine (300, -6, rate));

    auto play = [&] (bool readAhead)
    {
        ComparisonPlayer player (readAhead);
        player.load (original, processed, nullptr, {});
        player.prepareToPlay (512, 48000);
        player.setMeasurements (measurement (-15, -3), measurement (-13, -5));
        player.play();
        Channels all (2);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        int audibleCallbacks = 0;
        while (player.isPlaying() && std::chrono::steady_clock::now() < deadline)
        {
            if (audibleCallbacks == 100)
                player.selectProcessed (true);
            double const before = player.getPosition();
            auto const out = render (player, 512, 512);
            if (player.getPosition() == before && player.isPlaying())
            {
                // Read-ahead is behind: wait for it instead of counting the dropout as audio.
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                continue;
            }
            ++audibleCallbacks;
            for (size_t c = 0; c < 2; ++c)
                all[c].insert (all[c].end(), out[c].begin(), out[c].end());
        }
        EXPECT_FALSE (player.isPlaying());
        return all;
    };
    auto const direct = play (false);
    auto const buffered = play (true);
    ASSERT_EQ (direct[0].size(), buffered[0].size());
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < direct[c].size(); ++i)
            ASSERT_EQ (direct[c][i], buffered[c][i]) << "channel " << c << " sample " << i;
}

// A whole programme played as a device would, switching sides every second: every switch is a
// crossfade (no jump beyond what the two signals and the fade allow), and playback ends exactly at
// the end, at normal and at a pitch-preserved speed.
TEST (ComparisonPlayer, WholeProgrammeWithASideSwitchEverySecond)
{
    constexpr double rate = 48000.0;
    constexpr juce::int64 frames = 10 * 48000;
    TempDir tmp;
    auto const original =
        test::writeWav (tmp.file ("original.wav"), rate, 2, frames, test::sine (50, -10.5, rate));
    auto const processed =
        test::writeWav (tmp.file ("processed.wav"), rate, 2, frames, test::sine (50, -4.4, rate));

    for (double const speed : { 1.0, 0.75, 1.25, 2.0 })
    {
        SCOPED_TRACE (speed);
        ComparisonPlayer player (false);
        player.load (original, processed, nullptr, {});
        player.setSpeed (speed, nullptr, {});
        player.prepareToPlay (512, rate);
        player.play();

        auto const total = (int) std::llround ((double) frames / speed);
        int const second = (int) rate;
        std::vector<float> out;
        std::vector<size_t> switches;
        bool processedHeard = false;
        for (int done = 0; done < total + 4096; done += second)
        {
            auto const part = renderLeft (player, second, 512);
            out.insert (out.end(), part.begin(), part.end());
            processedHeard = ! processedHeard;
            player.selectProcessed (processedHeard);
            switches.push_back (out.size());
        }

        EXPECT_FALSE (player.isPlaying());
        EXPECT_DOUBLE_EQ (player.getPosition(), player.getDuration());
        for (size_t i = (size_t) total; i < out.size(); ++i)
            ASSERT_EQ (out[i], 0.0f) << "nothing after the end, sample " << i;

        // The largest step either side takes on its own, away from any switch, plus the fade's step.
        auto near = [&] (size_t i)
        {
            for (auto s : switches)
                if (i + 2 >= s && i < s + 800)
                    return true;
            return false;
        };
        float steady = 0.0f;
        for (size_t i = 1; i < (size_t) total - 1; ++i)
            if (! near (i))
                steady = std::max (steady, std::abs (out[i] - out[i - 1]));
        float const fadeStep = (float) ((fromDb (-4.4) - fromDb (-10.5)) / (0.015 * rate));
        for (auto s : switches)
            for (size_t i = s; i < std::min (s + 800, (size_t) total - 1); ++i)
                ASSERT_LE (std::abs (out[i] - out[i - 1]), steady * 1.05f + fadeStep) << "at sample " << i;
    }
}
