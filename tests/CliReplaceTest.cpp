// Replacing an existing output on request only: --overwrite on the command line and
// Replace::existing in the engine. The new file is complete and verified before it takes the
// name in one step, so a failure or a cancel leaves the old file as it was; a folder, a symbolic
// link or the input is never replaced.

#include "Fixtures.h"

#include <unistd.h>

using namespace vantorell;
using test::bytes;
using test::cli;
using test::q;
using test::TempDir;

namespace
{
juce::File shortInput (juce::File const& f)
{
    return test::writeWav (f, 48000, 2, 2 * 48000, test::noise (-30));
}

/** An existing file at f that no master could be: text bytes. */
juce::MemoryBlock oldFile (juce::File const& f)
{
    // The content is returned so that a test can later tell whether the file was touched, which
    // its existence alone would not show.
    f.replaceWithText ("the earlier master");
    return bytes (f);
}

/** The unfinished outputs left in folder (hidden files included). */
int parts (juce::File const& folder)
{
    // The search does not enter subfolders: it counts what lies beside the output.
    return folder.findChildFiles (juce::File::findFiles, false, "*.part").size();
}
} // namespace

// Each extension goes through the same three steps on one file: refused without the option,
// planned by a dry run, then really replaced. The old bytes are compared after the first two, so a
// step that wrote too early is caught where it happened.
TEST (CliReplace, OverwriteReplacesInEveryFormatAndOnlyWhenAsked)
{
    TempDir tmp;
    auto const in = shortInput (tmp.file ("in.wav"));
    struct Case
    {
        char const* extension;
        char const* format; // as audioFileFormat() names the file written
    };
    // No --format is passed, so the encoding follows from the output's extension. An .opus file is
    // named by its container, hence OGG.
    Case const cases[] = {
        { "wav", "WAV" }, { "flac", "FLAC" }, { "mp3", "MP3" }, { "m4a", "M4A" }, { "opus", "OGG" },
    };
    for (auto const& [extension, format] : cases)
    {
        SCOPED_TRACE (extension);
        auto const out = tmp.file (juce::String ("out.") + extension);
        auto const old = oldFile (out);

        // Without the request nothing is replaced, and the refusal says how to ask.
        auto const refused = cli ("master " + q (in) + " -o " + q (out));
        EXPECT_EQ (refused.exitCode, 1);
        EXPECT_TRUE (refused.err.contains ("existing files are never overwritten (--overwrite replaces it)"))
            << refused.err;
        EXPECT_TRUE (bytes (out) == old);

        // A dry run says it would replace it, and does not.
        auto const plan = cli ("master " + q (in) + " -o " + q (out) + " --overwrite --dry-run --json");
        ASSERT_EQ (plan.exitCode, 0) << plan.err;
        auto const planned = juce::JSON::parse (plan.out)["results"][0];
        EXPECT_EQ (planned["status"].toString(), "planned");
        // The plan is separate from a normal result: its status is "planned", and the replaces
        // flag tells a script that a file would be lost.
        EXPECT_TRUE ((bool) planned["replaces"]);
        EXPECT_TRUE (bytes (out) == old);

        auto const replaced = cli ("master " + q (in) + " -o " + q (out) + " --overwrite --json");
        ASSERT_EQ (replaced.exitCode, 0) << replaced.err;
        // Different bytes alone would also fit a damaged file, so the format is checked too, and
        // then that no unfinished output stays behind.
        EXPECT_FALSE (bytes (out) == old);
        EXPECT_EQ (audioFileFormat (out), format);
        EXPECT_EQ (parts (tmp.dir), 0);
    }
}

