/*
 * Runs detail::exportMP3 on real previews and judges the result by its bytes, by the engine's
 * analysis of the decoded file and by the reported progress. An export encodes, checks and
 * measures, repeats this when peaks or loudness call for it, up to five encodings, and then saves
 * one of them. ProgressLog recognizes the repeats from the report texts, and its hook lets a test
 * act inside a chosen one: copy a waiting encoding, create a rival file or raise the cancel flag.
 * The fixture keeps engine temporaries apart from previews and destinations, and leftovers
 * searches both places.
 */
#include "deliver/Exports.h"
#include "Fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

using namespace vantorell;

namespace
{

/** The header fields of one MPEG-1 Layer III frame. */
struct Frame
{
    // Byte position of the frame header in the file, used for failure messages and to find where
    // the first frame ends.
    size_t offset = 0;
    int kbps = 0;
    int sampleRate = 0;
    int mode = 0; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
};

/** Walks an MP3 that must hold nothing but MPEG-1 Layer III frames, back to back. */
std::vector<Frame> mpeg1Frames (juce::MemoryBlock const& mp3)
{
    // Indexed by the header's 4-bit bitrate field. The first and last entries, free format and the
    // forbidden value, are 0, which the walk refuses because no frame length follows from them.
    static constexpr int kbpsTable[] = {
        0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0
    };
    // Indexed by the 2-bit rate field. The reserved fourth value is 0 and is refused before the
    // length calculation could divide by it.
    static constexpr int rates[] = { 44100, 48000, 32000, 0 };
    auto const* bytes = static_cast<unsigned char const*> (mp3.getData());

    std::vector<Frame> frames;
    size_t offset = 0;
    // A header takes four bytes. A shorter tail ends the loop, and the size check at the end then
    // reports it, as it does a last frame that is cut short.
    while (offset + 4 <= mp3.getSize())
    {
        unsigned char const* h = bytes + offset;
        Frame f;
        f.offset = offset;
        // The upper half of the third byte is the index: 0x90 gives entry 9, which is 128 kbps.
        f.kbps = kbpsTable[h[2] >> 4];
        f.sampleRate = rates[(h[2] >> 2) & 3];
        f.mode = h[3] >> 6;
        // 11 sync bits, version MPEG-1, layer III
        if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA || f.kbps == 0 || f.sampleRate == 0)
        {
            // The 0xFE mask leaves out the checksum flag, so frames with or without a checksum
            // pass. The walk has to stop here, because the next header is found only through a
            // valid length; an ID3 tag at either end would also land here.
            ADD_FAILURE() << "no MPEG-1 Layer III frame at byte " << offset;
            return frames;
        }
        frames.push_back (f);
        // A frame holds 144 * bitrate / rate bytes, rounded down, plus one if the padding bit is
        // set: 128 kbps at 44.1 kHz gives 417 or 418.
        offset += (size_t) (144000 * f.kbps / f.sampleRate + ((h[2] >> 1) & 1));
    }
    EXPECT_EQ (offset, mp3.getSize()) << "the frames do not fill the file exactly";
    return frames;
}

juce::uint32 bigEndian32 (unsigned char const* p)
{
    // Each byte is widened before it is shifted; a plain unsigned char becomes a signed int, which
    // a first byte of 0x80 or more would overflow. The bytes 00 00 01 2C give 300.
    return (juce::uint32 (p[0]) << 24) | (juce::uint32 (p[1]) << 16) | (juce::uint32 (p[2]) << 8) | p[3];
}

