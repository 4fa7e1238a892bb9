/*
 * Runs previewTracks end to end: voice tracks are written as real WAV files, mixed, and the
 * resulting files are read back sample by sample or measured again. Inputs come from track and
 * noiseAt, while unreadable supplies a missing file, so the error text shows whether validation or
 * reading came first. Engine temporaries go to a folder apart from the inputs, where tests count
 * them by name prefix. A MixPreview keeps its files on disk while it lives, so tests read them
 * inside its scope and expect an empty folder afterwards.
 */
#include "vantorell/MixPreview.h"
#include "Fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace vantorell;
using test::expectError;
using test::TempDir;
using test::writeWav;

namespace
{
// The rate the mix is expected to have whatever the input files use; session seconds times this
// give mix frames.
constexpr double rate = 48000.0;
// Sentence that follows the leveling notes in the expected result message; the pause summary, when
// there is one, comes after it.
std::string const verified = "Export verified against loudness and true-peak measurements.";

/** Mean power over all channels of frames [from, to), dB. */
double levelDb (std::vector<std::vector<float>> const& audio, juce::int64 from, juce::int64 to)
{
    // Summed as double, since a float total would lose small squares over hundreds of thousands of
    // samples.
    double sum = 0.0;
    for (auto const& channel : audio)
        for (auto i = from; i < to; ++i)
            sum += (double) channel[(size_t) i] * (double) channel[(size_t) i];
    // Dividing by channels times frames lets ranges of different length and channel count be
    // compared: a constant 0.5 in every channel gives 10 * log10(0.25) = -6.02 dB. A silent range
    // gives minus infinity and an empty one NaN, so callers pass ranges that hold sound.
    return 10.0 * std::log10 (sum / (double) (audio.size() * (size_t) (to - from)));
}

/** Points the engine's temporary files at a private folder, so that leftovers can be counted. */
class MixPreviewTest : public ::testing::Test
{
protected:
    // The optional lets the override begin here and end in TearDown, while both folders still
    // exist.
    void SetUp() override { redirect.emplace (scratch.dir); }
    void TearDown() override { redirect.reset(); }

    // Looks at files in the top level of the scratch folder only; input WAVs lie in the other
    // folder and are not counted.
    juce::StringArray leftovers (juce::String const& prefix = "VANTORELL-") const
    {
        juce::StringArray names;
        for (auto const& f : scratch.dir.findChildFiles (juce::File::findFiles, false, prefix + "*"))
            names.add (f.getFileName());
        return names;
    }

    /** A float WAV in the test folder, inspected and placed in the session. */
    VoiceTrack track (juce::String const& name, int channels, double seconds, test::Generator gen,
                      double offset = 0.0, double volumeDb = 0.0, double fileRate = rate)
    {
        // The length is rounded to whole frames at the file's own rate: 3 s at 44.1 kHz is 132300
        // frames.
        auto const file = writeWav (files.file (name), fileRate, channels,
                                    (juce::int64) std::llround (seconds * fileRate), std::move (gen));
        std::atomic<bool> cancel{ false };
        auto t = inspectTrack (file, cancel, {});
        // Placement is set after inspection, which is given the file alone; offset and volume
        // belong to the session, not to the audio.
        t.offset = offset;
        t.volumeDb = volumeDb;
        return t;
    }

    /** White noise scaled to measure `lufs` integrated. */
    VoiceTrack noiseAt (juce::String const& name, int channels, double lufs, juce::uint32 seed,
                        double offset = 0.0)
    {
        // Measures the noise at a nominal 0 dB first, then writes it again with the difference as
        // gain. Loudness moves dB for dB with gain and the seed repeats the same noise, so a probe
        // at -3 LUFS with a target of -20 is rewritten at -17 dB. The float format keeps probe
        // samples beyond full scale.
        auto const probe = track (name, channels, 3.0, test::noise (0.0, seed));
        std::atomic<bool> cancel{ false };
        double const measured = Engine().analyze (probe.file, cancel, {}, false).integratedLufs;
        return track (name, channels, 3.0, test::noise (lufs - measured, seed), offset);
    }

