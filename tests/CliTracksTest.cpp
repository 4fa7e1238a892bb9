/*
 * Tests the two commands that take several tracks: align, which finds the time offset of each
 * track, and mix, which combines them into one file. The inputs are generated with a known lag,
 * level and length, so offsets, duration and loudness can be worked out beforehand and compared
 * with the report, and some outputs are measured again by the engine in this process. Options name
 * tracks by a number that starts at 1 and follows the order on the command line. A rejected
 * command line gives exit code 2, a failed job 1 and an interrupt 130.
 */
#include "Fixtures.h"
#include "io/AudioReader.h"

#include <cmath>

using namespace vantorell;
using test::bytes;
using test::TempDir;

namespace
{
using test::cli;

using test::q;

// Measures a file with the engine directly, which gives the tests a value that does not come from
// the program's own printed report.
double integratedLufs (juce::File const& f)
{
    std::atomic<bool> cancel{ false };
    return Engine().analyze (f, cancel, {}, false).integratedLufs;
}

/** 20 s of 16 kHz mono: the conversation `lag` seconds later than in a track with lag 0, plus the
    speaker's own quiet noise. */
juce::File sharedTrack (juce::File const& f, double lag, juce::uint32 seed)
{
    // Each speaker gets a different seed, so the noises do not match each other and the
    // conversation is the one thing two tracks share. With a lag of 0.5 the sample at 0.5 s holds
    // what the other track has at 0 s.
    auto const own = test::noise (-30.0, seed);
    return test::writeWav (f, 16000, 1, 20 * 16000,
                           [&] (int c, juce::int64 i)
                           { return test::speechLike (11, (double) i / 16000.0 - lag) + own (c, i); });
}

/** Two short voices: a.wav (stereo 48 kHz, 3 s) and b.wav (mono 44.1 kHz, 6 s), white noise or,
    band-limited, audio whose loudness survives the low-pass of an MP3 encoder. */
struct Voices
{
    // The members a and b already hold their paths when this body runs; it only fills the files.
    // Track b is the quieter one in both variants, by 6 dB for the noise and by a factor of three
    // for the speech.
    explicit Voices (bool bandLimited = false)
    {
        if (bandLimited)
        {
            test::writeWav (a, 48000, 2, 3 * 48000,
                            [] (int, juce::int64 i)
                            { return 0.3f * test::speechLike (1, (double) i / 48000.0); });
            test::writeWav (b, 44100, 1, 6 * 44100,
                            [] (int, juce::int64 i)
                            { return 0.1f * test::speechLike (2, (double) i / 44100.0); });
        }
        else
        {
            test::writeWav (a, 48000, 2, 3 * 48000, test::noise (-30.0, 1));
            test::writeWav (b, 44100, 1, 6 * 44100, test::noise (-36.0, 2));
        }
    }

    // The order fixes the numbers used in options: a is track 1 and b is track 2.
    juce::String both() const { return q (a) + " " + q (b); }

    // Must stay above a and b: members are built in the order of declaration, and their
    // initialisers call tmp.file().
    TempDir tmp;
    juce::File a = tmp.file ("a.wav"), b = tmp.file ("b.wav");
};

// Compared in full, both in the text output, where it follows the line with the count, and as the
// JSON message.
std::string const alignedMessage =
    "1 track(s) aligned. Unmatched tracks kept their offsets. Update preview to "
    "listen; Undo alignment restores previous timing.";
// Expected whenever no track was aligned, including when muting leaves nothing to compare.
std::string const noMatchMessage =
    "No reliable timing match found. Offsets unchanged. Check timing manually; "
    "see Help for echo troubleshooting.";
} // namespace