juce::MemoryBlock load (juce::File const& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

bool contains (void const* data, size_t size, char const* text)
{
    auto const* begin = static_cast<char const*> (data);
    // Searches by length rather than as a C string, since MP3 data holds zero bytes that would end
    // a string search early.
    return std::search (begin, begin + size, text, text + std::strlen (text)) != begin + size;
}

bool isWav (juce::File const& f)
{
    auto const head = load (f);
    // The size comes first, so that memcmp does not read past a file shorter than four bytes.
    return head.getSize() >= 4 && std::memcmp (head.getData(), "RIFF", 4) == 0;
}

/** A square wave of amplitude 10^(dbfs/20), the same on every channel: its edges overshoot
    once the encoder has removed the highest harmonics. */
test::Generator square (double freq, double dbfs, double sampleRate)
{
    double const amp = std::pow (10.0, dbfs / 20.0);
    return [=] (int, juce::int64 i)
    {
        // The position within one period, from 0 to below 1: the first half is positive, the
        // second negative. At 1000 Hz and 44.1 kHz a period is 44.1 samples, so the half periods
        // vary between 22 and 23.
        double const phase = std::fmod (freq * (double) i / sampleRate, 1.0);
        return (float) (phase < 0.5 ? amp : -amp);
    };
}

/** Two generators added. */
test::Generator mix (test::Generator a, test::Generator b)
{
    // The sum is not scaled back, so two loud inputs may pass full scale, which one of the retry
    // rows relies on. Both generators are captured by value and outlive the arguments.
    return [=] (int c, juce::int64 i) { return a (c, i) + b (c, i); };
}

/** Every progress call, and an optional hook that sees each call with the number of times its
    text has started a run of calls so far (1 for the first run). */
struct ProgressLog
{
    std::vector<std::pair<double, juce::String>> calls;
    std::function<void (juce::String const& text, int run)> hook;

    ProgressCallback callback()
    {
        // Captures this, so the log must stay where it is until the export has returned.
        return [this] (double f, juce::String const& text)
        {
            // Compared before the new call is stored, otherwise each text would equal itself.
            // Encoding, Encoding, Checking, Encoding counts as two runs of Encoding.
            bool const starts = calls.empty() || calls.back().second != text;
            calls.emplace_back (f, text);
            if (starts)
                ++runs[text];
            // Runs after the call is recorded, so a hook that reads calls.size() counts the
            // current call as well; the cancel test depends on that.
            if (hook)
                hook (text, runs[text]);
        };
    }

    /** The texts with consecutive repeats collapsed. */
    std::vector<juce::String> phases() const
    {
        std::vector<juce::String> out;
        for (auto const& c : calls)
            if (out.empty() || out.back() != c.second)
                out.push_back (c.second);
        return out;
    }

    int encodings() const
    {
        auto const p = phases();
        // Each attempt reports other phases before the next begins, so the number of separate runs
        // of this text is the number of encodings.
        return (int) std::count (p.begin(), p.end(), juce::String ("Encoding MP3"));
    }

    // Missing texts start at 0, so the first increment makes run 1.
    std::map<juce::String, int> runs;
};

void expectSameAnalysis (Analysis const& a, Analysis const& b)
{
    // Compared exactly, not within a tolerance: two measurements of the same bytes agree in every
    // bit, so equality shows which file an analysis belongs to.
    EXPECT_EQ (a.integratedLufs, b.integratedLufs);
    EXPECT_EQ (a.loudnessRange, b.loudnessRange);
    EXPECT_EQ (a.truePeakDb, b.truePeakDb);
    EXPECT_EQ (a.samplePeakDb, b.samplePeakDb);
    EXPECT_EQ (a.duration, b.duration);
    EXPECT_EQ (a.sampleRate, b.sampleRate);
    EXPECT_EQ (a.channels, b.channels);
    EXPECT_EQ (a.overview, b.overview);
    // Must stop here on a mismatch, since the loop indexes both lists by the size of the first.
    ASSERT_EQ (a.windows.size(), b.windows.size());
    for (size_t i = 0; i < a.windows.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (a.windows[i].start, b.windows[i].start);
        EXPECT_EQ (a.windows[i].rmsDb, b.windows[i].rmsDb);
        EXPECT_EQ (a.windows[i].peak, b.windows[i].peak);
        EXPECT_EQ (a.windows[i].momentaryLufs, b.windows[i].momentaryLufs);
        EXPECT_EQ (a.windows[i].shortTermLufs, b.windows[i].shortTermLufs);
    }
}

/** Points the engine's temporary files at a private folder, so that leftovers can be seen. */
class Mp3Export : public ::testing::Test
{
protected:
    void SetUp() override { redirect.emplace (scratch.dir); }
    void TearDown() override { redirect.reset(); }

    /** Temporary files, and encodings still waiting next to their destination. */
    juce::Array<juce::File> leftovers() const
    {
        // Whatever is in the scratch folder counts, folders included. The other folder also holds
        // inputs and finished MP3s, so only hidden .part files count there.
        auto found = scratch.dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
        found.addArray (files.dir.findChildFiles (juce::File::findFiles, false, ".*.part"));
        return found;
    }

    /** A result whose verified preview is a 24-bit WAV of gen. */
    Result previewOf (juce::String const& name, double rate, int channels, double seconds,
                      test::Generator gen)
    {
        // Only the file is filled in; the analyses keep their defaults. The WAV lies with the
        // test's inputs and therefore does not show up among the leftovers.
        Result r;
        r.previewFile = test::writeWav (files.file (name + ".wav"), rate, channels,
                                        (juce::int64) (rate * seconds), std::move (gen), 24);
        return r;
    }

    /** A 44.1 kHz stereo preview whose MP3 decodes well above -1 dBTP. */
    Result overshootingPreview() { return previewOf ("square", 44100, 2, 1.5, square (1000, -0.1, 44100)); }

    /** A 44.1 kHz stereo preview whose MP3 stays far below the ceiling. */
    Result quietPreview()
    {
        return previewOf ("quiet", 44100, 2, 1.5, mix (test::sine (440, -12, 44100), test::noise (-30)));
    }

    test::TempDir files, scratch;
    // Stays down throughout; the tests that cancel use local flags.
    std::atomic<bool> cancel{ false };
    std::optional<test::TemporaryDirectoryOverride> redirect;
};

} // namespace

