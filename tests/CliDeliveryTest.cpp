// The command line's promises about what it delivers: the format follows the output's name, the
// output folder is checked before any work, MP3 works from every input rate, an interrupt is
// honoured at once and is not reported once the result is in place, what killed runs left in
// the temporary folder is removed at the next start, and the delivery settings (ceiling, sample
// rate, mono MP3, the ACX delivery and its compliance line) hold in the delivered file.

#include "Fixtures.h"

#include <limits>

#include <unistd.h>

using namespace vantorell;
using test::TempDir;

namespace
{
using test::q;

test::CommandResult cli (juce::String const& args, juce::File const& tmpdir = {})
{
    auto const env = tmpdir == juce::File() ? juce::String() : "TMPDIR=" + q (tmpdir) + " ";
    return test::runCommand (env + test::cliPath() + " " + args);
}

/** The first bytes of f, to tell MP3 ("ID3" or a frame sync) from WAV ("RIFF"). */
juce::String magic (juce::File const& f)
{
    auto const b = test::bytes (f);
    if (b.getSize() < 4)
        return {};
    auto const* p = static_cast<unsigned char const*> (b.getData());
    if (p[0] == 'R' && p[1] == 'I' && p[2] == 'F' && p[3] == 'F')
        return "wav";
    if ((p[0] == 'I' && p[1] == 'D' && p[2] == '3') || (p[0] == 0xff && (p[1] & 0xe0) == 0xe0))
        return "mp3";
    if (p[0] == 'f' && p[1] == 'L' && p[2] == 'a' && p[3] == 'C')
        return "flac";
    return "other";
}
} // namespace

TEST (CliDelivery, FormatFollowsTheOutputNameAndContradictionsAreRefused)
{
    TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 44100, 1, 2 * 44100, test::noise (-30));
    struct Row
    {
        char const* name;
        char const* options;
        int exitCode;
        char const* written; // "wav", "mp3", "flac" or "" (nothing)
        char const* mentions;
    };
    Row const rows[] = {
        { "a.mp3", "", 0, "mp3", "" },
        { "b.mp3", "--bitrate 128", 0, "mp3", "" },
        { "c.wav", "", 0, "wav", "" },
        { "d.MP3", "--format mp3", 0, "mp3", "" },
        { "e.mp3", "--format wav", 2, "", "--format wav contradicts the output name \"e.mp3\"" },
        { "f.wav", "--format mp3", 2, "", "--format mp3 contradicts the output name \"f.wav\"" },
        { "g.flac", "", 0, "flac", "" },
        { "g2.flac", "--format flac --bit-depth 16", 0, "flac", "" },
        { "g3.flac", "--format mp3", 2, "", "--format mp3 contradicts the output name \"g3.flac\"" },
        { "g4.wav", "--format flac", 2, "", "--format flac contradicts the output name \"g4.wav\"" },
        { "g5.flac", "--bitrate 128", 2, "", "--bitrate applies to MP3, AAC or Opus output only (\"g5.flac\" is a FLAC)" },
        { "h", "--format wav", 2, "", "OUTPUT must end in .wav, .mp3, .flac, .m4a or .opus" },
        { "h.ogg", "", 2, "", "OUTPUT must end in .wav, .mp3, .flac, .m4a or .opus" },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto const out = tmp.file (row.name);
        auto const r = cli ("master " + q (in) + " -o " + q (out) + " " + row.options);
        EXPECT_EQ (r.exitCode, row.exitCode) << r.err;
        EXPECT_EQ (magic (out), juce::String (row.written));
        EXPECT_TRUE (r.err.contains (row.mentions)) << r.err;
    }

    // Batch names carry the extension of the format they hold.
    auto const dir = tmp.file ("batch");
    dir.createDirectory();
    auto const batch = cli ("master " + q (in) + " --out-dir " + q (dir) + " --format mp3");
    ASSERT_EQ (batch.exitCode, 0) << batch.err;
    EXPECT_EQ (magic (dir.getChildFile ("in_VANTORELL.mp3")), "mp3");
    EXPECT_FALSE (dir.getChildFile ("in_VANTORELL.wav").exists());
}

