/*
 * Hands argument lists to openCommandLineFiles on the view of a ViewFixture, then reads back the
 * session and the status text. One path must become the recording, options must change nothing, a
 * missing path must alter the status without loading, and two paths must produce a multi-track
 * session. Loading several files runs as a job, so that test waits for it before it reads the
 * tracks.
 */
#include "App.h"
#include "ViewFixture.h"

#include <gtest/gtest.h>

using namespace vantorell;
using namespace vantorell::ui;
using vantorell::test::sine;
using vantorell::test::writeWav;

namespace
{
/** Makes a folder the working directory for one scope. */
struct WorkingDirectory
{
    // The member initializer of previous runs before this body, so it still sees the old
    // directory.
    explicit WorkingDirectory (juce::File const& folder) { folder.setAsCurrentWorkingDirectory(); }
    ~WorkingDirectory() { previous.setAsCurrentWorkingDirectory(); }
    juce::File const previous = juce::File::getCurrentWorkingDirectory();
};

juce::File writeShortWav (juce::File const& f)
{
    return writeWav (f, 48000.0, 1, 4800, sine (300.0, -20.0, 48000.0));
}
} // namespace

// What a desktop "Open with" (or a shell) hands the window program.
TEST (AppCommandLine, OneFileBecomesTheRecordingWhetherAbsoluteOrRelative)
{
    ViewFixture f;
    auto const wav = writeShortWav (f.temporary.folder.file ("episode one.wav"));

    struct Case
    {
        char const* what;
        juce::String argument;
    };
    for (auto const& c : { Case{ "absolute", wav.getFullPathName() }, Case{ "relative", "episode one.wav" } })
    {
        SCOPED_TRACE (c.what);
        // Both cases share one view and expect the same file, so a recording left over from the
        // first pass would satisfy the second.
        f.view->startMode (false);
        // Lets the bare name in the relative case resolve; the old directory returns at the end of
        // each pass.
        WorkingDirectory const cwd (f.temporary.folder.dir);
        openCommandLineFiles (*f.view, { c.argument });
        EXPECT_EQ (f.view->session.file, wav);
        EXPECT_EQ (f.status(), "episode one.wav  |  Ready to analyze");
    }
}

TEST (AppCommandLine, OptionsAreIgnoredAndAMissingFileIsReported)
{
    ViewFixture f;
    auto const before = f.status();
    openCommandLineFiles (*f.view, { "--some-toolkit-option", "-x" });
    EXPECT_FALSE (f.view->session.file.existsAsFile());
    EXPECT_EQ (f.status(), before);

    openCommandLineFiles (*f.view, { f.temporary.folder.file ("gone.wav").getFullPathName() });
    EXPECT_FALSE (f.view->session.file.existsAsFile());
    EXPECT_NE (f.status(), before);
    EXPECT_FALSE (f.status().contains ("Ready"));
}

TEST (AppCommandLine, SeveralFilesBecomeTheTracksOfAMultiTrackSession)
{
    ViewFixture f;
    auto const host = writeShortWav (f.temporary.folder.file ("host.wav"));
    auto const guest = writeShortWav (f.temporary.folder.file ("guest.wav"));
    openCommandLineFiles (*f.view, { host.getFullPathName(), guest.getFullPathName() });
    ASSERT_TRUE (f.waitForJob());
    EXPECT_TRUE (f.view->session.multiTrack);
    EXPECT_EQ (f.view->session.tracks.size(), 2u);
}