TEST_F (Mp3Export, FramesFollowChannelsSampleRateAndBitrate)
{
    struct Row
    {
        int channels;
        double rate;
        int kbps;
        int mode;       // header mode: 3 mono, 1 joint stereo
        int outputRate; // 44100 up to 44.1 kHz, 48000 above
    };
    // Both output rates are reached from either side: 22050 and 32000 Hz go up to 44100, while
    // 88200 and 96000 Hz come down to 48000.
    Row const rows[] = {
        { 1, 44100, 128, 3, 44100 }, { 2, 44100, 320, 1, 44100 }, { 2, 32000, 192, 1, 44100 },
        { 1, 22050, 256, 3, 44100 }, { 2, 48000, 128, 1, 48000 }, { 1, 96000, 320, 3, 48000 },
        { 2, 88200, 256, 1, 48000 },
    };
    for (auto const& row : rows)
    {
        auto const name = juce::String (row.channels) + "ch-" + juce::String ((int) row.rate) + "Hz-" +
                          juce::String (row.kbps) + "kbps";
        SCOPED_TRACE (name);
        auto const r = previewOf (name, row.rate, row.channels, 1.0,
                                  mix (test::sine (330, -14, row.rate), test::noise (-28)));
        auto const dest = files.file (name + ".mp3");

        auto const a = detail::exportMP3 (r, dest, row.kbps, cancel, {});

        auto const frames = mpeg1Frames (load (dest));
        // One second at 1152 samples a frame is about 38 to 42 frames. The check keeps the loop
        // below from passing on a nearly empty file.
        ASSERT_GT (frames.size(), 10u);
        // Includes the leading tag frame, so the bitrate has to be constant from the very first
        // header on.
        for (auto const& f : frames)
        {
            ASSERT_EQ (f.kbps, row.kbps) << "frame at byte " << f.offset;
            ASSERT_EQ (f.sampleRate, row.outputRate) << "frame at byte " << f.offset;
            ASSERT_EQ (f.mode, row.mode) << "frame at byte " << f.offset;
        }
        EXPECT_EQ (a.channels, row.channels);
        EXPECT_EQ (a.sampleRate, row.outputRate);
        EXPECT_GE (a.duration, 1.0);        // encoder delay and padding come on top
        EXPECT_LT (a.duration, 1.0 + 0.15); // but nothing more
        EXPECT_TRUE (leftovers().isEmpty());
    }
}

