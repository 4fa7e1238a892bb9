#include "multitrack/BleedReducer.h"
#include "Fixtures.h"

#include <numeric>

using namespace vantorell;

namespace
{
constexpr int blockFrames = 8192;
constexpr int channels = 2;
constexpr double attack = 0.9982653950580322; // per frame while the gain falls
constexpr int copyDelay = 1440;               // 30 ms
constexpr int echoDelay = 19200;              // 400 ms, exactly 75 envelope chunks

double fromDb (double db)
{
    return std::pow (10.0, db / 20.0);
}

/** Per-frame factor of a rising gain with time constant tau (s) at 48 kHz. */
double releaseFactor (double tau)
{
    return std::exp (-1.0 / (tau * 48000.0));
}

/** gen delayed by the given frames and scaled by db; silent before it starts. */
test::Generator delayed (test::Generator gen, int frames, double db)
{
    double const g = fromDb (db);
    return [=] (int c, juce::int64 i) { return i < frames ? 0.0f : (float) (g * gen (c, i - frames)); };
}

test::Generator sum (test::Generator a, test::Generator b)
{
    return [=] (int c, juce::int64 i) { return a (c, i) + b (c, i); };
}

/** Signs from a hash times amp(chunk): every 256-frame chunk has the RMS level amp exactly. */
test::Generator chunkModulated (std::function<double (juce::int64)> amp, juce::uint32 seed)
{
    return [=] (int c, juce::int64 i)
    {
        juce::uint64 x = (juce::uint64) i * 2654435761u + (juce::uint64) c * 40503u + seed;
        x ^= x >> 13;
        x *= 0x5bd1e995u;
        x ^= x >> 15;
        return (float) (((x >> 7) & 1) != 0 ? amp (i / 256) : -amp (i / 256));
    };
}

/** Target output of every track: [track][channel][frame]. */
using Outputs = std::vector<std::vector<std::vector<float>>>;

/** Feeds frames [0, frames) of the references through the reducer in blocks of 8192. The targets
    are all ones, so that each output sample is the applied gain, or with copyTargets the
    references themselves. */
Outputs runSession (BleedReducer& reducer, std::vector<test::Generator> const& refs, juce::int64 frames,
                    bool copyTargets = false)
{
    std::atomic<bool> cancel{ false };
    size_t const tracks = refs.size();
    std::vector<juce::AudioBuffer<float>> references (tracks,
                                                      juce::AudioBuffer<float> (channels, blockFrames));
    std::vector<juce::AudioBuffer<float>> targets (tracks, juce::AudioBuffer<float> (channels, blockFrames));
    Outputs out (tracks, std::vector<std::vector<float>> (channels));

    for (juce::int64 pos = 0; pos < frames; pos += blockFrames)
    {
        int const n = (int) std::min<juce::int64> (blockFrames, frames - pos);
        for (size_t t = 0; t < tracks; ++t)
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                {
                    float const x = refs[t](c, pos + i);
                    references[t].setSample (c, i, x);
                    targets[t].setSample (c, i, copyTargets ? x : 1.0f);
                }
        reducer.process (references, targets, n, cancel);
        for (size_t t = 0; t < tracks; ++t)
            for (int c = 0; c < channels; ++c)
                out[t][(size_t) c].insert (out[t][(size_t) c].end(), targets[t].getReadPointer (c),
                                           targets[t].getReadPointer (c) + n);
    }
    return out;
}

/** Counts the frames whose target differs in any bit from the reference. */
int changedFrames (std::vector<std::vector<float>> const& out, test::Generator const& ref)
{
    int changed = 0;
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < out[(size_t) c].size(); ++i)
            if (out[(size_t) c][i] != ref (c, (juce::int64) i))
                ++changed;
    return changed;
}

/** The samples of every channel of a buffer. */
std::vector<std::vector<float>> samplesOf (juce::AudioBuffer<float> const& buffer)
{
    std::vector<std::vector<float>> out;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        out.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return out;
}

/** Largest distance of the applied gain (both channels) from expected(frame) over [from, to). */
double worstDeviation (std::vector<std::vector<float>> const& gains, size_t from, size_t to,
                       std::function<double (size_t)> const& expected)
{
    double worst = 0.0;
    for (auto const& channel : gains)
        for (size_t i = from; i < to; ++i)
            worst = std::max (worst, std::abs ((double) channel[i] - expected (i)));
    return worst;
}
} // namespace