TEST (CliTracks, AlignReportsOffsetsBeforeAndAfter)
{
    // The guest's microphone holds the conversation 0.5 s later, so the guest moves to -0.5 s.
    TempDir tmp;
    // The host comes first and serves as the reference: its offset stays 0 and its confidence is
    // printed as 1.00.
    auto const host = sharedTrack (tmp.file ("host.wav"), 0.0, 1);
    auto const guest = sharedTrack (tmp.file ("guest.wav"), 0.5, 2);

    auto const text = cli ("align " + q (host) + " " + q (guest));
    ASSERT_EQ (text.exitCode, 0) << text.err;
    EXPECT_TRUE (
        text.out.contains ("Track 1 host.wav: offset 0.000 s -> 0.000 s, drift 0.0 ppm, confidence 1.00\n"))
        << text.out;
    // The guest's confidence is a measured value, so the expected text stops before the number.
    EXPECT_TRUE (
        text.out.contains ("Track 2 guest.wav: offset 0.000 s -> -0.500 s, drift 0.0 ppm, confidence "))
        << text.out;
    EXPECT_TRUE (text.out.contains ("\n1 track(s) aligned\n" + alignedMessage + "\n")) << text.out;

    struct Case
    {
        char const* options;
        double offsetBefore, offsetAfter;
        bool muted;
        int aligned;
    };
    // From 0.3 s the guest still ends at -0.5 s, so the result is an absolute position and not a
    // correction added to the start value. A muted guest keeps its offset, and so does one placed
    // an hour away, for which no match is found.
    for (auto const& c : { Case{ "--offset 2=0.3", 0.3, -0.5, false, 1 },
                           Case{ "--offset 2=-3600 --mute 2", -3600.0, -3600.0, true, 0 },
                           Case{ "--offset 2=3600", 3600.0, 3600.0, false, 0 } })
    {
        SCOPED_TRACE (c.options);
        auto const r = cli ("align " + q (host) + " " + q (guest) + " " + c.options + " --json");
        ASSERT_EQ (r.exitCode, 0) << r.err;
        auto const v = juce::JSON::parse (r.out);
        ASSERT_EQ (v["tracks"].size(), 2) << r.out;
        EXPECT_EQ (v["tracks"][0]["file"].toString(), host.getFullPathName());
        EXPECT_EQ ((double) v["tracks"][0]["offsetAfter"], 0.0);
        // The track number counts from 1 while the JSON array counts from 0, so entry 1 is track
        // 2.
        EXPECT_EQ ((int) v["tracks"][1]["track"], 2);
        EXPECT_EQ ((bool) v["tracks"][1]["muted"], c.muted);
        EXPECT_EQ ((double) v["tracks"][1]["offsetBefore"], c.offsetBefore);
        // 0.002 s are 32 samples at 16 kHz. For tracks that were not aligned the offset must come
        // back unchanged within the same margin.
        EXPECT_NEAR ((double) v["tracks"][1]["offsetAfter"], c.offsetAfter, 0.002);
        EXPECT_EQ ((double) v["tracks"][1]["driftPpm"], 0.0);
        if (c.aligned > 0)
            EXPECT_GE ((double) v["tracks"][1]["confidence"], 0.5);
        else
            EXPECT_EQ ((double) v["tracks"][1]["confidence"], 0.0);
        EXPECT_EQ ((int) v["aligned"], c.aligned);
        EXPECT_EQ (v["message"].toString().toStdString(), c.aligned > 0 ? alignedMessage : noMatchMessage);
    }

    // With the host muted, the guest has no other track to be matched against, so nothing is
    // aligned and the host's line says "(muted)" in place of drift and confidence.
    auto const muted = cli ("align " + q (host) + " " + q (guest) + " --mute 1");
    ASSERT_EQ (muted.exitCode, 0) << muted.err;
    EXPECT_TRUE (muted.out.contains ("Track 1 host.wav: offset 0.000 s -> 0.000 s (muted)\n")) << muted.out;
    EXPECT_TRUE (muted.out.contains ("\n0 track(s) aligned\n" + noMatchMessage + "\n")) << muted.out;
}

