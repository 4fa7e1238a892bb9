#include "ComparisonPlayerFixtures.h"
#include "vantorell/ComparisonPlayer.h"

#include <atomic>
#include <limits>

using namespace vantorell;
using namespace vantorell::playertests;
using test::TempDir;

// Pitch-preserved playback speed: its range, position, timeline, seeking, looping and cancelling.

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