// A track that holds only a 30 ms late, 10 dB quieter copy of another is pulled to the floor of
// the strength within the first block, with the 12 ms attack, and stays there; the louder track
// comes out bit for bit as it went in.
TEST (BleedReducer, DelayedQuieterCopyFallsToTheFloorWithTheFastAttack)
{
    struct Case
    {
        int strength;
        double floor;
    };
    auto const a = test::noise (-20, 7);
    auto const b = delayed (a, copyDelay, -10);

    for (auto c : { Case{ 1, 0.501187 }, Case{ 2, 0.251189 }, Case{ 3, 0.125893 }, Case{ 9, 0.125893 } })
    {
        SCOPED_TRACE (c.strength);
        BleedReducer gains (2, c.strength);
        auto const g = runSession (gains, { a, b }, 3 * blockFrames);
        EXPECT_LT (worstDeviation (g[1], 0, blockFrames,
                                   [&] (size_t i) {
                                       return c.floor + (1.0 - c.floor) * std::pow (attack, (double) i + 1.0);
                                   }),
                   1e-6);
        EXPECT_LT (worstDeviation (g[1], blockFrames, 3 * blockFrames, [&] (size_t) { return c.floor; }),
                   1e-6);
        EXPECT_NEAR (gains.gain (1), c.floor, 1e-9);

        BleedReducer audio (2, c.strength);
        auto const out = runSession (audio, { a, b }, 3 * blockFrames, true);
        EXPECT_EQ (changedFrames (out[0], a), 0);
        EXPECT_EQ (audio.gain (0), 1.0);
    }
}

// The same with speech. Where a block's overlap with the copy is too small (a word starting
// right at the end of the source block), the copy is not recognised in that block, so the bleed is
// lowered by somewhat less than the floor overall; the source is never touched.
TEST (BleedReducer, SpeechCopyIsLowered)
{
    test::TempDir tmp;
    auto const f = test::makeSpeech (tmp.file ("speech.wav"),
                                     "Welcome back to the show. Today we talk about microphones, rooms "
                                     "and the little echoes that make a conversation sound hollow.");
    if (! f.existsAsFile())
        GTEST_SKIP() << "espeak-ng or sox missing";
    auto const samples = test::readAll (f);
    auto const length = (juce::int64) samples[0].size();
    ASSERT_GT (length, 20 * blockFrames);
    auto const a = [samples, length] (int c, juce::int64 i)
    { return i < length ? samples[(size_t) c][(size_t) i] : 0.0f; };
    auto const b = delayed (a, copyDelay, -10);

    BleedReducer reducer (2, 2);
    auto const out = runSession (reducer, { a, b }, length, true);
    EXPECT_EQ (changedFrames (out[0], a), 0);

    double before = 0.0, after = 0.0;
    for (int c = 0; c < channels; ++c)
        for (juce::int64 i = 0; i < length; ++i)
        {
            double const x = b (c, i), y = out[1][(size_t) c][(size_t) i];
            before += x * x;
            after += y * y;
        }
    double const reductionDb = 10.0 * std::log10 (after / before);
    EXPECT_LT (reductionDb, -8.0);
    EXPECT_GT (reductionDb, -12.01); // never below the floor
}

// Neither of two tracks within 4 dB of each other is ever lowered, whatever their delay, also once
// the envelope test runs.
TEST (BleedReducer, TracksOfSimilarLoudnessNeverAttenuateEachOther)
{
    struct Case
    {
        double levelDb;
        int delay;
    };
    auto const a = test::noise (-20, 3);
    for (auto c : { Case{ 0, 0 }, Case{ 0, copyDelay }, Case{ -3, copyDelay }, Case{ -3, echoDelay } })
    {
        SCOPED_TRACE (testing::Message() << c.levelDb << " dB, " << c.delay << " frames");
        auto const b = delayed (a, c.delay, c.levelDb);
        BleedReducer reducer (2, 3);
        auto const out = runSession (reducer, { a, b }, 24 * blockFrames, true);
        EXPECT_EQ (changedFrames (out[0], a), 0);
        EXPECT_EQ (changedFrames (out[1], b), 0);
    }
}