    /** A track that names a file that does not exist: refused by the reader once it is read. */
    VoiceTrack unreadable (double volumeDb = 0.0, double offset = 0.0, bool muted = false) const
    {
        VoiceTrack t;
        t.file = files.file ("missing.wav");
        // Set by hand, because inspectTrack cannot be used on a file that does not exist.
        t.channels = 2;
        t.volumeDb = volumeDb;
        t.offset = offset;
        t.muted = muted;
        return t;
    }

    // Uses a flag that stays down; the cancel test calls previewTracks directly with a flag of its
    // own.
    MixPreview run (std::vector<VoiceTrack> const& tracks, Settings const& settings = {},
                    ProgressCallback progress = {})
    {
        std::atomic<bool> cancel{ false };
        return previewTracks (tracks, settings, cancel, std::move (progress));
    }

    // Declared before redirect, so the folders outlive the override even if TearDown does not run.
    TempDir scratch, files;
    std::optional<test::TemporaryDirectoryOverride> redirect;
};
} // namespace

// A count outside 1 to 32 must be refused before a file is opened, progress is reported or a
// temporary is created. As the tracks name a missing file, the error text tells which check came
// first.
TEST_F (MixPreviewTest, TrackCountIsCheckedBeforeAnythingIsRead)
{
    struct Case
    {
        size_t tracks;
        std::string error;
    };
    // 32 tracks pass the check and fail only when the first file is opened.
    for (auto const& c :
         { Case{ 0, "Add between 1 and 32 voice tracks" }, Case{ 33, "Add between 1 and 32 voice tracks" },
           Case{ 32, "Cannot open input file missing.wav: no such file" } })
    {
        SCOPED_TRACE (c.tracks);
        std::vector<VoiceTrack> const tracks (c.tracks, unreadable());
        bool progressed = false;
        expectError ([&] { run (tracks, {}, [&] (double, juce::String const&) { progressed = true; }); },
                     c.error);
        // Holds for the 32-track case too: opening the first file fails before the first progress
        // report.
        EXPECT_FALSE (progressed);
        EXPECT_TRUE (leftovers().isEmpty());
    }
}

// The whole list is validated before the first file is opened, and an invalid value outranks the
// complaint that everything is muted. Volume runs from -24 to +12 dB and the offset up to an hour
// either way.
TEST_F (MixPreviewTest, EveryTrackIsValidatedMutedOrNot)
{
    std::string const invalid = "Invalid track volume or timing offset";
    std::string const unmute = "Unmute at least one track before preparing the mix";
    std::string const accepted = "Cannot open input file missing.wav: no such file"; // the first unmuted file is opened
    // NaN compares false with everything, so a check of the form "below low or above high" would
    // let it pass; the NaN rows guard against that.
    double const nan = std::nan ("");
    struct Case
    {
        char const* what;
        std::vector<VoiceTrack> tracks;
        std::string error;
    };
    // In the first row a valid but unreadable track precedes the bad one. If validation and
    // reading alternated track by track, the missing file would be reported instead of the invalid
    // volume.
    Case const cases[] = {
        { "muted track at +13 dB", { unreadable(), unreadable (13.0, 0.0, true) }, invalid },
        { "volume below -24 dB", { unreadable (-24.01) }, invalid },
        { "volume not a number", { unreadable (nan) }, invalid },
        { "offset beyond an hour", { unreadable (0.0, 3600.5) }, invalid },
        { "offset minus infinity", { unreadable (0.0, -INFINITY) }, invalid },
        { "offset not a number", { unreadable (0.0, nan) }, invalid },
        { "drift beyond 1000 ppm",
          { [&]
            {
                // Drift is not a parameter of unreadable, so a lambda sets it on a fresh track in
                // place.
                auto t = unreadable();
                t.driftPpm = -1000.5;
                return t;
            }() },
          invalid },
        { "drift not a number",
          { [&]
            {
                auto t = unreadable();
                t.driftPpm = nan;
                return t;
            }() },
          invalid },
        { "invalid and all muted",
          { unreadable (0.0, 0.0, true), unreadable (0.0, -4000.0, true) },
          invalid },
        { "all muted", { unreadable (0.0, 0.0, true), unreadable (12.0, 0.0, true) }, unmute },
        { "limits are inclusive",
          { unreadable (-24.0, -3600.0), unreadable (12.0, 3600.0), unreadable (0.0, 0.0, true) },
          accepted },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectError ([&] { run (c.tracks); }, c.error);
        EXPECT_TRUE (leftovers().isEmpty());
    }
}

