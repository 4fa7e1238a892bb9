// Delivery settings: the true-peak ceiling, the output sample rate (limited and verified at the
// delivered rate), the RMS target, and the ACX check with its definitions of RMS and noise floor.

#include "deliver/Exports.h"
#include "Fixtures.h"
#include "io/Mp3Frames.h"
#include "vantorell/Delivery.h"

#include <limits>

using namespace vantorell;

namespace
{

/** Speech-like phrases of 1.2 s with 0.6 s pauses holding noise at pauseDb, plus a 1 kHz square
    wave under the speech whose hard edges overshoot between samples once its rate is converted. */
test::Generator phrases (double rate, double pauseDb, double squareDb = -30.0)
{
    auto const hiss = test::noise (pauseDb, 7);
    double const square = std::pow (10.0, squareDb / 20.0);
    return [=] (int c, juce::int64 i)
    {
        double const t = (double) i / rate;
        bool const speaking = std::fmod (t, 1.8) < 1.2;
        if (! speaking)
            return hiss (c, i);
        double const edge = std::fmod (t * 1000.0, 1.0) < 0.5 ? square : -square;
        return (float) (2.0 * test::speechLike (3, t) + edge);
    };
}

Settings quick()
{
    Settings s;
    s.speechAware = false; // no content estimation: these tests are about delivery
    return s;
}

struct DeliverySettings : ::testing::Test
{
    test::TempDir files;
    std::atomic<bool> cancel{ false };
};

} // namespace

TEST_F (DeliverySettings, OutputTruePeakStaysUnderTheChosenCeilingInWavAndMp3)
{
    auto const input =
        test::writeWav (files.file ("hot.wav"), 48000, 2, 3 * 48000, phrases (48000, -70.0, -12.0));
    struct Row
    {
        double ceiling;
        int kbps; // 0 for WAV
    };
    Row const rows[] = { { -0.1, 0 }, { -1.0, 0 }, { -3.0, 0 }, { -6.0, 0 }, { -3.0, 192 }, { -0.5, 320 } };
    int n = 0;
    for (auto const& row : rows)
    {
        SCOPED_TRACE (juce::String (row.ceiling) + " dBTP, " + juce::String (row.kbps) + " kbps");
        auto s = quick();
        s.targetLUFS = customTargetMaximum; // louder than the ceilings allow: the limiter works hard
        s.truePeakCeiling = row.kbps > 0 ? detail::mp3PreviewCeiling (row.kbps, row.ceiling) : row.ceiling;
        if (row.kbps == 0)
        {
            auto const out = files.file ("out" + juce::String (n++) + ".wav");
            auto const r = Engine().process (input, out, s, cancel, {});
            auto const measured = Engine().analyze (out, cancel, {}, false);
            EXPECT_LE (measured.truePeakDb, row.ceiling);
            EXPECT_NEAR (measured.truePeakDb, r.processed.truePeakDb, 0.01);
            // Held close under the ceiling, not far below it.
            EXPECT_GT (measured.truePeakDb, row.ceiling - 1.0) << limitingText (r.limiting);
        }
        else
        {
            auto const r = Engine().preview (input, s, cancel, {});
            auto const out = files.file ("out" + juce::String (n++) + ".mp3");
            auto const mp3 = detail::exportMP3 (r, out, row.kbps, cancel, {}, row.ceiling);
            EXPECT_LE (mp3.truePeakDb, row.ceiling + 0.01);
            EXPECT_NEAR (Engine().analyze (out, cancel, {}, false).truePeakDb, mp3.truePeakDb, 0.01);
        }
    }
}