TEST (CliDelivery, OutputFolderIsRefusedBeforeAnyWork)
{
    TempDir tmp;
    // The input is not audio: a refusal that names the folder shows the folder was checked first.
    auto const notAudio = tmp.file ("notes.wav");
    notAudio.replaceWithText ("not audio");
    auto const missing = tmp.file ("missing");
    for (auto const& args : { "master " + q (notAudio) + " -o " + q (missing.getChildFile ("ep.wav")),
                              "master " + q (notAudio) + " -o " + q (missing.getChildFile ("ep.mp3")),
                              "mix " + q (notAudio) + " -o " + q (missing.getChildFile ("mix.wav")) })
    {
        SCOPED_TRACE (args);
        auto const r = cli (args);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err.trim(), "Output folder does not exist: " + missing.getFullPathName());
    }
    // --out-dir is created when missing, so only a folder that cannot be made is refused.
    auto const impossible = notAudio.getChildFile ("out");
    auto const r = cli ("master " + q (notAudio) + " --out-dir " + q (impossible));
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err.trim(), "Could not create output folder: " + impossible.getFullPathName());
}

TEST (CliDelivery, DoubleDashEndsTheOptions)
{
    TempDir tmp;
    auto const in = test::writeWav (tmp.file ("-take1.wav"), 48000, 1, 4800, test::noise (-30));
    auto const r =
        test::runCommand ("cd " + q (tmp.dir) + " && " + test::cliPath() + " analyze --json -- -take1.wav");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ ((int) juce::JSON::parse (r.out)["results"][0]["sampleRate"], 48000);
}

TEST (CliDelivery, Mp3FromLowRateInputsAtEveryBitrate)
{
    TempDir tmp;
    auto const wav8k = test::writeWav (tmp.file ("phone.wav"), 8000, 1, 3 * 8000, test::noise (-24), 16);
    auto const wav11k = test::writeWav (tmp.file ("radio.wav"), 11025, 2, 3 * 11025, test::noise (-24), 16);
    // MPEG-2.5 input (8 kHz, 16 kbps), made by the lame tool.
    auto const mpeg25 = tmp.file ("voicemail.mp3");
    auto const made = test::runCommand ("lame --quiet -b 16 " + q (wav8k) + " " + q (mpeg25));
    ASSERT_EQ (made.exitCode, 0) << made.err;

    struct Row
    {
        juce::File input;
        char const* bitrate;
    };
    Row const rows[] = {
        { wav8k, "192" }, { wav8k, "320" }, { wav11k, "320" }, { mpeg25, "192" }, { mpeg25, "128" }
    };
    int n = 0;
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.input.getFileName() + " at " + row.bitrate);
        auto const out = tmp.file ("out" + juce::String (n++) + ".mp3");
        auto const r =
            cli ("master " + q (row.input) + " -o " + q (out) + " --bitrate " + row.bitrate + " --json");
        ASSERT_EQ (r.exitCode, 0) << r.err;
        auto const v = juce::JSON::parse (r.out)["results"][0];
        EXPECT_LE ((double) v["mp3"]["truePeakDb"], -1.0 + 0.01);
        // The length survives (up to the MP3 encoder's delay and padding).
        EXPECT_NEAR ((double) v["mp3"]["duration"], (double) v["original"]["duration"], 0.1);
    }
}

TEST (CliDelivery, StaleTemporaryFilesAreRemovedAtTheNextStart)
{
    TempDir tmp, temporary;
    pid_t const child = fork();
    if (child == 0)
        _exit (0);
    waitpid (child, nullptr, 0);
    auto const stale =
        temporary.file ("VANTORELL-" + juce::String (child) + "-" + juce::Uuid().toString() + ".wav");
    auto const running =
        temporary.file ("VANTORELL-" + juce::String (getpid()) + "-" + juce::Uuid().toString() + ".wav");
    stale.replaceWithText ("164 MB, once");
    running.replaceWithText ("in use");

    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 1, 4800, test::noise (-30));
    auto const r = cli ("analyze " + q (in), temporary.dir);
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (running.exists());
}