TEST_F (MixPreviewTest, OffsetsPlaceTracksOnExactSessionFrames)
{
    // Quiet noise with one click. At 48 kHz the original mix must hold the file's samples unchanged
    // from the track's first session frame on; a resampled file must put the click at its time.
    // Before the track starts the mix is silent.
    struct Case
    {
        char const* what;
        double fileRate;
        int channels;
        double offset;
        juce::int64 clickFrame; // in the file
        juce::int64 expectedMixFrame;
        bool withEarlyTrack; // a second track that ends before session time 0
    };
    // The expected mix frame is (clickFrame / fileRate + offset) * 48000. The first row gives 0 +
    // 2 s = 96000; in the second, 72000 frames are 1.5 s, which the trim moves to 0; in the third,
    // 44100 frames are 1 s, and 1.25 s is frame 60000.
    Case const cases[] = {
        { "stereo delayed by 2 s", 48000, 2, 2.0, 0, 96000, false },
        { "mono trimmed by 1.5 s", 48000, 1, -1.5, 72000, 0, true },
        { "44.1 kHz delayed by 0.25 s", 44100, 2, 0.25, 44100, 60000, false },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto const background = test::noise (-40.0, 5);
        // The click towers over the -40 dB noise, so a search for the loudest sample finds it. Its
        // left and right values differ in size and sign, which makes swapped channels visible.
        auto const placed = track (
            "click.wav", c.channels, 3.0,
            [&] (int ch, juce::int64 i)
            { return i == c.clickFrame ? (ch == 0 ? 0.9f : -0.7f) : background (ch, i); },
            c.offset, 0.0, c.fileRate);
        std::vector<VoiceTrack> tracks{ placed };
        // Four seconds from -5 s end at -1 s. The track must add neither sound nor length, so the
        // checks below still expect the placed track alone.
        if (c.withEarlyTrack)
            tracks.push_back (track ("early.wav", 2, 4.0, test::noise (-20.0, 6), -5.0));

        auto const mix = run (tracks);
        double mixRate = 0.0;
        auto const mixed = test::readAll (mix.originalMix->file, &mixRate);
        auto const file = test::readAll (placed.file);
        EXPECT_EQ (mixRate, 48000.0);
        ASSERT_EQ (mixed.size(), 2u);

        // At most one of start and skip is above zero: a positive offset puts silence in front, a
        // negative one drops the head of the file. For -1.5 s, start is 0 and skip is 72000.
        auto const start = (juce::int64) std::llround (std::max (c.offset, 0.0) * rate);
        auto const skip = (juce::int64) std::llround (std::max (-c.offset, 0.0) * rate);
        // The mix ends with the placed track: (-1.5 + 3) * 48000 = 72000 frames for the trimmed
        // one.
        ASSERT_EQ ((juce::int64) mixed[0].size(), std::llround ((c.offset + 3.0) * rate));
        for (int ch = 0; ch < 2; ++ch)
        {
            // A mono file has channel 0 only, so both sides of the mix are compared with it, at
            // unchanged level.
            auto const& source = file[(size_t) std::min (ch, c.channels - 1)];
            auto const& out = mixed[(size_t) ch];
            // Magnitudes are compared because the click is negative in the right channel of a
            // stereo file.
            auto const loudest = std::max_element (
                out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
            // Resampling may move the peak slightly, so two frames are allowed there; an
            // unconverted file must match exactly.
            if (c.fileRate == rate)
                EXPECT_EQ (loudest - out.begin(), c.expectedMixFrame) << "channel " << ch;
            else
                EXPECT_NEAR ((double) (loudest - out.begin()), (double) c.expectedMixFrame, 2.0)
                    << "channel " << ch;
            // Counted rather than expected one by one, since a shifted mix of 240000 frames would
            // otherwise print a failure for nearly every sample. For the resampled file only the
            // silence before the start is compared.
            juce::int64 mismatches = 0;
            for (juce::int64 i = 0; i < (juce::int64) out.size(); ++i)
                if (i < start ? out[(size_t) i] != 0.0f
                              : c.fileRate == rate && out[(size_t) i] != source[(size_t) (i - start + skip)])
                    ++mismatches;
            EXPECT_EQ (mismatches, 0) << "channel " << ch;
            // The length check alone would accept a mix padded with silence; this shows the voice
            // reaching the last frame.
            EXPECT_NE (out.back(), 0.0f) << "channel " << ch;
        }

        // The leveled mix of a mono voice carries it equally on both sides, up to dither.
        auto const processed = test::readAll (mix.result.previewFile);
        ASSERT_EQ (processed.size(), 2u);
        if (c.channels == 1)
        {
            float largest = 0.0f;
            for (size_t i = 0; i < processed[0].size(); ++i)
                largest = std::max (largest, std::abs (processed[0][i] - processed[1][i]));
            EXPECT_LT (largest, 1.0e-5f);
        }
    }
}

TEST_F (MixPreviewTest, DriftingTracksAreResampledToKeepTime)
{
    // The host starts at session time 0.5 s. The guest, at offset 0, holds the host's audio
    // inverted, recorded on a clock `drift` ppm fast: its file time u holds session time
    // u / (1 + drift). With its drift given, the original mix cancels to the resampler's error all
    // through; without, the two drift 6 ms apart over 20 s and the end no longer cancels.
    double const drift = 300.0;
    auto const voice = [] (double t) { return test::speechLike (3, t) * 0.5f; };
    auto const host = track (
        "host.wav", 1, 24.0, [&] (int, juce::int64 i) { return voice ((double) i / rate); }, 0.5);
    // Frame i of the guest is u = i / rate on its own clock and u / 1.0003 in the session. The
    // host plays voice (s - 0.5) at session time s, hence the subtraction. At u = 20 s the session
    // stands at 19.994 s, the 6 ms named above.
    auto guest =
        track ("guest.wav", 2, 20.0,
               [&] (int, juce::int64 i) { return -voice ((double) i / rate / (1.0 + drift * 1e-6) - 0.5); });
    for (bool const corrected : { true, false })
    {
        SCOPED_TRACE (corrected ? "corrected" : "left to drift");
        guest.driftPpm = corrected ? drift : 0.0;
        auto const mix = run ({ host, guest });
        auto const original = test::readAll (mix.originalMix->file);
        ASSERT_EQ (original.size(), 2u);
        auto const end = (juce::int64) original[0].size();
        // The host sets the length: 0.5 s of offset plus 24 s of audio. The guest ends near 20 s.
        EXPECT_EQ (end, std::llround (24.5 * rate));
        // The host file by itself is the reference, so early and late tell how far the sum falls
        // below one uncancelled voice.
        double const alone = levelDb (test::readAll (host.file), 0, (juce::int64) (24.0 * 48000));
        // Both windows, 1 to 3 s and 17.5 to 19.5 s, lie where host and guest sound together;
        // outside that overlap nothing could cancel.
        double const early =
            levelDb (original, (juce::int64) (1.0 * rate), (juce::int64) (3.0 * rate)) - alone;
        double const late =
            levelDb (original, (juce::int64) (17.5 * rate), (juce::int64) (19.5 * rate)) - alone;
        if (corrected)
        {
            EXPECT_LT (early, -40.0);
            EXPECT_LT (late, -40.0);
        }
        else
        {
            // The early window is not judged here: the clocks are just 0.3 to 0.9 ms apart at 1 to
            // 3 s, against more than 5 ms in the late one.
            EXPECT_GT (late, -25.0);
        }
    }
}

TEST_F (MixPreviewTest, VolumeLowersTheTrackInBothMixes)
{
    // The same recording twice, one after the other; the second at -6 dB.
    auto const first = track ("voice.wav", 2, 3.0, test::noise (-30.0, 3));
    // A copy of the inspected track has identical audio, so leveling treats both alike and a level
    // difference can only come from volumeDb.
    auto second = first;
    second.offset = 3.0;
    second.volumeDb = -6.0;
    auto const mix = run ({ first, second });

    juce::int64 const edge = 3 * 48000;
    auto const original = test::readAll (mix.originalMix->file);
    auto const processed = test::readAll (mix.result.previewFile);
    ASSERT_EQ ((juce::int64) original[0].size(), 2 * edge);
    ASSERT_EQ ((juce::int64) processed[0].size(), 2 * edge);
    EXPECT_NEAR (levelDb (original, edge, 2 * edge) - levelDb (original, 0, edge), -6.0, 0.01);
    // Leveling must not even the volume out again. The tolerance is wider than for the original
    // mix because this file has also been through the final pass.
    EXPECT_NEAR (levelDb (processed, edge, 2 * edge) - levelDb (processed, 0, edge), -6.0, 0.05);
}

TEST_F (MixPreviewTest, EachVoiceIsLeveledToItsOwnTarget)
{
    // Voice A (stereo, about -20 LUFS) plays for 3 s, then voice B. Both are leveled to -24 LUFS
    // (a mono voice to 3 dB less, as it is heard in both channels) unless bleed reduction is on
    // and B is so quiet that its boost stops 12 dB above its own level. The final pass moves the
    // whole mix by one gain, so B's level relative to A's shows B's target.
    struct Case
    {
        char const* what;
        int channels;
        double lufs;
        int bleedReduction;
    };
    Case const cases[] = {
        { "stereo voice", 2, -30.0, 0 },
        { "mono voice", 1, -30.0, 0 },
        { "very quiet voice, bleed reduction on", 2, -50.0, 2 },
        { "very quiet voice, bleed reduction off", 2, -50.0, 0 },
        { "quiet mono voice just above the limit", 1, -38.5, 1 },
        { "very quiet mono voice", 1, -50.0, 3 },
    };
    auto const a = noiseAt ("a.wav", 2, -20.0, 1);
    int index = 0;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        // B starts at 3 s, exactly where A ends, so each voice can be measured alone in the
        // finished mix. Its seed differs from A's.
        auto const b = noiseAt ("b" + juce::String (index) + ".wav", c.channels, c.lufs, 2, 3.0);
        ++index;
        std::atomic<bool> cancel{ false };
        double const measured = Engine().analyze (b.file, cancel, {}, false).integratedLufs;
        // The row at -38.5 LUFS sits half a dB from the point where the boost limit sets in, so an
        // input more than 0.2 dB off could land on the other side and test the wrong branch.
        ASSERT_NEAR (measured, c.lufs, 0.2);

        // The mono target is -24 - 10 * log10(2), which becomes -24 again once the voice sounds in
        // both channels.
        double const perVoice = c.channels == 1 ? -27.0102999566 : -24.0;
        // Decides whether the boost is capped: -50 + 12 = -38 lies below the target, so the voice
        // stops there, while -38.5 + 12 = -26.5 lies above -27.01 and the full target applies.
        // With bleed reduction off there is no cap.
        bool const quiet = c.bleedReduction != 0 && measured + 12.0 < perVoice;
        double const target = quiet ? measured + 12.0 : perVoice;
        double const heard = target + (c.channels == 1 ? 10.0 * std::log10 (2.0) : 0.0);

        Settings settings;
        settings.bleedReduction = c.bleedReduction;
        auto const mix = run ({ a, b }, settings);

        auto const processed = test::readAll (mix.result.previewFile);
        // Half a second is left out at both ends of each voice, which keeps the changeover and the
        // mix's edges out of the figures.
        juce::int64 const margin = 24000, edge = 3 * 48000;
        // A sits at -24, so B's distance from it is heard + 24: a stereo voice capped at -38 must
        // be 14 dB quieter. Both voices are white noise, so the gap between mean power and
        // loudness is equal for both and cancels.
        EXPECT_NEAR (levelDb (processed, edge + margin, 2 * edge - margin) -
                         levelDb (processed, margin, edge - margin),
                     heard + 24.0, 0.3);

        // The whole message is compared, so the order of its sentences matters: the quiet-track
        // note first, then leveling, bleed reduction and the verification.
        juce::String expected;
        if (quiet)
            expected << "1 very quiet track(s): boost limited to avoid raising background pickup. ";
        expected << "Voices leveled independently. ";
        if (c.bleedReduction != 0)
            expected << "Microphone bleed reduction applied. ";
        EXPECT_EQ (mix.result.message.toStdString(), (expected + verified).toStdString());
    }
}