// A copy 400 ms late is beyond the waveform test; once 256 envelope chunks exist, the envelope
// correlation decides: full floor from 0.98, halfway at 0.93, nothing below 0.88. The copy must
// also be at least 12 dB below its source.
TEST (BleedReducer, EnvelopeTestFollowsA400msDelay)
{
    // Chunk levels repeat every 437 chunks: exactly the pairs at the copy's lag of 75 chunks once
    // 512 chunks are held, and longer than the lag range, so no other lag matches as well.
    constexpr size_t period = 437;
    juce::Random random (17);
    std::vector<double> shape (period), other (period);
    for (size_t j = 0; j < period; ++j)
    {
        shape[j] = random.nextBool() ? 1.0 : -1.0;
        other[j] = random.nextBool() ? 1.0 : -1.0;
    }
    auto const mean = [] (std::vector<double> const& v)
    { return std::accumulate (v.begin(), v.end(), 0.0) / (double) v.size(); };
    auto const dot = [] (std::vector<double> const& x, std::vector<double> const& y)
    { return std::inner_product (x.begin(), x.end(), y.begin(), 0.0); };
    double const shapeMean = mean (shape), otherMean = mean (other);
    for (size_t j = 0; j < period; ++j)
    {
        shape[j] -= shapeMean;
        other[j] -= otherMean;
    }
    // Make the copy's extra component orthogonal to the source's level changes over one period.
    double const projection = dot (other, shape) / dot (shape, shape);
    for (size_t j = 0; j < period; ++j)
        other[j] -= projection * shape[j];
    auto const source = [shape] (juce::int64 j) { return 0.25 + 0.125 * shape[(size_t) j % period]; };
    double const sourceVariance = 0.125 * 0.125 * dot (shape, shape) / (double) period;
    double const otherVariance = dot (other, other) / (double) period;

    struct Case
    {
        double levelDb;
        double correlation;
        int strength;
        double expected;
    };
    for (auto c : { Case{ -20, 1.0, 2, 0.251189 }, Case{ -20, 1.0, 3, 0.125893 },
                    Case{ -20, 0.93, 2, 1.0 - 0.5 * (1.0 - 0.251189) }, Case{ -20, 0.86, 2, 1.0 },
                    Case{ -10, 1.0, 2, 1.0 } })
    {
        SCOPED_TRACE (testing::Message()
                      << c.levelDb << " dB, correlation " << c.correlation << ", strength " << c.strength);
        double const k =
            std::sqrt (sourceVariance * (1.0 / (c.correlation * c.correlation) - 1.0) / otherVariance);
        auto const echo = [=] (juce::int64 j) { return source (j) + k * other[(size_t) j % period]; };
        for (juce::int64 j = 0; j < (juce::int64) period; ++j)
            ASSERT_GT (echo (j), 0.0);
        auto const a = chunkModulated (source, 11);
        auto const b = delayed (chunkModulated (echo, 11), echoDelay, c.levelDb);

        BleedReducer reducer (2, c.strength);
        auto const g = runSession (reducer, { a, b }, 24 * blockFrames);
        // Fewer than 256 chunks during the first seven blocks: no envelope test yet.
        EXPECT_LT (worstDeviation (g[1], 0, 7 * blockFrames, [] (size_t) { return 1.0; }), 1e-12);
        EXPECT_LT (
            worstDeviation (g[1], 23 * blockFrames, 24 * blockFrames, [&] (size_t) { return c.expected; }),
            1e-4);
        EXPECT_LT (worstDeviation (g[0], 0, 24 * blockFrames, [] (size_t) { return 1.0; }), 1e-12);
    }
}

// After a block at the floor, the gain rises back towards 1 with 40 ms while the track carries
// signal that matches no louder track, otherwise with 180 ms.
TEST (BleedReducer, ReleaseFollowsWhatTheTrackCarries)
{
    struct Case
    {
        char const* name;
        test::Generator second; // the victim's second block
        double tau;
    };
    auto const a = test::noise (-20, 5);
    auto const copy = delayed (a, copyDelay, -10);
    auto const own = test::noise (-20, 99);
    for (auto const& c : {
             Case{ "its own voice, as loud as the source", own, 0.04 },
             Case{ "silence", test::silence(), 0.18 },
             Case{ "the copy under an equally loud voice of its own", sum (copy, delayed (own, 0, -10)),
                   0.18 },
         })
    {
        SCOPED_TRACE (c.name);
        auto const b = [=] (int ch, juce::int64 i)
        { return i < blockFrames ? copy (ch, i) : c.second (ch, i); };
        BleedReducer reducer (2, 2);
        auto const g = runSession (reducer, { a, b }, 2 * blockFrames);
        double const start = g[1][0][blockFrames - 1];
        ASSERT_LT (start, 0.26);
        double const factor = releaseFactor (c.tau);
        EXPECT_LT (worstDeviation (g[1], blockFrames, 2 * blockFrames,
                                   [&] (size_t i) {
                                       return 1.0 - (1.0 - start) *
                                                        std::pow (factor, (double) (i - blockFrames + 1));
                                   }),
                   1e-5);
    }
}

// Strength 0 or a single track passes the audio through bit for bit and keeps no history; a
// strength below 0 counts as off.
TEST (BleedReducer, OffOrSingleTrackChangesNothing)
{
    struct Case
    {
        int strength;
        size_t tracks;
    };
    auto const a = test::noise (-20, 2);
    auto const b = delayed (a, copyDelay, -10);
    for (auto c : { Case{ 0, 2 }, Case{ -1, 2 }, Case{ 3, 1 } })
    {
        SCOPED_TRACE (testing::Message() << "strength " << c.strength << ", " << c.tracks << " tracks");
        std::vector<test::Generator> refs{ b, a };
        refs.resize (c.tracks);
        BleedReducer reducer ((int) c.tracks, c.strength);
        auto const out = runSession (reducer, refs, 10 * blockFrames, true);
        for (size_t t = 0; t < c.tracks; ++t)
        {
            EXPECT_EQ (changedFrames (out[t], refs[t]), 0);
            EXPECT_EQ (reducer.gain ((int) t), 1.0);
            EXPECT_TRUE (reducer.envelope ((int) t).empty());
        }
    }
}