TEST (CliTracks, TrackOptionsAreCheckedBeforeAnyTrackIsRead)
{
    // The second track does not exist: reading it would end with exit code 1 instead.
    Voices v;
    auto const missing = v.tmp.file ("missing.wav");
    auto const out = v.tmp.file ("out.wav");
    // The commands field lists, separated by spaces, the commands that the case is run with.
    // Volume and bleed belong to mix, so align has to reject --volume as an option it does not
    // use.
    struct Case
    {
        char const* options;
        char const* mentions;
        char const* commands;
    };
    // 4294967297 is 2^32 + 1: cut down to 32 bits it would become 1 and pass as a valid track.
    // Other cases lie just past a limit, such as 3600.5 s or 13 dB, or have text after a number,
    // such as "1-2".
    Case const cases[] = {
        { "--offset 3=1", "--offset needs a track number from 1 to 2 (got \"3=1\")", "align mix" },
        { "--offset 0=1", "--offset needs a track number from 1 to 2", "align mix" },
        { "--offset x=1", "--offset needs a track number from 1 to 2", "align mix" },
        { "--offset 4294967297=1", "--offset needs a track number from 1 to 2", "align mix" },
        { "--offset 2", "--offset needs N=seconds (got \"2\")", "align mix" },
        { "--offset 2=", "--offset needs N=seconds", "align mix" },
        { "--offset 2=soon", "--offset needs N=seconds", "align mix" },
        { "--offset 2=-", "--offset needs N=seconds (got \"2=-\")", "align mix" },
        { "--offset 2=1-2", "--offset needs N=seconds", "align mix" },
        { "--offset 2=3600.5", "--offset must be from -3600 to 3600 seconds (got 3600.5)", "align mix" },
        { "--offset 1=-4000", "--offset must be from -3600 to 3600 seconds (got -4000)", "align mix" },
        { "--offset", "--offset needs a value", "align mix" },
        { "--mute 3", "--mute needs a track number from 1 to 2 (got \"3\")", "align mix" },
        { "--mute first", "--mute needs a track number from 1 to 2", "align mix" },
        { "--mute 1=5", "--mute needs a track number from 1 to 2", "align mix" },
        { "--bogus", "Unknown option: --bogus", "align mix" },
        { "--volume 2=13", "--volume must be from -24 to 12 dB (got 13)", "mix" },
        { "--volume 1=-24.5", "--volume must be from -24 to 12 dB (got -24.5)", "mix" },
        { "--volume 1", "--volume needs N=dB", "mix" },
        { "--volume 1=1.2.3", "--volume needs N=dB", "mix" },
        { "--volume 1=-6", "Option not used by this command: --volume", "align" },
        { "--bleed loud", "--bleed must be one of: off, gentle, balanced, strong (got \"loud\")", "mix" },
        { "--bleed", "--bleed needs a value", "mix" },
    };
    for (auto const& c : cases)
    {
        for (auto const& command : juce::StringArray::fromTokens (c.commands, false))
        {
            SCOPED_TRACE (testing::Message() << command << " " << c.options);
            // The mix command is given an output, so that a forgotten -o cannot be the reason for
            // the refusal; align writes no file.
            auto const output = command == "mix" ? " -o " + q (out) : juce::String();
            // The options come last, so a bare "--offset" or "--bleed" meets the end of the line
            // and not a value.
            auto const r = cli (command + " " + q (v.a) + " " + q (missing) + output + " " + c.options);
            EXPECT_EQ (r.exitCode, 2);
            EXPECT_TRUE (r.err.contains (c.mentions)) << r.err;
            EXPECT_TRUE (r.out.isEmpty()) << r.out;
            EXPECT_FALSE (out.exists());
        }
    }

    juce::String many;
    // 33 is one more than the limit of 32. The same absent file is repeated, so the refusal must
    // come from counting and not from reading.
    for (int i = 0; i < 33; ++i)
        many << q (missing) << " ";
    for (auto const* command : { "align", "mix" })
    {
        SCOPED_TRACE (command);
        // Both commands get the same -o, and for both the message has to be about the number of
        // tracks.
        auto const tooMany = cli (juce::String (command) + " " + many + "-o " + q (out));
        EXPECT_EQ (tooMany.exitCode, 2);
        EXPECT_TRUE (tooMany.err.contains ("Up to 32 tracks are supported.")) << tooMany.err;
        auto const none = cli (juce::String (command) + " -o " + q (out));
        EXPECT_EQ (none.exitCode, 2);
        EXPECT_TRUE (none.err.contains ("give at least one TRACK")) << none.err;
    }
    EXPECT_FALSE (out.exists());
}