TEST (CliDelivery, TerminationIsHonouredPromptlyAndLeavesNothing)
{
    TempDir tmp, temporary;
    auto const in = test::writeWav (tmp.file ("long.wav"), 48000, 2, 600 * 48000, test::noise (-30), 16);
    auto const out = tmp.file ("out.mp3");
    // The time from the signal to the end of the process, in milliseconds, goes to stdout.
    auto const command = "TMPDIR=" + q (temporary.dir) + " " + test::cliPath() + " master " + q (in) +
                         " -o " + q (out) +
                         " & pid=$!; sleep 1.5; t0=$(date +%s%N); kill -TERM $pid; wait $pid; rc=$?;" +
                         " echo $(( ($(date +%s%N) - t0) / 1000000 )); exit $rc";
    auto const r = test::runCommand ("sh -c " + command.quoted ('\''));
    EXPECT_EQ (r.exitCode, 143); // 128 + SIGTERM
    EXPECT_EQ (r.err.trim(), "Cancelled");
    // A second, with room for a loaded machine.
    EXPECT_LT (r.out.trim().getIntValue(), 1500) << r.out;
    EXPECT_FALSE (out.exists());
    EXPECT_EQ (temporary.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (CliDelivery, InterruptAfterTheResultIsInPlaceIsNotReportedAsCancelled)
{
    TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 2, 30 * 48000, test::noise (-30), 16);
    // Stop the process the moment its output appears, interrupt it, let it go on. A process that
    // has already ended cannot be caught: then try again.
    int caught = 0;
    for (int attempt = 0; attempt < 12 && caught < 2; ++attempt)
    {
        auto const out = tmp.file ("out" + juce::String (attempt) + ".wav");
        auto const command =
            test::cliPath() + " master " + q (in) + " -o " + q (out) + " --json" +
            " & pid=$!; while [ ! -e " + q (out) + " ] && kill -0 $pid 2>/dev/null; do :; done;" +
            " if kill -STOP $pid 2>/dev/null; then kill -INT $pid; kill -CONT $pid; echo caught >&2; fi;" +
            " wait $pid";
        auto const r = test::runCommand ("sh -c " + command.quoted ('\''));
        ASSERT_TRUE (out.existsAsFile());
        EXPECT_EQ (r.exitCode, 0) << r.err;
        EXPECT_FALSE (r.err.contains ("Cancelled")) << r.err;
        EXPECT_TRUE (juce::JSON::parse (r.out)["results"][0]["processed"].isObject()) << r.out;
        if (r.err.contains ("caught"))
            ++caught;
    }
    if (caught == 0)
        GTEST_SKIP() << "the process always ended before it could be interrupted";
}

namespace
{
/** Speech-like phrases of 1.2 s with 0.6 s pauses that hold noise at pauseDb. */
test::Generator phrasesWithPauses (double rate, double pauseDb)
{
    auto const hiss = test::noise (pauseDb, 5);
    return [=] (int c, juce::int64 i)
    {
        double const t = (double) i / rate;
        return std::fmod (t, 1.8) < 1.2 ? 2.0f * test::speechLike (9, t) : hiss (c, i);
    };
}
} // namespace

TEST (CliDelivery, CeilingSampleRateAndMonoMp3)
{
    TempDir tmp;
    auto const stereo48 =
        test::writeWav (tmp.file ("stereo48.wav"), 48000, 2, 5 * 48000, phrasesWithPauses (48000, -70.0));
    auto const mono44 =
        test::writeWav (tmp.file ("mono44.wav"), 44100, 1, 5 * 44100, phrasesWithPauses (44100, -70.0));
    struct Row
    {
        juce::File input;
        char const* options;
        char const* extension;
        double ceiling; // dBTP the delivered file must meet
        int rate, channels;
    };
    Row const rows[] = {
        { stereo48, "--ceiling -3 --target -12", "wav", -3.0, 48000, 2 },
        { stereo48, "--ceiling -0.1", "wav", -0.1, 48000, 2 },
        { stereo48, "--sample-rate 44100", "wav", -1.0, 44100, 2 },
        { mono44, "--sample-rate 48000 --ceiling -6", "wav", -6.0, 48000, 1 },
        { mono44, "--sample-rate source", "mp3", -1.0, 44100, 1 },
        { stereo48, "--ceiling -2 --bitrate 128", "mp3", -2.0, 48000, 2 },
    };
    int n = 0;
    for (auto const& row : rows)
    {
        juce::String const options (row.options);
        SCOPED_TRACE (row.input.getFileName() + " " + options + " ." + row.extension);
        auto const out = tmp.file ("out" + juce::String (n++) + "." + row.extension);
        auto const r = cli ("master " + q (row.input) + " -o " + q (out) + " " + options + " --json");
        ASSERT_EQ (r.exitCode, 0) << r.err;
        auto const v = juce::JSON::parse (r.out)["results"][0];
        EXPECT_DOUBLE_EQ ((double) v["ceiling"], row.ceiling);
        auto const& delivered = juce::String (row.extension) == "mp3" ? v["mp3"] : v["processed"];
        EXPECT_LE ((double) delivered["truePeakDb"], row.ceiling + 0.01);
        EXPECT_EQ ((int) delivered["sampleRate"], row.rate);
        EXPECT_EQ ((int) delivered["channels"], row.channels);

        // Measured again from the file: the rate, the channels (a mono MP3 decodes to one) and the peaks.
        auto const a = cli ("analyze --json " + q (out));
        ASSERT_EQ (a.exitCode, 0) << a.err;
        auto const measured = juce::JSON::parse (a.out)["results"][0];
        EXPECT_EQ ((int) measured["sampleRate"], row.rate);
        EXPECT_EQ ((int) measured["channels"], row.channels);
        EXPECT_LE ((double) measured["truePeakDb"], row.ceiling + 0.01);
    }
}

TEST (CliDelivery, DeliverySettingsOutOfRangeOrContradictoryAreRefused)
{
    TempDir tmp;
    auto const input =
        test::writeWav (tmp.file ("in.wav"), 44100, 1, 44100, phrasesWithPauses (44100, -70.0));
    struct Row
    {
        char const* options;
        char const* output;
        char const* message;
    };
    Row const rows[] = {
        { "--ceiling -7", "a.wav", "--ceiling must be from -6 to -0.1 (got -7)" },
        { "--ceiling 0", "a.wav", "--ceiling must be from -6 to -0.1 (got 0)" },
        { "--ceiling loud", "a.wav", "--ceiling needs a number from -6 to -0.1, not \"loud\"" },
        { "--sample-rate 96000", "a.wav",
          "--sample-rate must be one of: source, 44100, 48000 (got \"96000\")" },
        { "--delivery spoken", "a.mp3", "--delivery must be one of: acx (got \"spoken\")" },
        { "--delivery acx", "a.wav",
          "--delivery acx delivers an MP3: OUTPUT must end in .mp3 (got \"a.wav\")" },
        { "--delivery acx --target -16", "a.mp3",
          "--delivery acx sets the level, ceiling and sample rate; leave out --target" },
        { "--delivery acx --sample-rate 48000", "a.mp3",
          "--delivery acx sets the level, ceiling and sample rate; leave out --sample-rate" },
        { "--delivery acx --bitrate 128", "a.mp3",
          "--delivery acx delivers a 192 kbps MP3; leave out --format and --bitrate" },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.options);
        auto const out = tmp.file (row.output);
        auto const r = cli ("master " + q (input) + " -o " + q (out) + " " + row.options);
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_EQ (r.err.trim(), juce::String ("vantorell-cli: ") + row.message);
        EXPECT_FALSE (out.exists());
    }
}