TEST_F (Mp3Export, InfoTagDescribesTheStreamFromTheFirstFrame)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto const r = previewOf ("tag" + juce::String (channels), 48000, channels, 2.0, test::noise (-20));
        auto const dest = files.file ("tag" + juce::String (channels) + ".mp3");
        detail::exportMP3 (r, dest, 192, cancel, {});

        auto const mp3 = load (dest);
        auto const frames = mpeg1Frames (mp3);
        ASSERT_GT (frames.size(), 2u);
        auto const* first = static_cast<unsigned char const*> (mp3.getData());
        // The tag follows the 4-byte header and the side information, which takes 17 bytes in mono
        // and 32 in stereo: byte 21 or 36 of the file.
        auto const* tag = first + 4 + (channels == 1 ? 17 : 32); // after the side information
        ASSERT_EQ (juce::String::fromUTF8 ((char const*) tag, 4), "Info");

        auto const flags = bigEndian32 (tag + 4);
        // The two lowest flag bits announce the frame count and the byte count. Only with both set
        // do these fields stand at offsets 8 and 12, where they are read next.
        ASSERT_EQ (flags & 3u, 3u) << "frame and byte counts present";
        EXPECT_EQ (bigEndian32 (tag + 8), frames.size() - 1); // the audio frames after the tag
        // Unlike the frame count, the byte count covers the tag frame too, and so equals the file
        // size.
        EXPECT_EQ (bigEndian32 (tag + 12), mp3.getSize());
        // The search ends where the second frame begins, so the encoder's name has to stand in the
        // tag frame itself.
        EXPECT_TRUE (contains (first, frames[1].offset, "LAME"));
    }
}

// Each refusal must come before the first progress report and leave the destination, the preview
// and both folders as they were.
TEST_F (Mp3Export, RefusesBeforeTouchingAnything)
{
    auto const r = quietPreview();
    auto const existing = files.file ("existing.mp3");
    existing.replaceWithText ("someone else's file");
    auto const previewBytes = load (r.previewFile);

    enum class Source
    {
        Preview,
        Deleted,
        Empty
    };
    struct Row
    {
        char const* what;
        bool cancelled;
        int kbps;
        Source source;
        juce::File destination;
        char const* message;
    };
    auto const fresh = files.file ("fresh.mp3");
    char const* const badBitrate = "Choose 128, 192, 256 or 320 kbps";
    char const* const badName = "Choose a new MP3 filename; existing files are never overwritten";
    // Rows with two faults fix the order of the checks: cancellation comes before the bitrate, and
    // the bitrate before the file names. 96 and 224 kbps exist in the MP3 format but are refused
    // like the others.
    Row const rows[] = {
        { "cancelled with a bad bitrate", true, 160, Source::Preview, fresh, "Cancelled" },
        { "160 kbps", false, 160, Source::Preview, fresh, badBitrate },
        { "0 kbps", false, 0, Source::Preview, fresh, badBitrate },
        { "96 kbps", false, 96, Source::Preview, fresh, badBitrate },
        { "224 kbps", false, 224, Source::Preview, fresh, badBitrate },
        { "321 kbps", false, 321, Source::Preview, fresh, badBitrate },
        { "-128 kbps", false, -128, Source::Preview, fresh, badBitrate },
        { "bad bitrate before existing destination", false, 160, Source::Preview, existing, badBitrate },
        { "existing destination", false, 128, Source::Preview, existing, badName },
        { "destination is the preview", false, 128, Source::Preview, r.previewFile, badName },
        { "preview deleted", false, 128, Source::Deleted, fresh, badName },
        { "no preview", false, 128, Source::Empty, fresh, badName },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        // For Source::Empty the result stays as constructed, without a preview file; Deleted names
        // a path that was never written.
        Result source;
        if (row.source == Source::Preview)
            source.previewFile = r.previewFile;
        else if (row.source == Source::Deleted)
            source.previewFile = files.file ("deleted.wav");

        std::atomic<bool> flag{ row.cancelled };
        bool progressed = false;
        test::expectError (
            [&]
            {
                detail::exportMP3 (source, row.destination, row.kbps, flag,
                                   [&] (double, juce::String const&) { progressed = true; });
            },
            row.message);

        EXPECT_FALSE (progressed);
        EXPECT_FALSE (fresh.exists());
        EXPECT_EQ (existing.loadFileAsString(), "someone else's file");
        // The preview is compared byte for byte because one row names it as the destination.
        EXPECT_TRUE (load (r.previewFile) == previewBytes);
        EXPECT_TRUE (leftovers().isEmpty());
    }
}