TEST_F (MixPreviewTest, WithoutCutsTheOriginalMixIsTheComparison)
{
    auto const a = track ("a.wav", 2, 2.0, test::noise (-25.0, 1));
    auto const b = track ("b.wav", 1, 2.0, test::noise (-35.0, 2), 1.0);
    {
        auto const mix = run ({ a, b });
        auto const& r = mix.result;
        ASSERT_NE (mix.originalMix.get(), nullptr);
        EXPECT_EQ (r.comparisonAsset.get(), mix.originalMix.get());
        EXPECT_FALSE (r.edits.hasCuts());
        EXPECT_TRUE (mix.originalMix->file.getFileName().startsWith ("VANTORELL-mix-"));

        std::atomic<bool> cancel{ false };
        // Measured afresh from the file, which allows exact equality below: the reported figures
        // must describe these very samples.
        auto const measured = Engine().analyze (mix.originalMix->file, cancel, {}, false);
        for (auto const* analysis : { &r.original, &r.comparison })
        {
            EXPECT_EQ (analysis->integratedLufs, measured.integratedLufs);
            EXPECT_EQ (analysis->truePeakDb, measured.truePeakDb);
            EXPECT_EQ (analysis->loudnessRange, measured.loudnessRange);
            // Voice b starts at 1 s and lasts 2 s, so it ends the mix at 3 s.
            EXPECT_EQ (analysis->duration, 3.0);
            EXPECT_EQ (analysis->sampleRate, 48000.0);
            EXPECT_EQ (analysis->channels, 2);
            EXPECT_EQ (analysis->windows.size(), measured.windows.size());
        }
        EXPECT_NEAR (r.processed.integratedLufs, -16.0, 0.5);
        EXPECT_EQ (r.previewFile, r.previewAsset->file);

        auto const mixFiles = leftovers ("VANTORELL-mix-"),
                   previews = leftovers ("VANTORELL-master-preview-");
        EXPECT_EQ (mixFiles.size(), 1) << mixFiles.joinIntoString (", ");
        EXPECT_EQ (previews.size(), 1);
        // One mix and one preview make two; a further temporary under another name with the common
        // prefix would show only in this total.
        EXPECT_EQ (leftovers().size(), 2) << leftovers().joinIntoString (", ");
    }
    // The preview went out of scope with the block above, and its two files must have gone with
    // it.
    EXPECT_TRUE (leftovers().isEmpty()) << leftovers().joinIntoString (", ");
}