TEST (BleedReducer, CancelLeavesTargetsAndStateAlone)
{
    std::vector<juce::AudioBuffer<float>> references (2, juce::AudioBuffer<float> (channels, blockFrames));
    auto const a = test::noise (-20, 4);
    auto const b = delayed (a, copyDelay, -10);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockFrames; ++i)
        {
            references[0].setSample (c, i, a (c, i));
            references[1].setSample (c, i, b (c, i));
        }
    auto targets = references;
    std::atomic<bool> cancel{ true };

    BleedReducer reducer (2, 2);
    test::expectError ([&] { reducer.process (references, targets, blockFrames, cancel); }, "Cancelled");
    for (size_t t = 0; t < 2; ++t)
    {
        EXPECT_EQ (changedFrames (samplesOf (targets[t]), t == 0 ? a : b), 0);
        EXPECT_EQ (reducer.gain ((int) t), 1.0);
        EXPECT_TRUE (reducer.envelope ((int) t).empty());
    }

    // Off does not look at the flag at all.
    BleedReducer off (2, 0);
    EXPECT_NO_THROW (off.process (references, targets, blockFrames, cancel));
}

// A final short block is measured only over its valid frames, its last envelope chunk is shorter,
// and the gain touches exactly the valid frames.
TEST (BleedReducer, ShortFinalBlock)
{
    constexpr int n = 5003;
    auto const a = chunkModulated ([] (juce::int64) { return 0.2; }, 21);
    // A short delay: in a short block the source's last values pair with the copy's zero padding,
    // which costs a 30 ms copy too much correlation to reach the floor within this block.
    auto const b = delayed (a, 48, -10);
    auto const junk = test::noise (0, 77); // beyond numSamples: must be ignored

    std::vector<juce::AudioBuffer<float>> references (2, juce::AudioBuffer<float> (channels, blockFrames));
    std::vector<juce::AudioBuffer<float>> targets (2, juce::AudioBuffer<float> (channels, blockFrames));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockFrames; ++i)
        {
            references[0].setSample (c, i, i < n ? a (c, i) : junk (c, i));
            references[1].setSample (c, i, i < n ? b (c, i) : junk (c, i + 99));
            targets[0].setSample (c, i, 1.0f);
            targets[1].setSample (c, i, 1.0f);
        }
    std::atomic<bool> cancel{ false };
    BleedReducer reducer (2, 1);
    reducer.process (references, targets, n, cancel);

    double const gentleFloor = 0.501187;
    for (int c = 0; c < channels; ++c)
    {
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR (targets[1].getSample (c, i),
                         gentleFloor + (1.0 - gentleFloor) * std::pow (attack, i + 1.0), 1e-6)
                << i;
            ASSERT_EQ (targets[0].getSample (c, i), 1.0f) << i;
        }
        for (int i = n; i < blockFrames; ++i)
        {
            ASSERT_EQ (targets[0].getSample (c, i), 1.0f) << i;
            ASSERT_EQ (targets[1].getSample (c, i), 1.0f) << i;
        }
    }

    auto const& envelope = reducer.envelope (0);
    ASSERT_EQ (envelope.size(), 20u); // ceil (5003 / 256)
    for (double value : envelope)
        EXPECT_NEAR (value, 0.2, 1e-7);
    EXPECT_NEAR (reducer.envelope (1).back(), 0.2 * fromDb (-10), 1e-7);
}

// Only the four most energetic louder tracks are compared with a victim.
TEST (BleedReducer, AtMostFourLouderTracksAreCompared)
{
    struct Case
    {
        size_t source; // index of the track the victim copies; tracks 0..4 get quieter with the index
        double expected;
    };
    for (auto c : { Case{ 0, 0.251189 }, Case{ 3, 0.251189 }, Case{ 4, 1.0 } })
    {
        SCOPED_TRACE (c.source);
        std::vector<test::Generator> refs;
        for (juce::uint32 t = 0; t < 5; ++t)
            refs.push_back (test::noise (-20.0 - 0.5 * t, 100 + t));
        refs.push_back (delayed (refs[c.source], copyDelay, -12));
        BleedReducer reducer ((int) refs.size(), 2);
        auto const g = runSession (reducer, refs, blockFrames);
        EXPECT_NEAR (g[5][0][blockFrames - 1], c.expected, 1e-5);
        for (size_t t = 0; t < 5; ++t)
            EXPECT_EQ (reducer.gain ((int) t), 1.0);
    }
}