TEST_F (Mp3Export, DestinationCreatedMeanwhileIsLeftAlone)
{
    auto const r = quietPreview();
    auto const dest = files.file ("raced.mp3");
    ProgressLog log;
    log.hook = [&] (juce::String const& text, int run)
    {
        // The file appears during the first encoding, after the check made at the start has
        // passed, so only the final step can notice it. The exists test keeps later reports of the
        // same run from writing it again.
        if (text == "Encoding MP3" && run == 1 && ! dest.exists())
            dest.replaceWithText ("created by another program");
    };

    test::expectError ([&] { detail::exportMP3 (r, dest, 192, cancel, log.callback()); },
                       "Export failed or destination already exists; choose a new filename");
    // The finished encoding must give way to the other file rather than replace it, and its own
    // waiting copy must be removed.
    EXPECT_EQ (dest.loadFileAsString(), "created by another program");
    EXPECT_TRUE (leftovers().isEmpty());
}

TEST_F (Mp3Export, ReturnsTheAnalysisOfTheSavedMp3)
{
    auto const in = test::writeWav (files.file ("in.wav"), 48000, 2, 48000 * 2,
                                    mix (test::sine (220, -20, 48000), test::noise (-30)));
    // Made by the engine rather than by previewOf, so this preview lies in the scratch folder and
    // carries a real analysis to compare with.
    auto const r = Engine().preview (in, {}, cancel, {});
    auto const dest = files.file ("episode.mp3");

    auto const a = detail::exportMP3 (r, dest, 128, cancel, {});

    // A second measurement of the saved file: equality shows that the returned figures come from
    // the MP3 itself and were not carried over from the preview.
    auto const fresh = Engine().analyze (dest, cancel, {}, false);
    expectSameAnalysis (a, fresh);
    EXPECT_GT (a.duration, r.processed.duration); // the encoder's delay and padding are in it
    // The ceiling is -1 dBTP; these tests accept a reading up to 0.01 dB above it.
    EXPECT_LE (a.truePeakDb, -0.99);

    auto const left = leftovers();
    ASSERT_EQ (left.size(), 1);
    EXPECT_EQ (left[0], r.previewFile); // only the preview, owned by the result
}

TEST_F (Mp3Export, LoudnessLandsOnThePreviewsWhereTheCeilingAllows)
{
    // The encoder leaves out the top of the band (white noise) or the edge of a low rate (a tone
    // near 4 kHz at 8 kHz): what it takes is given back, since the peaks stay far under the ceiling.
    struct Row
    {
        char const* what;
        double rate;
        int channels;
        std::function<test::Generator (double dbfs)> gen;
    };
    Row const rows[] = {
        { "white noise", 44100, 2, [] (double dbfs) { return test::noise (dbfs); } },
        { "3.7 kHz tone at 8 kHz", 8000, 1, [] (double dbfs) { return test::sine (3700, dbfs, 8000); } },
    };
    constexpr double targetLufs = -16.0, probeDb = -20.0, seconds = 3.0;
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto const name = juce::String (row.what).replaceCharacter (' ', '-');
        auto const probe = previewOf (name + "-probe", row.rate, row.channels, seconds, row.gen (probeDb));
        // Finds the level that gives -16 LUFS in two steps. If the probe at -20 dB measured -23
        // LUFS, the preview would be generated at -20 - 16 + 23 = -13 dB.
        double const probeLufs = Engine().analyze (probe.previewFile, cancel, {}, false).integratedLufs;
        auto const r =
            previewOf (name, row.rate, row.channels, seconds, row.gen (probeDb + targetLufs - probeLufs));
        auto const preview = Engine().analyze (r.previewFile, cancel, {}, false);
        ASSERT_NEAR (preview.integratedLufs, targetLufs, 0.1);

        auto const dest = files.file (name + ".mp3");
        auto const kept = detail::exportMP3 (r, dest, 128, cancel, {});
        EXPECT_LE (kept.truePeakDb, -0.99);
        EXPECT_NEAR (kept.integratedLufs, preview.integratedLufs, 0.3);
        // The saved file is measured again, so the claim about loudness does not rest on the
        // returned analysis alone.
        EXPECT_NEAR (Engine().analyze (dest, cancel, {}, false).integratedLufs, preview.integratedLufs, 0.3);
    }
    EXPECT_TRUE (leftovers().isEmpty());
}