TEST_F (MixPreviewTest, PauseCutsGiveAnEditedComparison)
{
    // Two voices with 3 s of silence between them in the session.
    auto const a = track ("a.wav", 2, 3.0, test::noise (-25.0, 1));
    auto const b = track ("b.wav", 2, 3.0, test::noise (-25.0, 2), 6.0);
    Settings settings;
    settings.shortenPauses = true;
    {
        auto const mix = run ({ a, b }, settings);
        auto const& r = mix.result;
        ASSERT_TRUE (r.edits.hasCuts());
        ASSERT_NE (r.comparisonAsset.get(), nullptr);
        EXPECT_NE (r.comparisonAsset.get(), mix.originalMix.get());
        EXPECT_TRUE (r.comparisonAsset->file.existsAsFile());
        EXPECT_TRUE (r.comparisonAsset->file.getFileName().startsWith ("VANTORELL-mix-"));

        EXPECT_EQ (r.original.duration, 9.0);
        // Durations may differ by one frame, because cut positions in seconds have to land on
        // whole frames.
        EXPECT_NEAR (r.comparison.duration, r.edits.outputDuration, 1.0 / rate);
        EXPECT_NEAR (r.comparison.duration, r.processed.duration, 1.0 / rate);
        // The session is 9 s long with a 3 s pause, so more than 2 s must have been cut.
        EXPECT_LT (r.comparison.duration, 7.0);
        EXPECT_TRUE (
            r.message.startsWith ("Voices leveled independently. " + verified + " Shortened pauses: "))
            << r.message;

        // The edited comparison is the original mix with the same cuts: the kept audio is unchanged.
        auto const original = test::readAll (mix.originalMix->file);
        auto const edited = test::readAll (r.comparisonAsset->file);
        // The first second lies inside voice A, ahead of the pause, so no cut has shifted it and
        // frames can be compared at equal positions.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (std::equal (edited[(size_t) ch].begin(), edited[(size_t) ch].begin() + 48000,
                                     original[(size_t) ch].begin()));

        // The original mix and its edited copy; the third file in the total is the preview.
        EXPECT_EQ (leftovers ("VANTORELL-mix-").size(), 2) << leftovers().joinIntoString (", ");
        EXPECT_EQ (leftovers().size(), 3) << leftovers().joinIntoString (", ");
    }
    EXPECT_TRUE (leftovers().isEmpty()) << leftovers().joinIntoString (", ");
}