TEST (CliReplace, NeverAFolderALinkOrTheInput)
{
    TempDir tmp;
    auto const in = shortInput (tmp.file ("in.wav"));
    auto const inBytes = bytes (in);
    auto const folder = tmp.file ("folder.wav");
    folder.createDirectory();
    // The link points to this file. Its content is kept because writing through the link would
    // change the target while the link itself still looked untouched.
    auto const target = tmp.file ("target.wav");
    auto const old = oldFile (target);
    auto const link = tmp.file ("link.wav");
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    // A hard link is a second name for the same file, so comparing paths would not recognise it as
    // the input; the program has to compare the files themselves.
    auto const hardLink = tmp.file ("same.wav");
    ASSERT_EQ (::link (in.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        juce::File output;
        char const* message;
    };
    Case const cases[] = {
        { folder, "Cannot replace folder.wav: it is a folder" },
        { link, "Cannot replace link.wav: it is a symbolic link" },
        { in, "Cannot replace in.wav: it is the input" },
        { hardLink, "Cannot replace same.wav: it is the input" },
    };
    // The dry run must refuse with the same message and exit code as the real run, otherwise a
    // plan could promise what the run then rejects.
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.output.getFileName());
        auto const r = cli ("master " + q (in) + " -o " + q (c.output) + " --overwrite");
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err.trim(), c.message);
        auto const plan = cli ("master " + q (in) + " -o " + q (c.output) + " --overwrite --dry-run");
        EXPECT_EQ (plan.exitCode, 1);
        EXPECT_EQ (plan.err.trim(), c.message);
    }
    // Checked after all the runs: the folder and the link kept their kind, and the link's target
    // and the input kept their bytes.
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (bytes (target) == old);
    EXPECT_TRUE (bytes (in) == inBytes);
    EXPECT_EQ (parts (tmp.dir), 0);
}

// One occupied output is met in three ways: skipped without the option, announced by a dry run,
// and replaced when asked.
TEST (CliReplace, ABatchReplacesWhatItWouldSkip)
{
    TempDir tmp;
    auto const in = shortInput (tmp.file ("talk.wav"));
    auto const dir = tmp.file ("out");
    dir.createDirectory();
    // The batch derives this name from talk.wav, so the old file stands exactly where the output
    // belongs.
    auto const out = dir.getChildFile ("talk_VANTORELL.wav");
    auto const old = oldFile (out);

    auto const skipped = cli ("master " + q (in) + " --out-dir " + q (dir) + " --json");
    EXPECT_EQ (skipped.exitCode, 0) << skipped.err;
    EXPECT_EQ (juce::JSON::parse (skipped.out)["results"][0]["status"].toString(), "skipped");
    EXPECT_TRUE (bytes (out) == old);

    auto const plan = cli ("master " + q (in) + " --out-dir " + q (dir) + " --overwrite --dry-run");
    EXPECT_EQ (plan.exitCode, 0) << plan.err;
    EXPECT_TRUE (plan.out.contains (out.getFullPathName() + " (replacing the existing file)")) << plan.out;

    auto const replaced = cli ("master " + q (in) + " --out-dir " + q (dir) + " --overwrite");
    EXPECT_EQ (replaced.exitCode, 0) << replaced.err;
    // The replaced file counts as done and not as skipped, so the summary alone shows that the
    // option took effect.
    EXPECT_TRUE (replaced.out.trim().endsWith ("1 done, 0 skipped, 0 failed")) << replaced.out;
    EXPECT_EQ (audioFileFormat (out), "WAV");
}