TEST_F (Mp3Export, RetriesWithLowerPeaksUpToFiveEncodings)
{
    struct Row
    {
        char const* what;
        double rate;
        int channels;
        test::Generator gen;
        int kbps;
        bool retried; // the first encoding decodes above the ceiling
    };
    Row const rows[] = {
        { "quiet stereo", 44100, 2, mix (test::sine (440, -12, 44100), test::noise (-30)), 192, false },
        { "square near full scale", 44100, 2, square (1000, -0.1, 44100), 192, true },
        { "square at -1 dBFS", 48000, 1, square (440, -1.0, 48000), 128, true },
        { "two tones over full scale", 48000, 2,
          mix (test::sine (997, -3, 48000), test::sine (3001, -3, 48000)), 320, true },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto const name = juce::String (row.what).replaceCharacter (' ', '-');
        auto const r = previewOf (name, row.rate, row.channels, 1.5, row.gen);
        auto const dest = files.file (name + ".mp3");
        double const previewLufs = Engine().analyze (r.previewFile, cancel, {}, false).integratedLufs;

        // Keep a copy of every encoding while it is being measured: each waits under a name of
        // its own, next to the one kept so far.
        std::vector<juce::File> attempts;
        juce::StringArray seen;
        ProgressLog log;
        log.hook = [&] (juce::String const& text, int run)
        {
            // The hook runs for each report of the phase. Once attempts holds as many files as
            // there have been runs, this encoding has been copied and the rest can be ignored.
            if (text != "Measuring encoded MP3" || (int) attempts.size() == run)
                return;
            // Two kinds of file are passed over: WAVs, which are not encodings, and names already
            // seen, such as the best encoding kept from an earlier run.
            for (auto const& f : leftovers())
                if (! isWav (f) && ! seen.contains (f.getFileName()))
                {
                    seen.add (f.getFileName());
                    attempts.push_back (files.file (name + "-" + juce::String (run) + ".mp3"));
                    // Copied at once, because the export removes its waiting encodings before it
                    // returns.
                    f.copyFileTo (attempts.back());
                }
        };

        // Empty after an exception. Failing to meet the ceiling is an allowed outcome for these
        // signals, and the last branch below checks that it was justified.
        std::optional<Analysis> kept;
        try
        {
            kept = detail::exportMP3 (r, dest, row.kbps, cancel, log.callback());
        }
        catch (std::runtime_error const& e)
        {
            EXPECT_EQ (std::string (e.what()), "MP3 could not meet the -1 dBTP ceiling");
        }

        // One copy per encoding, in order; the comparisons below take neighbouring entries to be
        // successive attempts.
        ASSERT_EQ ((int) attempts.size(), log.encodings());
        ASSERT_GE (attempts.size(), 1u);
        ASSERT_LE (attempts.size(), 5u);

        std::vector<Analysis> measured;
        for (auto const& f : attempts)
            measured.push_back (Engine().analyze (f, cancel, {}, false));
        auto const meets = [] (Analysis const& a) { return a.truePeakDb <= -0.99; };
        // The first attempt must miss the ceiling exactly in the rows marked as retried.
        EXPECT_EQ (! meets (measured.front()), row.retried) << measured.front().truePeakDb;
        // The first encoding keeps the level of the preview, whatever gain the encoder applies on its own.
        EXPECT_NEAR (measured.front().integratedLufs, previewLufs, 0.15);

        for (size_t k = 0; k + 1 < measured.size(); ++k)
        {
            SCOPED_TRACE ("encoding " + std::to_string (k + 1));
            // Another attempt after a passing one is justified only by a loss of more than 0.1 dB,
            // and it must not end up quieter by more than 0.05 dB.
            if (meets (measured[k]))
            {
                // One that met the ceiling under a lower limit but lost loudness: the next gives
                // the loss back as gain into the limiter (a limiter that holds everything at its
                // ceiling may keep it all back; then no more are tried).
                EXPECT_GT (previewLufs - measured[k].integratedLufs, 0.1);
                EXPECT_GE (measured[k + 1].integratedLufs, measured[k].integratedLufs - 0.05);
                continue;
            }
            // Over the ceiling: the next encoding holds the peaks lower by the overshoot over
            // -1.1 dBTP: its peak comes down, and it loses no more loudness than lowering the whole
            // programme would.
            double const wholeGainChange = -1.1 - measured[k].truePeakDb;
            // The peak must fall by more than half the overshoot. At +0.4 dBTP the overshoot over
            // -1.1 is 1.5 dB, so the next peak has to be under -0.35 dBTP, and loudness may change
            // by -1.75 to +0.05 dB.
            EXPECT_LT (measured[k + 1].truePeakDb, measured[k].truePeakDb - 0.5 * -wholeGainChange);
            double const change = measured[k + 1].integratedLufs - measured[k].integratedLufs;
            // (The limiter examines a square's crests between the samples more finely than the meter,
            // which reads them up to 0.2 dB lower: it may take that much more.)
            EXPECT_GE (change, wholeGainChange - 0.25);
            EXPECT_LE (change, 0.05);
        }

        if (kept.has_value())
        {
            // What is delivered is the encoding under the ceiling closest to the preview's loudness.
            std::optional<size_t> best;
            // Works out the expected choice independently: encodings over the ceiling are skipped,
            // and the strict comparison lets the earlier one win a tie.
            for (size_t k = 0; k < measured.size(); ++k)
                if (meets (measured[k]) &&
                    (! best || std::abs (measured[k].integratedLufs - previewLufs) <
                                   std::abs (measured[*best].integratedLufs - previewLufs)))
                    best = k;
            ASSERT_TRUE (best.has_value());
            expectSameAnalysis (*kept, measured[*best]);
            // Equal figures could come from two different encodings, so the bytes are compared as
            // well.
            EXPECT_TRUE (load (dest) == load (attempts[*best]));
        }
        else
        {
            // Giving up is right only after all five encodings, none of which met the ceiling.
            EXPECT_EQ (attempts.size(), 5u);
            for (auto const& m : measured)
                EXPECT_FALSE (meets (m));
            EXPECT_FALSE (dest.exists());
        }
        EXPECT_TRUE (leftovers().isEmpty());
    }
}