TEST_F (MixPreviewTest, ProgressCoversEachPhaseInOrder)
{
    auto const a = track ("a.wav", 2, 2.0, test::noise (-25.0, 1));
    auto const b = track ("b.wav", 1, 2.0, test::noise (-30.0, 2), 0.5);
    struct Phase
    {
        juce::String prefix;
        double from, to;
    };
    auto const muted = unreadable (0.0, 0.0, true); // never read, and not counted in "Voice i / N"
    for (int bleed : { 0, 2 })
    {
        SCOPED_TRACE (bleed);
        auto const combining = bleed != 0 ? "Reducing correlated microphone bleed" : "Combining voice tracks";
        // The voices share 0 to 0.55 equally, 0.275 each for two. Were the muted track counted,
        // the first share would end at 0.183 instead.
        std::vector<Phase> const phases{
            { "Voice 1 / 2: ", 0.0, 0.275 },
            { "Voice 2 / 2: ", 0.275, 0.55 },
            { combining, 0.55, 0.65 },
            { "Mix: ", 0.65, 0.9 },
            { "Measuring original mix", 0.9, 0.95 },
        };
        std::vector<std::pair<double, juce::String>> events;
        Settings settings;
        settings.bleedReduction = bleed;
        run ({ a, muted, b }, settings,
             [&] (double f, juce::String const& text) { events.emplace_back (f, text); });

        ASSERT_FALSE (events.empty());
        EXPECT_EQ (events.back().first, 1.0);
        EXPECT_EQ (events.back().second, "Multi-track preview ready");
        // The closing report belongs to no phase and would fail the walk below, so it is checked
        // and taken off first.
        events.pop_back();

        std::vector<int> seen (phases.size(), 0);
        size_t phase = 0;
        double last = 0.0;
        for (auto const& [f, text] : events)
        {
            EXPECT_GE (f, last - 1.0e-12) << text;
            last = f;
            // The phase index only moves forward. A text that belongs to an earlier phase runs it
            // off the end, which the assertion then reports as out of order.
            while (phase < phases.size() && ! text.startsWith (phases[phase].prefix))
                ++phase;
            ASSERT_LT (phase, phases.size()) << "unexpected or out of order: " << text;
            EXPECT_GE (f, phases[phase].from - 1.0e-12) << text;
            EXPECT_LE (f, phases[phase].to + 1.0e-12) << text;
            ++seen[phase];
        }
        // The walk above steps over a phase without reports silently, so each one must also have
        // been seen.
        for (size_t p = 0; p < phases.size(); ++p)
            EXPECT_GT (seen[p], 0) << phases[p].prefix;

        // Each step's own end lands on the end of its share.
        auto fractionOf = [&] (juce::String const& text)
        {
            for (auto const& [f, t] : events)
                if (t == text)
                    return f;
            // Lies outside the range of fractions, so a text that was never reported fails the
            // comparison.
            return -1.0;
        };
        EXPECT_NEAR (fractionOf ("Voice 1 / 2: Complete"), 0.275, 1.0e-12);
        EXPECT_NEAR (fractionOf ("Voice 2 / 2: Complete"), 0.55, 1.0e-12);
        EXPECT_NEAR (fractionOf ("Mix: Complete"), 0.9, 1.0e-12);
        // This text stays the same throughout its phase, so the search runs backwards: only the
        // last report lands on the end of the share.
        auto const lastCombining = std::find_if (events.rbegin(), events.rend(),
                                                 [&] (auto const& e) { return e.second == combining; });
        ASSERT_NE (lastCombining, events.rend());
        EXPECT_NEAR (lastCombining->first, 0.65, 1.0e-12);
        auto const lastMeasuring =
            std::find_if (events.rbegin(), events.rend(),
                          [] (auto const& e) { return e.second == "Measuring original mix"; });
        ASSERT_NE (lastMeasuring, events.rend());
        EXPECT_NEAR (lastMeasuring->first, 0.95, 1.0e-12);
    }
}

