/*
 * Checks a two-sided audio player by rendering it offline and comparing samples with values worked
 * out in the test. The sources are mostly constant-level files, so one output value tells which
 * side, gain or channel was heard. A typical test loads a file or pair, prepares a device rate,
 * calls play and then pulls audio in callbacks of a chosen size. Level changes are checked against
 * a 15 ms linear ramp, which is 720 samples at 48 kHz. The gain calculation is tested on its own
 * as a table of measurements and expected factors.
 */
#include "ComparisonPlayerFixtures.h"
#include "vantorell/ComparisonPlayer.h"

#include <limits>
#include <string>
#include <vector>

using namespace vantorell;
using namespace vantorell::playertests;
using test::TempDir;

// Transport, side switching, loudness matching, looping, output channels and loading.

TEST (ComparisonGains, TurnsTheLouderSideDownAndKeepsPeakHeadroom)
{
    struct Case
    {
        char const* name;
        Analysis original, processed;
        bool matched;
        // Expected linear factors, not decibels, for the original and the processed side.
        double gainO, gainP;
    };
    // Fed in as a loudness below: a NaN must switch matching off, not spread into the gains.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // Arguments are loudness first, then true peak. The expected gains follow two steps: when
    // matching is on and both loudnesses are usable, the louder side drops by the difference; then
    // both sides drop equally until the higher remaining peak is at -1 dBTP. For -20/+2 against
    // -16/-1, matching gives 0 and -4 dB, leaving peaks of +2 and -5; the +2 is 3 dB over, so the
    // results are -3 and -7 dB. No expected gain exceeds 1, so quiet material is not raised.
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
    // Pins the result to a literal, since the table's expectations rely on the fromDb helper:
    // 10^(-4/20) is about 0.631.
    EXPECT_NEAR (comparisonGains (measurement (-20, -3), measurement (-16, -1), true).second, 0.631, 1e-3);
}

// The ramp length is a time, not a sample count, so it is checked at two device rates: 720 samples
// at 48 kHz and 661.5 at 44.1 kHz.
TEST (ComparisonPlayer, SwitchingSidesCrossfadesOverFifteenMilliseconds)
{
    for (double const rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        DcPair pair (rate);
        auto const before = render (pair.player, 1000, 512);
        for (float v : before[0])
            ASSERT_EQ (v, 0.25f);

        // Earlier output settled on the original at 0.25, so the fade begins with the first sample
        // rendered after this call.
        pair.player.selectProcessed (true);
        auto const out = render (pair.player, 2000, 512);
        double const fade = 0.015 * rate; // 720 samples at 48 kHz
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < out[c].size(); ++i)
            {
                // The first sample after the switch has already moved one step, hence i + 1. At 48
                // kHz, sample 359 has m = 0.5 and should read 0.25 * 0.5 + 0.75 * 0.5 = 0.5.
                double const m = std::min ((double) (i + 1) / fade, 1.0);
                ASSERT_NEAR (out[c][i], 0.25 * (1.0 - m) + 0.75 * m, 1e-5) << "sample " << i;
            }
        // Brackets the end of the fade. At 48 kHz, index 718 has m = 719/720 and reads about
        // 0.7493, still short of the target; index 721 must equal 0.75 exactly, so the ramp has to
        // land on its target without leftover rounding error.
        EXPECT_LT (out[0][(size_t) fade - 2], 0.75f - 1e-4f);
        EXPECT_EQ (out[0][(size_t) fade + 1], 0.75f);
    }
}

// The fade must wait while paused. If the silent callbacks used it up, resuming would jump
// straight from 0.75 to 0.25.
TEST (ComparisonPlayer, SideSwitchedWhilePausedRampsInAfterResuming)
{
    DcPair pair;
    pair.player.selectProcessed (true);
    // 2048 samples outlast the 720-sample fade, so the processed side is fully in before the
    // pause.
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
        // Counts down from the processed side: the first resumed sample is at 719/720, and the
        // original is reached at index 719.
        double const m = std::max (1.0 - (double) (i + 1) / 720.0, 0.0);
        ASSERT_NEAR (out[0][i], 0.25 * (1.0 - m) + 0.75 * m, 1e-5) << "sample " << i;
    }
}

// A processed file that does not exist is accepted by load and leaves only the original, whereas a
// missing original is an error, as the rejection test further down shows. Selecting the absent
// side must leave the output at 0.25 from the first sample.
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
    // No ramp is allowed here: the very first sample must already carry the -4 dB gain, because
    // the measurements arrived while nothing was sounding.
    pair.player.play();
    auto const first = render (pair.player, 512, 512);
    for (float v : first[0])
        ASSERT_NEAR (v, 0.25 * fromDb (-4), 1e-6);

    // Both peaks are at or below -1 dBTP, so without matching the target gain is 1.
    pair.player.setMatched (false);
    auto const out = render (pair.player, 1024, 512);
    for (size_t i = 0; i < out[0].size(); ++i)
    {
        // The gain moves by a fixed 1/720 per sample instead of taking 15 ms for every change.
        // From 0.631 to 1 is a distance of 0.369, which is covered in 266 samples.
        double const gain = std::min (fromDb (-4) + (double) (i + 1) / 720.0, 1.0);
        ASSERT_NEAR (out[0][i], 0.25 * gain, 1e-5) << "sample " << i;
    }
}