TEST_F (DeliverySettings, OutputRateIsTheChosenOneAndVerifiedAtIt)
{
    struct Row
    {
        double inputRate, outputRate; // 0 keeps the source's
        int channels;
        bool shortenPauses;
    };
    Row const rows[] = {
        { 48000, 44100, 2, false }, { 44100, 48000, 1, false }, { 44100, 0, 2, false },
        { 22050, 48000, 2, false }, { 48000, 44100, 1, true },
    };
    int n = 0;
    for (auto const& row : rows)
    {
        SCOPED_TRACE (juce::String (row.inputRate) + " -> " + juce::String (row.outputRate) +
                      (row.shortenPauses ? " with cuts" : ""));
        auto const rate = row.inputRate;
        // With cuts: two phrases around a 3 s pause that is shortened.
        test::Generator gen = phrases (rate, -75.0, -14.0);
        if (row.shortenPauses)
            gen = [gen, rate] (int c, juce::int64 i)
            {
                double const t = (double) i / rate;
                return t >= 1.2 && t < 4.2 ? 0.0f : gen (c, i);
            };
        auto const input = test::writeWav (files.file ("in" + juce::String (n) + ".wav"), rate, row.channels,
                                           (juce::int64) (6 * rate), gen);
        auto s = quick();
        s.targetLUFS = -14.0;
        s.outputSampleRate = row.outputRate;
        s.shortenPauses = row.shortenPauses;
        auto const out = files.file ("out" + juce::String (n++) + ".wav");
        auto const r = Engine().process (input, out, s, cancel, {});

        double const delivered = row.outputRate > 0.0 ? row.outputRate : rate;
        auto const info = audioFileInfo (out);
        EXPECT_EQ (info.sampleRate, delivered);
        EXPECT_EQ (info.channels, row.channels);
        EXPECT_EQ (r.processed.sampleRate, delivered);
        // What was verified is what was delivered: the same peaks and loudness when measured again.
        auto const measured = Engine().analyze (out, cancel, {}, false);
        EXPECT_LE (measured.truePeakDb, s.truePeakCeiling);
        EXPECT_NEAR (measured.truePeakDb, r.processed.truePeakDb, 0.01);
        EXPECT_NEAR (measured.integratedLufs, r.processed.integratedLufs, 0.01);
        EXPECT_NEAR (r.processed.integratedLufs, -14.0, 0.5);

        if (row.shortenPauses)
            EXPECT_TRUE (r.edits.hasCuts());
        else
            EXPECT_NEAR (r.processed.duration, 6.0, 0.001);
        // The A/B pair plays at one rate and length.
        if (row.outputRate > 0.0 || r.edits.hasCuts())
        {
            ASSERT_NE (r.comparisonAsset, nullptr);
            auto const original = audioFileInfo (r.comparisonAsset->file);
            EXPECT_EQ (original.sampleRate, delivered);
            EXPECT_EQ (original.frames, info.frames);
            EXPECT_EQ (r.comparison.sampleRate, delivered);
        }
        else
        {
            EXPECT_EQ (r.comparisonAsset, nullptr);
        }
    }
}

TEST_F (DeliverySettings, InvalidRatesAndRmsTargetsAreRefusedBeforeWork)
{
    auto const input = test::writeWav (files.file ("in.wav"), 44100, 1, 44100, phrases (44100, -70.0));
    struct Row
    {
        double rate;
        double rms;
    };
    Row const rows[] = { { 4000.0, -20.0 }, { 500000.0, -20.0 }, { -44100.0, -20.0 },
                         { 0.0, 3.0 },      { 0.0, -80.0 },      { 0.0, std::nan ("") } };
    for (auto const& row : rows)
    {
        auto s = quick();
        s.outputSampleRate = row.rate;
        s.targetRmsDb = row.rms;
        auto const out = files.file ("never.wav");
        test::expectError ([&] { Engine().process (input, out, s, cancel, {}); },
                           "Invalid loudness settings");
        EXPECT_FALSE (out.exists());
    }
}

TEST (DeliveryMeasures, RmsAndNoiseFloorOfWindows)
{
    // Windows of 100 ms at the given levels (dBFS); the last may be shorter (duration says so).
    auto analysis = [] (std::vector<double> const& levels, double duration)
    {
        Analysis a;
        a.duration = duration;
        for (size_t i = 0; i < levels.size(); ++i)
        {
            Window w;
            w.start = 0.1 * (double) i;
            w.rmsDb = levels[i];
            a.windows.push_back (w);
        }
        return a;
    };
    std::vector<double> speechThenQuiet (20, -20.0);
    speechThenQuiet.insert (speechThenQuiet.begin() + 10, { -70.0, -70.0, -70.0, -70.0, -70.0 });
    std::vector<double> shortQuiet (20, -20.0);
    shortQuiet.insert (shortQuiet.begin() + 10, { -70.0, -70.0, -70.0 }); // only 0.3 s quiet

    struct Row
    {
        char const* name;
        Analysis a;
        double rms, floor;
    };
    Row const rows[] = {
        { "steady", analysis (std::vector<double> (30, -20.0), 3.0), -20.0, -20.0 },
        // 20 windows at -20 and 5 at -70: the power mean is 20/25 of -20 dB's.
        { "quiet stretch", analysis (speechThenQuiet, 2.5), -20.0 + 10.0 * std::log10 (0.8), -70.0 },
        // The quietest 0.5 s holds 0.2 s of speech: 2/5 of -20 dB's power.
        { "short quiet", analysis (shortQuiet, 2.3), -20.0 + 10.0 * std::log10 (20.0 / 23.0),
          -20.0 + 10.0 * std::log10 (0.4 + 0.6 * 1e-5) },
        // A last window of 50 ms weighs half.
        { "short last window", analysis ({ -20.0, -100.0 }, 0.15), -20.0 + 10.0 * std::log10 (2.0 / 3.0),
          -20.0 + 10.0 * std::log10 (2.0 / 3.0) },
        { "silence", analysis (std::vector<double> (10, -100.0), 1.0), -100.0, -100.0 },
        { "nothing", Analysis{}, -100.0, -100.0 },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_NEAR (programmeRmsDb (row.a), row.rms, 1e-4);
        EXPECT_NEAR (noiseFloorDb (row.a), row.floor, 1e-6);
    }
}