TEST_F (MixPreviewTest, FailuresAfterTheVoicePassLeaveNoTemporaryFiles)
{
    auto const a = track ("a.wav", 2, 2.0, test::noise (-25.0, 1));
    auto const broken = files.file ("broken.wav");
    broken.replaceWithText ("not audio");
    // A copy of a good track with only the file exchanged, so validation passes and the failure
    // comes from reading.
    VoiceTrack notAudio = a;
    notAudio.file = broken;
    auto const early = track ("early.wav", 2, 4.0, test::noise (-25.0, 2), -5.0);
    auto muted = a;
    muted.muted = true;
    struct Case
    {
        char const* what;
        std::vector<VoiceTrack> tracks;
        std::string error;
    };
    // The early track ends at -5 + 4 = -1 s; the muted one would last until 2 s but must not keep
    // the mix alive. In the second row the first voice is readable, so work has begun before the
    // error.
    Case const cases[] = {
        { "the only unmuted track ends before session time 0",
          { early, muted },
          "All tracks end before the start of the mix; adjust timing offsets" },
        { "second voice unreadable", { a, notAudio }, test::notAudio (broken, " is not an audio file this program reads") },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectError ([&] { run (c.tracks); }, c.error);
        EXPECT_TRUE (leftovers().isEmpty()) << leftovers().joinIntoString (", ");
    }
}