TEST_F (Mp3Export, ProgressRunsThroughThePhasesOfEveryEncoding)
{
    struct Phase
    {
        char const* text;
        double from, to;
    };
    // The ranges meet end to end and apply to each encoding anew; only the saving phase, which
    // comes once, reaches 1.0.
    Phase const phases[] = { { "Encoding MP3", 0.0, 0.7 },
                             { "Checking encoded MP3", 0.7, 0.85 },
                             { "Measuring encoded MP3", 0.85, 0.95 },
                             { "Saving verified MP3", 0.95, 1.0 } };

    for (bool const overshoots : { false, true })
    {
        SCOPED_TRACE (overshoots ? "with retries" : "one encoding");
        auto const r = overshoots ? overshootingPreview() : quietPreview();
        ProgressLog log;
        detail::exportMP3 (r, files.file (overshoots ? "retried.mp3" : "once.mp3"), 256, cancel,
                           log.callback());

        int const n = log.encodings();
        if (overshoots)
            EXPECT_GE (n, 2);
        else
            EXPECT_EQ (n, 1);

        // The first three phases repeat for each encoding and saving follows once, so two
        // encodings give seven entries.
        std::vector<juce::String> expected;
        for (int k = 0; k < n; ++k)
            for (int p = 0; p < 3; ++p)
                expected.push_back (phases[p].text);
        expected.push_back (phases[3].text);
        EXPECT_EQ (log.phases(), expected);

        double previous = 0.0;
        juce::String previousText;
        for (auto const& [fraction, text] : log.calls)
        {
            // The text is copied into the lambda under a new name because a structured binding
            // cannot be captured directly before C++20.
            auto const* phase = std::find_if (std::begin (phases), std::end (phases),
                                              [&said = text] (Phase const& p) { return said == p.text; });
            ASSERT_NE (phase, std::end (phases)) << text;
            EXPECT_GE (fraction, phase->from) << text;
            EXPECT_LE (fraction, phase->to) << text;
            // Progress may fall back only where a new encoding begins, when the text changes to
            // the first phase. Everywhere else it must not decrease.
            bool const nextEncoding = text == phases[0].text && previousText != text;
            if (! nextEncoding)
            {
                EXPECT_GE (fraction, previous) << text;
            }
            previous = fraction;
            previousText = text;
        }
        EXPECT_EQ (log.calls.back().first, 1.0);
    }
}