TEST_F (DeliverySettings, AcxDeliveryMeetsItsRequirementsOrSaysWhichItMisses)
{
    struct Row
    {
        char const* name;
        double pauseDb; // noise in the pauses
        bool mp3;
        bool rms, peak, noise, format;
    };
    Row const rows[] = {
        // The hiss of a quiet room: room tone well under the limit.
        { "clean MP3", -75.0, true, true, true, true, true },
        // Room noise 30 dB under the speech: the leveling brings it up with the speech.
        { "noisy MP3", -45.0, true, true, true, false, true },
        { "clean WAV", -75.0, false, true, true, true, false },
        // Digital silence between the phrases: no room tone, which no noise floor makes up for.
        { "silent MP3", -std::numeric_limits<double>::infinity(), true, true, true, false, true },
    };
    int n = 0;
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto const input = test::writeWav (files.file ("in" + juce::String (n) + ".wav"), 48000, 1, 9 * 48000,
                                           phrases (48000, row.pauseDb, -40.0));
        auto s = acxSettings (quick());
        EXPECT_EQ (s.outputSampleRate, acxDelivery.sampleRate);
        auto const out = files.file ("out" + juce::String (n++) + (row.mp3 ? ".mp3" : ".wav"));
        Analysis delivered;
        if (row.mp3)
        {
            s.truePeakCeiling = detail::mp3PreviewCeiling (acxDelivery.kbps, acxDelivery.peakCeilingDb);
            auto const r = Engine().preview (input, s, cancel, {});
            delivered = detail::exportMP3 (r, out, acxDelivery.kbps, cancel, {}, acxDelivery.peakCeilingDb);
            EXPECT_EQ (detail::mp3ConstantBitrate (out), acxDelivery.kbps);
        }
        else
        {
            auto const r = Engine().process (input, out, s, cancel, {});
            delivered = r.processed;
            EXPECT_NEAR (programmeRmsDb (r.processed), acxDelivery.rmsTargetDb, 0.5);
            EXPECT_EQ (detail::mp3ConstantBitrate (out), 0);
        }

        auto const check = checkAcx (delivered, out);
        auto const text = acxText (check);
        SCOPED_TRACE (text);
        EXPECT_NEAR (check.rmsDb, acxDelivery.rmsTargetDb, 0.5);
        EXPECT_EQ (check.rmsMet, row.rms);
        EXPECT_EQ (check.peakMet, row.peak);
        EXPECT_EQ (check.noiseFloorMet, row.noise);
        EXPECT_EQ (check.formatMet, row.format);
        EXPECT_EQ (check.met(), row.rms && row.peak && row.noise && row.format);
        EXPECT_EQ (check.sampleRate, 44100.0);
        EXPECT_TRUE (text.startsWith ("ACX: RMS " + juce::String (check.rmsDb, 1) + " dBFS met"));
        EXPECT_EQ (check.roomTone, std::isfinite (row.pauseDb));
        if (check.roomTone)
            EXPECT_TRUE (text.contains ("noise floor " + juce::String (check.noiseFloorDb, 1) + " dBFS" +
                                        (row.noise ? " met" : " not met")));
        else
            EXPECT_TRUE (text.contains ("no room tone (digital silence) not met"));
        EXPECT_TRUE (text.endsWith (row.mp3 ? "44.1 kHz 192 kbps CBR MP3 met" : "44.1 kHz WAV not met"));
    }
}