TEST (EngineReplace, AFailedOrCancelledReplacementLeavesTheOldFile)
{
    TempDir tmp;
    test::PrivateTemporaryDirectory temporary;
    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 2, 4 * 48000, test::noise (-30));
    // This flag stays false. The preview made with it is shared by the deliveries below, so the
    // audio is mastered once and each of those only has to encode and place it; cases that cancel
    // use a flag of their own.
    std::atomic<bool> cancel{ false };
    // The engine delivers the preview it verified, asked to replace what has the name.
    auto const preview = std::make_shared<Result> (Engine().preview (in, Settings(), cancel, {}));

    // The two ways a delivery can stop half-way. Both must leave the same state on disk.
    enum class Ending
    {
        cancelled,
        failed
    };
    struct Case
    {
        ExportFormat format;
        Ending ending;
    };
    std::vector<Case> cases;
    // Pairs every entry of the encodings table with both endings, so an encoding added to the
    // table is tested without a change here.
    for (auto const& entry : encodings)
        for (auto const ending : { Ending::cancelled, Ending::failed })
            cases.push_back (
                { { entry.encoding, defaultWavBitDepth, defaultBitrate (entry.encoding) }, ending });
    // Delivers the shared preview with the settings it was made with, always asking to replace.
    // Any exception from the engine passes through to the caller.
    auto const deliver = [&] (ExportFormat const& format, juce::File const& out, std::atomic<bool>& stop,
                              ProgressCallback const& progress)
    {
        DeliveryRequest request;
        request.preview = preview;
        request.settings = preview->settings;
        request.format = format;
        request.output = out;
        request.replace = Replace::existing;
        return Engine().deliver (request, stop, progress);
    };
    for (auto const& c : cases)
    {
        auto const extension = encodingEntry (c.format.encoding).extension;
        SCOPED_TRACE (juce::String (extension) + (c.ending == Ending::failed ? " failed" : " cancelled"));
        auto const out = tmp.file (juce::String ("out.") + extension);
        auto const old = oldFile (out);
        // A new flag for each case, because a cancelled case leaves its flag set and would stop
        // the next one at once.
        std::atomic<bool> stop{ false };
        // Half-way through, the user cancels or the work fails.
        auto const progress = [&] (double fraction, juce::String const&)
        {
            // Early progress is let through, so that the ending comes when the new file is partly
            // made and there is something to clean up.
            if (fraction < 0.5)
                return;
            // Throwing from the progress callback takes the place of a failing write: the
            // exception unwinds through the delivery, which must remove its unfinished file on the
            // way out.
            if (c.ending == Ending::failed)
                throw std::runtime_error ("Export write failed: No space left on device");
            // Setting the flag stops nothing by itself. The engine has to notice it and throw,
            // which the check below relies on.
            stop = true;
        };
        EXPECT_THROW (deliver (c.format, out, stop, progress), std::runtime_error);
        EXPECT_TRUE (bytes (out) == old);
        EXPECT_EQ (parts (tmp.dir), 0);

        // Asked again without trouble, the new file takes the name.
        std::atomic<bool> go{ false };
        // The same request with a fresh flag and no callback must succeed, which shows that the
        // stopped attempt left nothing in the way.
        deliver (c.format, out, go, {});
        EXPECT_FALSE (bytes (out) == old);
        EXPECT_EQ (parts (tmp.dir), 0);
        out.deleteFile();
    }
    // Without the request, the engine refuses as ever.
    auto const out = tmp.file ("kept.wav");
    auto const old = oldFile (out);
    // The replace field is not set here, so its default is what is tested: it must refuse.
    DeliveryRequest request;
    request.preview = preview;
    request.settings = preview->settings;
    request.output = out;
    EXPECT_THROW (Engine().deliver (request, cancel, {}), std::runtime_error);
    // Without a preview the request names an input to master from the start. The refusal must then
    // be DestinationTaken, a type that a caller can tell apart from other failures.
    request.preview = nullptr;
    request.input = in;
    request.settings = Settings();
    EXPECT_THROW (Engine().deliver (request, cancel, {}), DestinationTaken);
    EXPECT_THROW (Engine().process (in, out, Settings(), cancel, {}), std::runtime_error);
    EXPECT_TRUE (bytes (out) == old);
    // A whole master replaces it when asked, and never its own input.
    request.replace = Replace::existing;
    // The request is the one refused before, with replace as the single change, so success here is
    // due to that field.
    Engine().deliver (request, cancel, {});
    EXPECT_EQ (audioFileFormat (out), "WAV");
    // The input as its own output is refused even with permission to replace, both here and
    // through process(), which takes that permission as an argument.
    request.output = in;
    test::expectError ([&] { Engine().deliver (request, cancel, {}); },
                       "Cannot replace in.wav: it is the input");
    test::expectError ([&] { Engine().process (in, in, Settings(), cancel, {}, Replace::existing); },
                       "Cannot replace in.wav: it is the input");
}