TEST_F (Mp3Export, CancelInAnyPhaseLeavesNoFile)
{
    struct Row
    {
        char const* text;
        int run;
        bool overshooting;
    };
    // Second runs need the overshooting preview, as the quiet one is encoded only once and would
    // never reach them.
    Row const rows[] = {
        { "Encoding MP3", 1, false },          { "Checking encoded MP3", 1, false },
        { "Measuring encoded MP3", 1, false }, { "Encoding MP3", 2, true },
        { "Measuring encoded MP3", 2, true },
    };
    auto const quiet = quietPreview();
    auto const loud = overshootingPreview();
    for (auto const& row : rows)
    {
        SCOPED_TRACE (juce::String (row.text) + " #" + juce::String (row.run));
        std::atomic<bool> flag{ false };
        ProgressLog log;
        size_t raisedAt = 0;
        log.hook = [&] (juce::String const& text, int run)
        {
            // Acts only once, so raisedAt keeps the number of calls at the moment the flag went
            // up, the current one included.
            if (text == row.text && run == row.run && ! flag.load())
            {
                flag = true;
                raisedAt = log.calls.size();
            }
        };
        // The same name serves every row. That works only if each cancelled export leaves nothing
        // behind, as an existing destination would be refused.
        auto const dest = files.file ("cancelled.mp3");

        test::expectError (
            [&] { detail::exportMP3 (row.overshooting ? loud : quiet, dest, 192, flag, log.callback()); },
            "Cancelled");
        // Separates a cancel in the intended phase from an export that ended without reaching it.
        EXPECT_TRUE (flag.load()) << "the phase was reached";
        EXPECT_EQ (log.calls.size(), raisedAt) << "the next block saw the flag";
        EXPECT_FALSE (dest.exists());
        EXPECT_TRUE (leftovers().isEmpty());
    }

    // Once the verified MP3 has its name, a cancel changes nothing: the export completed.
    std::atomic<bool> late{ false };
    auto const kept = files.file ("kept.mp3");
    auto const analysis = detail::exportMP3 (quiet, kept, 192, late,
                                             [&] (double, juce::String const& text)
                                             {
                                                 if (text == "Saving verified MP3")
                                                     late = true;
                                             });
    // Confirms that the flag went up during the call; otherwise the completed export would prove
    // nothing about a late cancel.
    EXPECT_TRUE (late.load());
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_LE (analysis.truePeakDb, -0.99);
    EXPECT_TRUE (leftovers().isEmpty());
}