TEST (CliTracks, MixWritesAVerifiedWavAndNeverOverwrites)
{
    Voices v;
    auto const out = v.tmp.file ("mix.wav");
    auto const first = cli ("mix " + v.both() + " -o " + q (out) + " --bit-depth 16");
    ASSERT_EQ (first.exitCode, 0) << first.err;
    EXPECT_TRUE (first.out.startsWith ("2 track(s) -> " + out.getFullPathName() + "\n")) << first.out;
    EXPECT_TRUE (first.out.contains ("Voices leveled independently. ")) << first.out;

    // Opens the finished file to check what was really written, independent of what the program
    // printed.
    auto const reader = detail::reader (out);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ ((int) reader->numChannels, 2);
    EXPECT_EQ ((int) reader->bitsPerSample, 16);
    // The mix is as long as the longer track. Track b lasts 6 s at 44.1 kHz, which becomes 6 *
    // 48000 = 288000 frames at the 48 kHz of the output.
    EXPECT_EQ (reader->lengthInSamples, 6 * 48000);
    std::atomic<bool> cancel{ false };
    auto const measured = Engine().analyze (out, cancel, {}, false);
    // No --target is given, so the default of -16 LUFS applies, with a true peak of at most -1 dB.
    EXPECT_NEAR (measured.integratedLufs, -16.0, 0.5);
    EXPECT_LE (measured.truePeakDb, -1.0 + 0.01);

    auto const written = bytes (out);
    auto const again = cli ("mix " + v.both() + " -o " + q (out));
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_EQ (
        again.err.trim(),
        "Choose a new output filename; existing files are never overwritten (--overwrite replaces it)");
    EXPECT_TRUE (again.out.isEmpty()) << again.out;
    // A command line that is not understood is reported as such first.
    auto const misspelt = cli ("mix " + v.both() + " -o " + q (out) + " --mute 3");
    EXPECT_EQ (misspelt.exitCode, 2);
    EXPECT_TRUE (misspelt.err.contains ("--mute needs a track number from 1 to 2")) << misspelt.err;
    EXPECT_TRUE (bytes (out) == written);
}

TEST (CliTracks, MixJsonFollowsTrackAndBleedOptions)
{
    // Track 1 starts at 2 s, 6 dB down; the longer track 2 is muted, so the mix lasts 5 s.
    Voices v;
    // The level of track 1 alone is the base for the expected loudness, since the other track is
    // muted.
    auto const a = integratedLufs (v.a);
    struct Case
    {
        char const* bleed;
        char const* prefix;
    };
    // Gives each case its own output name; a repeated name would be refused as an existing file.
    int index = 0;
    // When bleed reduction is off, "Export verified" follows the first sentence directly, so the
    // longer prefix proves that no word about bleed stands between them. The empty case shows that
    // off is the default, and "Strong" that case does not matter.
    for (auto const& c :
         { Case{ "", "Voices leveled independently. Export verified" },
           Case{ "--bleed off", "Voices leveled independently. Export verified" },
           Case{ "--bleed Strong", "Voices leveled independently. Microphone bleed reduction applied. " },
           Case{ "--bleed gentle", "Voices leveled independently. Microphone bleed reduction applied. " } })
    {
        SCOPED_TRACE (c.bleed);
        auto const out = v.tmp.file ("mix" + juce::String (index++) + ".wav");
        auto const r = cli ("mix " + v.both() + " -o " + q (out) + " --offset 1=2 --volume 1=-6 --mute 2 " +
                            c.bleed + " --json");
        ASSERT_EQ (r.exitCode, 0) << r.err;
        auto const report = juce::JSON::parse (r.out);
        ASSERT_EQ (report["results"].size(), 1) << r.out;
        EXPECT_EQ ((int) report["summary"]["done"], 1) << r.out;
        auto const json = report["results"][0];
        EXPECT_EQ (json["input"].toString(), "2 track(s)");
        EXPECT_EQ (json["output"].toString(), out.getFullPathName());
        // Track 1 is 3 s long and starts at 2 s, so the mix ends at 5 s. If the muted 6 s track
        // counted, this would be 6.
        EXPECT_EQ ((double) json["original"]["duration"], 5.0);
        // The volume option takes off 6 dB. The two silent seconds at the start do not lower the
        // value, because integrated loudness leaves out blocks below its gate.
        EXPECT_NEAR ((double) json["original"]["integratedLufs"], a - 6.0, 0.3);
        EXPECT_NEAR ((double) json["processed"]["integratedLufs"], -16.0, 0.5);
        EXPECT_TRUE (json["message"].toString().startsWith (c.prefix)) << json["message"].toString();
        // These two fields appear when --align or an MP3 output is asked for, as the next two
        // tests show; their absence here keeps the report free of empty entries.
        EXPECT_FALSE (json.hasProperty ("alignment"));
        EXPECT_FALSE (json.hasProperty ("mp3"));
        EXPECT_TRUE (out.existsAsFile());
    }
}