TEST_F (MixPreviewTest, CancelInAnyPhaseLeavesNoTemporaryFiles)
{
    auto const a = track ("a.wav", 2, 2.0, test::noise (-25.0, 1));
    auto const b = track ("b.wav", 1, 2.0, test::noise (-30.0, 2), 0.5);
    struct Case
    {
        char const* phase;
        int mixFiles; // "VANTORELL-mix-" files present when the flag is raised
    };
    // No mix file exists yet while voices are being processed, two exist while they are combined
    // and mastered, and one is left when the original mix is measured.
    for (auto const& c : { Case{ "Voice 2 / 2: ", 0 }, Case{ "Combining voice tracks", 2 },
                           Case{ "Mix: ", 2 }, Case{ "Measuring original mix", 1 } })
    {
        SCOPED_TRACE (c.phase);
        std::atomic<bool> cancel{ false };
        // Starts at -1, so a phase that was never reached cannot pass for one without mix files.
        int mixFiles = -1, reportsAfterCancel = 0;
        expectError (
            [&]
            {
                previewTracks ({ a, b }, {}, cancel,
                               [&] (double, juce::String const& text)
                               {
                                   // Any report after the flag went up means that work continued
                                   // past a point where the cancel could have been noticed.
                                   if (cancel)
                                       ++reportsAfterCancel;
                                   else if (text.startsWith (c.phase))
                                   {
                                       mixFiles = leftovers ("VANTORELL-mix-").size();
                                       cancel = true;
                                   }
                               });
            },
            "Cancelled");
        EXPECT_EQ (mixFiles, c.mixFiles);
        EXPECT_EQ (reportsAfterCancel, 0);
        EXPECT_TRUE (leftovers().isEmpty()) << leftovers().joinIntoString (", ");
    }
}
