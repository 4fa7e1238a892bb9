/*
 * Exercises the player with read-ahead on, where a callback can arrive before its audio is ready.
 * One test lets a device thread pull blocks while the main thread changes every control. The other
 * two pull blocks on the test's own thread and treat an unmoved position as the sign of a dropout:
 * the same place is asked for again until the audio arrives. That makes the outcome independent of
 * how fast the read-ahead fills, so samples can be compared exactly.
 */
#include "ComparisonPlayerFixtures.h"
#include "vantorell/ComparisonPlayer.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace vantorell;
using namespace vantorell::playertests;
using test::TempDir;

// Playing from another thread and through the read-ahead.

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
    // The periods 5, 3 and 4 share no factor, so every mix of speed, side and looping comes round
    // once in 60 steps, more than three times in 200.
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
        // Odd multiples of 29 swap the two files. The last load is at 174, an even step, so the
        // run ends with the original first.
        if (i % 29 == 0)
            player.load (i % 2 == 0 ? original : processed, i % 2 == 0 ? processed : original, nullptr, {});
        if (i == 150)
            player.clear();
        if (i == 160)
            player.load (original, processed, nullptr, {});
        // Playback can stop at an unlooped end, and from 150 to 160 there is no pair to play.
        // Trying again at each step keeps the later controls acting on a playing player.
        if (! player.isPlaying())
            player.play();
        (void) player.getPosition();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    stop = true;
    // The thread uses player, stop and blocks by reference, so it must finish before they go out
    // of scope.
    device.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_DOUBLE_EQ (player.getDuration(), 2.0);
}

// The ramp starts at 1 / frames and never holds zero, so a zero first sample can only mean a
// dropout. Every other value names the frame it came from.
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
    // A block lasts 32768 / 48000 = 0.68 s, so even the seek to 3.0 ends near 3.68 s, inside the 4
    // s file.
    for (double const seekTo : { 2.5, 0.5, 3.0, 1.0, 2.0, 0.25 })
    {
        SCOPED_TRACE (seekTo);
        player.seek (seekTo);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        for (bool audible = false; ! audible;)
        {
            ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "read-ahead never caught up";
            // Read before rendering, since an audible block moves the position on by its whole
            // length.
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
                // A dropout must not use up any of the recording: the next try starts at the same
                // frame.
                EXPECT_EQ ((juce::int64) std::llround (player.getPosition() * rate), from);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        }
    }
    // Without at least one dropout the silent branch was never tested.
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
            // Counting only audible callbacks puts the switch after 100 x 512 = 51200 output
            // samples in both runs, however many dropouts came before.
            if (audibleCallbacks == 100)
                player.selectProcessed (true);
            double const before = player.getPosition();
            auto const out = render (player, 512, 512);
            // The isPlaying() check keeps the callback in which playback ends, even if it left the
            // position unchanged.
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
        // Tells a run that reached the end of the file from one cut off by the deadline.
        EXPECT_FALSE (player.isPlaying());
        return all;
    };
    auto const direct = play (false);
    auto const buffered = play (true);
    // Must hold before the loop, which indexes both runs by the length of the direct one.
    ASSERT_EQ (direct[0].size(), buffered[0].size());
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < direct[c].size(); ++i)
            ASSERT_EQ (direct[c][i], buffered[c][i]) << "channel " << c << " sample " << i;
}