TEST (CliTracks, MixWithAlignReportsTheAlignmentInJson)
{
    TempDir tmp;
    auto const host = sharedTrack (tmp.file ("host.wav"), 0.0, 1);
    auto const guest = sharedTrack (tmp.file ("guest.wav"), 0.5, 2);
    auto const out = tmp.file ("mix.wav");
    // The tracks are the same as in the align test, so the same offset of -0.5 s is expected. Here
    // it is applied to the mix as well as reported.
    auto const r = cli ("mix " + q (host) + " " + q (guest) + " -o " + q (out) + " --align --json");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    auto const v = juce::JSON::parse (r.out)["results"][0];
    ASSERT_TRUE (v.isObject()) << r.out;
    // The alignment is nested in the result of the mix, with the same fields that align prints at
    // the top level.
    auto const alignment = v["alignment"];
    EXPECT_EQ ((int) alignment["aligned"], 1) << r.out;
    EXPECT_EQ (alignment["message"].toString().toStdString(), alignedMessage);
    EXPECT_EQ ((double) alignment["tracks"][1]["offsetBefore"], 0.0);
    EXPECT_NEAR ((double) alignment["tracks"][1]["offsetAfter"], -0.5, 0.002);
    // The mix uses the new offset: the guest now ends at 19.5 s, inside the host's 20 s.
    EXPECT_EQ ((double) v["original"]["duration"], 20.0);
    EXPECT_TRUE (out.existsAsFile());
}

TEST (CliTracks, MixToMp3IsMeasuredAfterDecodingAndNeverOverwrites)
{
    // The band-limited voices are needed here: an encoder that drops the top of white noise would
    // lower the loudness and could miss the 0.7 LU margin.
    Voices v (true);
    auto const out = v.tmp.file ("mix.mp3");
    auto const r = cli ("mix " + v.both() + " -o " + q (out) + " --format mp3 --bitrate 128 --json");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    auto const json = juce::JSON::parse (r.out)["results"][0];
    ASSERT_TRUE (json["mp3"].isObject()) << r.out;
    EXPECT_NEAR ((double) json["mp3"]["integratedLufs"], -16.0, 0.7);
    EXPECT_LE ((double) json["mp3"]["truePeakDb"], -1.0 + 0.01);
    // Decodes the MP3 again in this process, so the reported level is shown to be that of the file
    // and not of the mix before encoding.
    EXPECT_NEAR (integratedLufs (out), (double) json["mp3"]["integratedLufs"], 0.05 + 1.0e-9); // to 0.1 LU

    // Kept so that the refused second run can be shown to leave the MP3 untouched, byte for byte.
    auto const written = bytes (out);
    auto const again = cli ("mix " + v.both() + " -o " + q (out) + " --format mp3");
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_EQ (again.err.trim(),
               "Choose a new MP3 filename; existing files are never overwritten (--overwrite replaces it)");
    EXPECT_TRUE (bytes (out) == written);
}

TEST (CliTracks, InterruptedMixLeavesNoFiles)
{
    TempDir tmp, temporary;
    // Two tracks of 240 s are meant to outlast the one second before the signal; a mix already
    // finished by then would exit with 0 and leave a file.
    auto const a = test::writeWav (tmp.file ("a.wav"), 16000, 1, 240 * 16000, test::noise (-30.0, 1));
    auto const b = test::writeWav (tmp.file ("b.wav"), 16000, 1, 240 * 16000, test::noise (-30.0, 2));
    auto const out = tmp.file ("out.wav");
    // The inner shell runs the mix in the background, interrupts it after a second and ends with
    // the status that wait reports for it, which is how the program's own exit code reaches the
    // test.
    auto const command = "TMPDIR=" + q (temporary.dir) + " " + test::cliPath() + " mix " + q (a) + " " +
                         q (b) + " -o " + q (out) + " & pid=$!; sleep 1; kill -INT $pid; wait $pid";
    auto const r = test::runCommand ("sh -c " + command.quoted ('\''));
    EXPECT_EQ (r.exitCode, 130); // 128 + SIGINT
    EXPECT_EQ (r.err.trim(), "Cancelled");
    EXPECT_FALSE (out.exists());
    // Scratch files go to this separate folder through TMPDIR, so it has to be empty once the
    // program has cleaned up after the interrupt.
    EXPECT_EQ (temporary.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