// The end must fall on the exact output frame even when file and device rates differ or the end
// lies inside a callback.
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

        // Asks for 3000 frames beyond the end, so that silence after the last frame and the
        // automatic stop can both be observed.
        auto const out = render (player, c.outputFrames + 3000, c.callbackSize);
        EXPECT_FALSE (player.isPlaying());
        EXPECT_NEAR (player.getPosition(), player.getDuration(), 1e-12);
        EXPECT_DOUBLE_EQ (player.getDuration(), (double) c.frames / c.fileRate);
        // Guards against ending one frame early; the loop below guards against ending late.
        EXPECT_NE (out[0][(size_t) c.outputFrames - 1], 0.0f);
        for (size_t i = (size_t) c.outputFrames; i < out[0].size(); ++i)
            ASSERT_EQ (out[0][i], 0.0f) << "sample " << i;
        // Exact values are required only without a rate change, since resampling may alter them
        // slightly, above all near the edges.
        if (c.fileRate == c.deviceRate)
        {
            for (size_t i = 0; i < (size_t) c.outputFrames; ++i)
                ASSERT_EQ (out[0][i], 0.5f) << "sample " << i;
        }

        // Play at the end rewinds at once: the position must read 0 before any further callback
        // has run.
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
    // Starts 100 frames before the end, so the wrap falls inside the single 512-frame callback.
    player.seek (900.0 / 48000.0);
    player.play();

    auto const out = render (player, 512, 512);
    // Output 99 is file frame 999 and output 100 is frame 0, with no gap or repeated frame
    // between. The callback ends at (900 + 512) % 1000 = 412, the position checked below.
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
    // Outputs beyond the file's channels repeat its last channel, so a third output gets the right
    // channel and mono reaches every output. With a single output, a stereo file gives its left
    // channel alone: 0.2, not a 0.3 average.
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
    // A play request made before prepareToPlay is dropped, not remembered, which is why play is
    // called again after preparing.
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
    // Releasing silences the output without cancelling playback: sound returns after preparing,
    // with no second play call.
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
    // One frame longer than the good file, so even the smallest difference in length must be
    // refused.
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
    // Sets up a player that is audibly on the processed side, so a failed load that disturbs the
    // pair, the selection or the playing state would show.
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
    // 0.6 is the processed level of the first pair: the failed loads changed neither the files nor
    // the selected side.
    for (float v : renderLeft (player, 512, 512))
        ASSERT_EQ (v, 0.6f);

    // A successful load replaces the pair and stops at 0 on the original side.
    player.load (goodProcessed, good, nullptr, {});
    EXPECT_FALSE (player.isPlaying());
    EXPECT_EQ (player.getPosition(), 0.0);
    player.play();
    // The files are now swapped, so 0.6 belongs to the original side. Had the old selection
    // survived the load, the output would be 0.2.
    for (float v : renderLeft (player, 512, 512))
        ASSERT_EQ (v, 0.6f);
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

        // Expected output length: 480000 frames at speed 1, 640000 at 0.75, 384000 at 1.25 and
        // 240000 at 2.
        auto const total = (int) std::llround ((double) frames / speed);
        int const second = (int) rate;
        std::vector<float> out;
        std::vector<size_t> switches;
        bool processedHeard = false;
        // Renders whole seconds until at least 4096 samples past the end are covered. At speed 1
        // that is 11 passes, or 528000 samples.
        for (int done = 0; done < total + 4096; done += second)
        {
            auto const part = renderLeft (player, second, 512);
            out.insert (out.end(), part.begin(), part.end());
            processedHeard = ! processedHeard;
            player.selectProcessed (processedHeard);
            // Records the index of the first sample rendered after the switch, which is where its
            // fade starts.
            switches.push_back (out.size());
        }

        EXPECT_FALSE (player.isPlaying());
        EXPECT_DOUBLE_EQ (player.getPosition(), player.getDuration());
        for (size_t i = (size_t) total; i < out.size(); ++i)
            ASSERT_EQ (out[i], 0.0f) << "nothing after the end, sample " << i;

        // The largest step either side takes on its own, away from any switch, plus the fade's step.
        auto near = [&] (size_t i)
        {
            // The 800 samples cover the 720-sample fade with some margin. Writing i + 2 >= s
            // instead of subtracting from s keeps the unsigned arithmetic from wrapping.
            for (auto s : switches)
                if (i + 2 >= s && i < s + 800)
                    return true;
            return false;
        };
        float steady = 0.0f;
        // Stops before the final sample, so the step from signal to silence is not counted as
        // normal movement.
        for (size_t i = 1; i < (size_t) total - 1; ++i)
            if (! near (i))
                steady = std::max (steady, std::abs (out[i] - out[i - 1]));
        // The most the mix itself can add per sample: the amplitudes are about 0.603 and 0.299,
        // and their difference spread over 720 samples is about 0.0004. An abrupt switch could
        // jump by up to 0.30.
        float const fadeStep = (float) ((fromDb (-4.4) - fromDb (-10.5)) / (0.015 * rate));
        for (auto s : switches)
            for (size_t i = s; i < std::min (s + 800, (size_t) total - 1); ++i)
                ASSERT_LE (std::abs (out[i] - out[i - 1]), steady * 1.05f + fadeStep) << "at sample " << i;
    }
}