TEST (CliDelivery, AcxDeliveryStatesEachRequirementAndDeliversEitherWay)
{
    TempDir tmp;
    struct Row
    {
        char const* name;
        double pauseDb; // the hiss of the pauses; -inf: digital silence
        bool noiseMet, roomTone;
    };
    Row const rows[] = { { "clean", -75.0, true, true },
                         { "noisy", -45.0, false, true },
                         { "silent", -std::numeric_limits<double>::infinity(), false, false } };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto const input = test::writeWav (tmp.file (juce::String (row.name) + ".wav"), 48000, 2, 8 * 48000,
                                           phrasesWithPauses (48000, row.pauseDb));
        auto const out = tmp.file (juce::String (row.name) + ".mp3");
        auto const r = cli ("master " + q (input) + " -o " + q (out) + " --delivery acx --json");
        // A requirement not met is its own exit status; the file is delivered either way.
        ASSERT_EQ (r.exitCode, row.noiseMet ? 0 : 3) << r.err;
        EXPECT_TRUE (out.existsAsFile());
        auto const v = juce::JSON::parse (r.out)["results"][0];
        auto const& acx = v["acx"];
        EXPECT_NEAR ((double) acx["rmsDb"], -20.0, 0.5);
        EXPECT_TRUE ((bool) acx["rmsMet"]);
        EXPECT_LE ((double) acx["peakDb"], -3.0);
        EXPECT_TRUE ((bool) acx["peakMet"]);
        EXPECT_EQ ((bool) acx["noiseFloorMet"], row.noiseMet);
        EXPECT_EQ ((bool) acx["roomTone"], row.roomTone);
        EXPECT_EQ ((bool) acx["noiseFloorMet"], row.roomTone && (double) acx["noiseFloorDb"] <= -60.0);
        EXPECT_EQ ((int) acx["sampleRate"], 44100);
        EXPECT_EQ ((int) acx["kbps"], 192);
        EXPECT_TRUE ((bool) acx["formatMet"]);
        EXPECT_EQ ((bool) acx["met"], row.noiseMet);
        EXPECT_DOUBLE_EQ ((double) v["ceiling"], -3.0);
        EXPECT_EQ ((int) v["mp3"]["sampleRate"], 44100);
        auto const text = acx["text"].toString();
        EXPECT_TRUE (text.startsWith ("ACX: RMS ")) << text;
        EXPECT_EQ (text.contains ("not met"), ! row.noiseMet) << text;
        EXPECT_EQ (text.contains ("no room tone (digital silence) not met"), ! row.roomTone) << text;
        // The standard is ACX's alone: no podcast verdict beside it.
        auto const standard = v["standard"].toString();
        EXPECT_EQ (standard, juce::String (row.noiseMet ? "Meets" : "Misses") +
                                 " ACX (RMS -23 to -18 dBFS, peak -3 dBFS, noise floor -60 dBFS)");

        // The text summary carries the same lines, and the same exit status.
        auto const again = tmp.file (juce::String (row.name) + "-text.mp3");
        auto const t = cli ("master " + q (input) + " -o " + q (again) + " --delivery acx");
        ASSERT_EQ (t.exitCode, row.noiseMet ? 0 : 3) << t.err;
        EXPECT_TRUE (t.out.contains ("  " + text + "\n")) << t.out;
        EXPECT_TRUE (t.out.contains ("  Standard:       " + standard + "\n")) << t.out;
        EXPECT_FALSE (t.out.contains ("Podcast")) << t.out;

        // A batch's result line says it too, so a scheduler's summary can count it.
        auto const results = tmp.file (juce::String (row.name) + ".jsonl");
        auto const batch = cli ("master -q " + q (input) + " --out-dir " + q (tmp.file (row.name)) +
                                " --delivery acx --format mp3 --results " + q (results));
        ASSERT_EQ (batch.exitCode, row.noiseMet ? 0 : 3) << batch.err;
        auto const line = juce::JSON::parse (results.loadFileAsString());
        EXPECT_EQ (line["status"].toString(), "done");
        EXPECT_EQ (line.hasProperty ("unmet") && (bool) line["unmet"], ! row.noiseMet) << results.loadFileAsString();

        // A report of the same delivery, of the delivered file or of a master it makes itself, heads
        // with the same standard.
        for (auto const& extra : { juce::String(), " --processed " + q (out) })
        {
            auto const report = cli ("report " + q (input) + extra + " --delivery acx --json");
            ASSERT_EQ (report.exitCode, 0) << report.err;
            EXPECT_EQ (juce::JSON::parse (report.out)["results"][0]["standard"].toString(), standard)
                << extra;
        }
    }
}
