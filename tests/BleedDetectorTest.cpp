#include "multitrack/BleedDetector.h"
#include "Fixtures.h"

using namespace vantorell;

namespace
{
constexpr double rate = 48000.0;
constexpr int windowFrames = detail::BleedDetector::windowFrames;

/** What a span of the session holds: who talks, from and to (seconds). */
struct Turn
{
    bool a, b;
    double from, to;
};

// A talks alone, then B alone, then both at once; silence between.
std::vector<Turn> const turns{ { true, false, 0.5, 2.5 },
                               { false, true, 3.0, 5.0 },
                               { true, true, 5.5, 7.0 } };
constexpr double sessionSeconds = 7.5;

bool talks (bool a, double t)
{
    for (auto const& turn : turns)
        if ((a ? turn.a : turn.b) && t >= turn.from && t < turn.to)
            return true;
    return false;
}

/** A speaker's voice at its own microphone: white noise at about -25 dBFS while they talk (as
    wide as speech at the detector's 6 kHz; a narrow-band stand-in correlates by chance over 100 ms).
    The two voices read the noise far apart, so that they are unrelated. */
float voice (bool a, double t)
{
    static auto const noise = test::noise (-20.0, 7u);
    auto const frame = (juce::int64) std::llround (t * rate) + (a ? 0 : 100'000'000);
    return talks (a, t) ? noise (0, frame) : 0.0f;
}

/** The detector's decisions over the session: track 1 hears A, track 2 hears B, each with the other
    voice delayMs later and bleedDb down; track 2's whole microphone is gainDb hotter. */
std::vector<std::vector<bool>> detect (double delayMs, double bleedDb, double gainDb, int block)
{
    double const bleed = std::pow (10.0, bleedDb / 20.0), gain = std::pow (10.0, gainDb / 20.0);
    auto const frames = (juce::int64) (sessionSeconds * rate);
    detail::BleedDetector detector (2);
    std::vector<juce::AudioBuffer<float>> buffers{ { 2, block }, { 1, block } };
    std::atomic<bool> cancel{ false };
    for (juce::int64 position = 0; position < frames; position += block)
    {
        int const n = (int) std::min<juce::int64> (block, frames - position);
        for (int i = 0; i < n; ++i)
        {
            double const t = (double) (position + i) / rate, late = t - delayMs * 0.001;
            float const one = voice (true, t) + (float) bleed * voice (false, late);
            buffers[0].setSample (0, i, one);
            buffers[0].setSample (1, i, one);
            buffers[1].setSample (0, i,
                                  (float) gain * (voice (false, t) + (float) bleed * voice (true, late)));
        }
        detector.push (buffers, n, cancel);
    }
    return detector.finish();
}
} // namespace

// Each microphone hears the other speaker later and quieter. Windows well inside a turn: the
// silent track of a solo turn is bleed, the talking one is not, and with both talking neither is;
// silence is never bleed. The direction of the delay decides, not the level: a hotter microphone
// whose pickup is louder than the other track's own voice is still the bleed.
TEST (BleedDetector, ThePickupOfTheOtherSpeakerIsBleed)
{
    struct Case
    {
        char const* name;
        double delayMs, bleedDb, gainDb;
        int block;
    };
    Case const cases[] = {
        { "10 ms, 12 dB down", 10.0, -12.0, 0.0, 8192 },
        { "30 ms, 20 dB down", 30.0, -20.0, 0.0, 8192 },
        { "70 ms, 12 dB down, odd blocks", 70.0, -12.0, 0.0, 1000 },
        { "hot microphone: pickup louder than the source", 20.0, -12.0, 18.0, 8192 },
        { "no delay: the quieter copy is the bleed", 0.0, -12.0, 0.0, 8192 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto const bleed = detect (c.delayMs, c.bleedDb, c.gainDb, c.block);
        ASSERT_EQ (bleed.size(), 2u);
        ASSERT_EQ (bleed[0].size(), (size_t) std::ceil (sessionSeconds * rate / windowFrames));
        ASSERT_EQ (bleed[1].size(), bleed[0].size());
        int checked = 0;
        for (size_t w = 0; w < bleed[0].size(); ++w)
        {
            double const from = (double) w * 0.1, to = from + 0.1;
            auto const inside =
                std::find_if (turns.begin(), turns.end(),
                              [&] (Turn const& t) { return from >= t.from + 0.2 && to <= t.to - 0.2; });
            bool const silent =
                std::none_of (turns.begin(), turns.end(),
                              [&] (Turn const& t) { return from < t.to + 0.2 && to > t.from - 0.2; });
            if (silent)
            {
                EXPECT_FALSE (bleed[0][w]) << w;
                EXPECT_FALSE (bleed[1][w]) << w;
                continue;
            }
            if (inside == turns.end())
                continue;
            ++checked;
            EXPECT_EQ (bleed[0][w], ! inside->a) << "track 1, window " << w;
            EXPECT_EQ (bleed[1][w], ! inside->b) << "track 2, window " << w;
        }
        EXPECT_GT (checked, 40);
    }
}

TEST (BleedDetector, FewerThanTwoTracksHaveNoBleed)
{
    std::atomic<bool> cancel{ false };
    detail::BleedDetector one (1);
    std::vector<juce::AudioBuffer<float>> buffer{ { 1, 8192 } };
    for (int i = 0; i < 8192; ++i)
        buffer[0].setSample (0, i, test::speechLike (5u, i / rate));
    one.push (buffer, 8192, cancel);
    auto const flags = one.finish();
    ASSERT_EQ (flags.size(), 1u);
    EXPECT_EQ (flags[0].size(), 2u);
    EXPECT_EQ (std::count (flags[0].begin(), flags[0].end(), true), 0);

    detail::BleedDetector none (0);
    EXPECT_TRUE (none.finish().empty());
}

TEST (BleedDetector, CancelIsChecked)
{
    std::atomic<bool> cancel{ true };
    detail::BleedDetector detector (2);
    std::vector<juce::AudioBuffer<float>> buffers{ { 1, 16 }, { 1, 16 } };
    EXPECT_THROW (detector.push (buffers, 16, cancel), Cancelled);
}
