/*
 * Plays whole user sessions against a real MainView, from loading and previewing to exporting,
 * adding tracks, dropping files and closing. Controls are operated as a user would, and the
 * outcome is read from the view's state and its status line. Long work runs in jobs that report
 * back through the message loop, so a test calls waitForJob or pump before it reads a result. An
 * edit that makes the preview out of date clears session.currentResult with it, so an export has
 * to follow a finished preview.
 */
#include "deliver/Exports.h"
#include "App.h"
#include "ViewFixture.h"

#include <gtest/gtest.h>

using namespace vantorell;
using namespace vantorell::ui;
using vantorell::test::noise;
using vantorell::test::sine;
using vantorell::test::writeWav;

namespace
{
// Tone, a 3 s quiet gap at 40 % of the length, noise.
juce::File writeProgramme (juce::File const& f, double seconds = 12.0)
{
    // The gap keeps its 3 s whatever the length: at 12 s it runs from 4.8 to 7.8 s, at 240 s from
    // 96 to 99 s. A programme needs at least 5 s to hold it.
    return writeToneGapNoise (f, seconds, seconds * 0.4, 3.0);
}
} // namespace

TEST (MainViewSession, LoadPreviewAndExportBothFormats)
{
    ViewFixture f;
    auto& v = *f.view;
    auto const input = writeProgramme (f.temporary.folder.file ("episode.wav"));

    v.load (input);
    EXPECT_EQ (f.status(), "episode.wav  |  Ready to analyze");
    EXPECT_TRUE (v.previewButton.isEnabled());
    EXPECT_FALSE (v.exportButton.isEnabled());
    EXPECT_EQ (v.previewButton.getButtonText(), "Analyze & Preview");

    click (v.previewButton);
    // A short job may already be done when the click returns, so either state shows that the
    // button started one.
    EXPECT_TRUE (v.busy.load() || v.session.previewReady);
    ASSERT_TRUE (f.waitForJob());
    EXPECT_TRUE (v.session.previewReady);
    EXPECT_TRUE (f.status().startsWith ("Preview ready. ")) << f.status();
    EXPECT_TRUE (v.exportButton.isEnabled());
    EXPECT_TRUE (v.processedButton.getToggleState());
    EXPECT_EQ (v.previewButton.getButtonText(), "Update preview");
    // The exports below hand this pointer on, so the test stops here if it is null.
    ASSERT_NE (v.session.currentResult, nullptr);

    auto const wav = f.temporary.folder.file ("episode_VANTORELL.wav");
    v.beginExport (wav, v.session.currentResult, exportFormats[0]);
    ASSERT_TRUE (f.waitForJob());
    // The prefix fixes just the first digit of the measured figure: -16.0 would match, -9.8 or
    // -23.0 would not.
    EXPECT_TRUE (f.status().startsWith ("Exported WAV: episode_VANTORELL.wav | -1")) << f.status();
    EXPECT_TRUE (f.status().endsWith (" dBTP")) << "a WAV shows its measured figures as an MP3 does";
    EXPECT_TRUE (wav.existsAsFile());
    auto const before = test::bytes (wav);

    // The same name again is refused and the file stays as it was.
    v.beginExport (wav, v.session.currentResult, exportFormats[0]);
    ASSERT_TRUE (f.waitForJob());
    EXPECT_EQ (f.status(), "Export failed or destination already exists; choose a new filename");
    EXPECT_EQ (test::bytes (wav), before);

    auto const mp3 = f.temporary.folder.file ("episode_VANTORELL.mp3");
    // Id 4 is an MP3 entry. The synchronous notification runs the box's handler before the next
    // line, which the checks below rely on.
    v.formatBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_TRUE (v.session.previewReady) << "an MP3 format keeps the preview";
    EXPECT_EQ (v.exportButton.getButtonText(), "Export MP3");
    v.beginExport (mp3, v.session.currentResult, ExportFormat{ Encoding::mp3, 24, 192 });
    ASSERT_TRUE (f.waitForJob());
    EXPECT_TRUE (f.status().startsWith ("Exported MP3: episode_VANTORELL.mp3 | -1")) << f.status();
    EXPECT_TRUE (f.status().endsWith (" dBTP"));
    EXPECT_TRUE (mp3.existsAsFile());
    // The MP3 export refuses a taken name with a message of its own, so it is tried apart from the
    // WAV.
    v.beginExport (mp3, v.session.currentResult, ExportFormat{ Encoding::mp3, 24, 192 });
    ASSERT_TRUE (f.waitForJob());
    EXPECT_EQ (f.status(), "Choose a new MP3 filename; existing files are never overwritten");
}

TEST (MainViewSession, SettingChangeMarksThePreviewOutOfDate)
{
    ViewFixture f;
    auto& v = *f.view;
    v.load (writeProgramme (f.temporary.folder.file ("a.wav")));
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    ASSERT_TRUE (v.session.previewReady);
    // Pause shortening is still off, so the 3 s gap is left alone and the plan holds no cuts.
    EXPECT_TRUE (v.session.plan.cuts.empty());

    click (v.shortenPausesToggle);
    EXPECT_FALSE (v.session.previewReady);
    // The result is dropped together with the flag, so no out-of-date rendering is left to export.
    EXPECT_EQ (v.session.currentResult, nullptr);
    EXPECT_FALSE (v.exportButton.isEnabled());
    EXPECT_EQ (f.status(), "Preview out of date. Click Update preview to hear the current settings.");
    EXPECT_FALSE (v.session.plan.cuts.empty())
        << "the pause list follows the new settings before any new preview";
    EXPECT_EQ (v.previewButton.getButtonText(), "Update preview");

    // 24-bit preview: switching to 16-bit WAV invalidates it, an MP3 format does not.
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    ASSERT_TRUE (v.session.previewReady);
    v.formatBox.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_TRUE (v.session.previewReady);
    v.formatBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FALSE (v.session.previewReady);

    // A preview made for an MP3 is held under the encoder's lower ceiling: a WAV needs a new one.
    v.formatBox.setSelectedId (4, juce::sendNotificationSync);
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    ASSERT_TRUE (v.session.previewReady);
    // The ceiling is worked out from the bit rate, so the expected value uses the 192 that belongs
    // to the selected entry.
    EXPECT_DOUBLE_EQ (v.session.currentResult->settings.truePeakCeiling, detail::mp3PreviewCeiling (192));
    v.formatBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (v.session.previewReady);
}

TEST (MainViewSession, CancelDuringPreviewKeepsTheSessionUsable)
{
    ViewFixture f;
    auto& v = *f.view;
    // Four minutes of audio should keep the preview running when Cancel is clicked 200 ms after
    // the start.
    v.load (writeProgramme (f.temporary.folder.file ("long.wav"), 240.0));
    click (v.previewButton);
    ASSERT_TRUE (v.busy.load());
    EXPECT_TRUE (v.cancelButton.isEnabled());
    EXPECT_FALSE (v.previewButton.isEnabled());
    pump (200);
    click (v.cancelButton);
    // The job may need some time to stop after the click, so the wait allows 30 s before the test
    // fails.
    ASSERT_TRUE (f.waitForJob (30000));
    EXPECT_EQ (f.status(), "Cancelled");
    EXPECT_FALSE (v.session.previewReady);
    EXPECT_EQ (v.session.currentResult, nullptr);
    EXPECT_TRUE (v.previewButton.isEnabled());
    // After an edit the button says "Update preview"; after a cancelled first preview it goes back
    // to its first wording.
    EXPECT_EQ (v.previewButton.getButtonText(), "Analyze & Preview");
    // A preview renders into files named VANTORELL-*, and a cancelled one has to take them with
    // it.
    EXPECT_TRUE (f.temporary.names ("VANTORELL-*").isEmpty()) << f.temporary.names().joinIntoString (", ");
}

TEST (MainViewSession, ClosingDuringAPreviewStopsQuicklyAndLeavesNoTemporaryFile)
{
    // The window's content, as closing the window deletes it: banner, viewport and view.
    test::PrivateTemporaryDirectory temporary;
    auto const settings = writeSettingsFile (temporary.folder.file ("test.settings"));
    auto const input = writeProgramme (temporary.folder.file ("ten-minutes.wav"), 600.0);
    // Declared after the temporary folder, so an early return from an ASSERT destroys the view
    // before the folder it works in.
    auto content = std::make_unique<ScrollableMain> (settings);
    // This reference points into content and dangles after content.reset(), so nothing below the
    // reset may use it.
    auto& view = content->view();
    view.load (input);
    click (view.previewButton);
    ASSERT_TRUE (view.busy.load());
    // Close once the preview is rendering into its temporary files.
    EXPECT_TRUE (waitFor ([&] { return ! temporary.names ("VANTORELL-*").isEmpty(); }, 30000));
    // The reset below needs a running job to stop; otherwise the time taken would be that of an
    // idle close.
    ASSERT_TRUE (view.busy.load()) << "the preview should still be running";

    auto const start = juce::Time::getMillisecondCounterHiRes();
    // The destructor has to stop the job by itself: nobody clicks Cancel, and the test pumps no
    // messages meanwhile.
    content.reset();
    double const elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    std::printf ("closing during a preview of a 10-minute recording took %.0f ms\n", elapsed);
    EXPECT_LT (elapsed, 2000.0);
    EXPECT_TRUE (temporary.names ("VANTORELL-*").isEmpty()) << temporary.names().joinIntoString (", ");
}

TEST (MainViewSession, TrackBatchesAreAddedWholeOrNotAtAll)
{
    ViewFixture f;
    auto& v = *f.view;
    v.startMode (true);
    EXPECT_EQ (f.status(), "Add separate participant recordings. Check their timing before previewing.");
    EXPECT_EQ (v.audioButton.getButtonText(), "Add tracks");
    EXPECT_TRUE (v.trackPanel.isVisible());

    // Half a second of tone, 24000 samples at 48 kHz. It is readable, yet it must not be added
    // when the other file of its batch is not, and the status names the file at fault.
    auto const good =
        writeWav (f.temporary.folder.file ("good.wav"), 48000.0, 1, 24000, sine (300.0, -20.0, 48000.0));
    auto const bad = f.temporary.folder.file ("bad.wav");
    bad.replaceWithText ("not audio at all");
    v.addTracks ({ good.getFullPathName(), bad.getFullPathName() });
    ASSERT_TRUE (f.waitForJob());
    EXPECT_TRUE (v.session.tracks.empty());
    EXPECT_EQ (f.status(), "bad.wav is not an audio file this program reads; select a non-empty mono or stereo " +
                               juce::String (vantorell::readableFormats) + " file");

    // Thirty tracks leave room for two under the limit of 32, so the next two batches fall on
    // either side of it: 30 + 3 = 33 is refused and 30 + 2 = 32 fits.
    juce::StringArray thirty;
    for (int i = 0; i < 30; ++i)
        thirty.add (writeWav (f.temporary.folder.file ("t" + juce::String (i) + ".wav"), 48000.0, 1, 4800,
                              sine (200.0 + i, -20.0, 48000.0))
                        .getFullPathName());
    v.addTracks (thirty);
    ASSERT_TRUE (f.waitForJob());
    EXPECT_EQ (v.session.tracks.size(), 30u);
    EXPECT_EQ (f.status(), "30 tracks added. Check offsets, then Analyze & Preview.");
    EXPECT_TRUE (v.session.mixStale);

    v.addTracks ({ good.getFullPathName(), good.getFullPathName(), good.getFullPathName() });
    // The count is checked before a job starts, so there is nothing to wait for here.
    EXPECT_FALSE (v.busy.load());
    EXPECT_EQ (f.status(), "Up to 32 tracks are supported.");
    EXPECT_EQ (v.session.tracks.size(), 30u);

    v.addTracks ({ good.getFullPathName(), good.getFullPathName() });
    ASSERT_TRUE (f.waitForJob());
    EXPECT_EQ (v.session.tracks.size(), 32u);
    // The status gives the session's total of 32, not the two tracks just added.
    EXPECT_EQ (f.status(), "32 tracks added. Check offsets, then Analyze & Preview.");
}

TEST (MainViewSession, TwoTrackPreviewBecomesTheComparisonPair)
{
    ViewFixture f;
    auto& v = *f.view;
    v.startMode (true);
    auto const a =
        writeWav (f.temporary.folder.file ("host.wav"), 48000.0, 1, 48000 * 6, sine (200.0, -18.0, 48000.0));
    auto const b = writeWav (f.temporary.folder.file ("guest.wav"), 48000.0, 1, 48000 * 6, noise (-30.0, 3));
    v.addTracks ({ a.getFullPathName(), b.getFullPathName() });
    ASSERT_TRUE (f.waitForJob());
    ASSERT_EQ (v.session.tracks.size(), 2u);
    EXPECT_FALSE (v.playButton.isEnabled()) << "no listening while the mix is stale";

    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    EXPECT_TRUE (v.session.previewReady);
    EXPECT_FALSE (v.session.mixStale);
    // No recording was loaded in this test, so session.file comes from the preview, and playback
    // becomes possible with it.
    EXPECT_TRUE (v.session.file.existsAsFile());
    EXPECT_TRUE (f.status().startsWith ("Preview ready. ")) << f.status();
    EXPECT_TRUE (v.playButton.isEnabled());
    EXPECT_TRUE (v.exportButton.isEnabled());

    // A track edit makes the mix stale again.
    v.trackPanel.onTrackChange (1, -3.0, false, 0.25);
    // The panel's callback was called directly in place of a user's edit. Index 1 is the second
    // track, and the last argument arrives as its offset.
    EXPECT_TRUE (v.session.mixStale);
    EXPECT_FALSE (v.session.previewReady);
    EXPECT_DOUBLE_EQ (v.session.tracks[1].offset, 0.25);
}

TEST (MainViewSession, DroppedFilesFollowTheSessionType)
{
    ViewFixture f;
    auto& v = *f.view;
    auto const wav =
        writeWav (f.temporary.folder.file ("one.wav"), 48000.0, 1, 4800, sine (300.0, -20.0, 48000.0));
    auto const txt = f.temporary.folder.file ("notes.txt");
    txt.replaceWithText ("x");
    EXPECT_TRUE (v.isInterestedInFileDrag ({ wav.getFullPathName() }));
    // One unsuitable file turns the whole drag away, and so does a count above 32, even if the
    // files are good.
    EXPECT_FALSE (v.isInterestedInFileDrag ({ wav.getFullPathName(), txt.getFullPathName() }));
    juce::StringArray tooMany;
    for (int i = 0; i < 33; ++i)
        tooMany.add (wav.getFullPathName());
    EXPECT_FALSE (v.isInterestedInFileDrag (tooMany));

    // A drop is checked again on its own: with the text file among them, the WAV is not loaded
    // either.
    v.filesDropped ({ wav.getFullPathName(), txt.getFullPathName() }, 10, 10);
    EXPECT_FALSE (v.session.file.existsAsFile());
    v.filesDropped ({ wav.getFullPathName() }, 10, 10);
    EXPECT_EQ (v.session.file, wav);
    EXPECT_EQ (f.status(), "one.wav  |  Ready to analyze");

    // Two files on a loaded single-file session ask first; keeping the session changes nothing.
    v.filesDropped ({ wav.getFullPathName(), wav.getFullPathName() }, 10, 10);
    // The question opens through the message loop, so the loop has to run before frontDialog can
    // find it.
    pump (100);
    auto* dialog = frontDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_NE (findLabel (*dialog, "Change session type?"), nullptr);
    auto* keep = findButton (*dialog, "Keep session");
    ASSERT_NE (keep, nullptr);
    click (*keep);
    EXPECT_TRUE (waitFor ([] { return frontDialog() == nullptr; }));
    EXPECT_FALSE (v.session.multiTrack);
    // Id 1 is the single-file entry. The box has to agree with multiTrack after the user declines
    // the change.
    EXPECT_EQ (v.sessionTypeBox.getSelectedId(), 1);
    EXPECT_EQ (v.session.file, wav);
}

// The player stretches while it plays: a new speed starts no job, takes effect at once, keeps the
// position and writes no file.
TEST (MainViewSession, SpeedChangeIsImmediateAndStartsNoJob)
{
    ViewFixture f;
    auto& v = *f.view;
    v.load (writeProgramme (f.temporary.folder.file ("speed.wav"), 60.0));
    v.player.seek (12.5);
    // Counted after the load, so files made by loading are not put down to the speed changes.
    int const filesBefore = f.temporary.count();
    struct Case
    {
        int id;
        double speed;
    };
    // Each id is paired with its speed, which also pins the order of the entries. The speeds are
    // exact in binary, so getSpeed can be compared without a tolerance. Playback is never started,
    // so the position must stay at 12.5 exactly.
    for (auto const c : { Case{ 4, 1.5 }, Case{ 5, 2.0 }, Case{ 1, 0.75 }, Case{ 2, 1.0 } })
    {
        SCOPED_TRACE (c.speed);
        v.speedBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_FALSE (v.busy.load());
        EXPECT_EQ (f.status(), "Pitch-preserved playback ready");
        EXPECT_EQ (v.player.getSpeed(), c.speed);
        EXPECT_EQ (v.speedBox.getSelectedId(), c.id);
        EXPECT_DOUBLE_EQ (v.player.getPosition(), 12.5);
    }
    EXPECT_EQ (f.temporary.count(), filesBefore) << f.temporary.names().joinIntoString (", ");
}

TEST (MainViewSession, MissingAudioOutputIsReportedAndNothingElseDepends)
{
    ViewFixture f;
    auto& v = *f.view;
    // GTEST_SKIP leaves the test at once, so the checks below run just on machines without an
    // audio output.
    if (v.deviceManager.getCurrentAudioDevice() != nullptr)
        GTEST_SKIP() << "this machine has an audio output";
    EXPECT_EQ (f.status(), "Playback unavailable: " + v.audioError);
    EXPECT_FALSE (v.audioError.isEmpty());
}

TEST (MainViewSession, ThemeIsReadClampedFromTheSettingsFile)
{
    // Themes run from 1 to 3: 0 and -4 become 1, 2 stays and 7 becomes 3. The settings are handed
    // over when the fixture is built, so each case builds a new one.
    for (auto const& [stored, expected] :
         std::vector<std::pair<int, int>>{ { 0, 1 }, { -4, 1 }, { 2, 2 }, { 7, 3 } })
    {
        juce::StringPairArray values;
        values.set ("theme", juce::String (stored));
        ViewFixture f (values);
        EXPECT_EQ (currentTheme, expected) << stored;
        EXPECT_EQ (f.view->themeBox.getSelectedId(), expected) << stored;
    }
    // currentTheme outlives the fixture and would carry the last case's 3 into the next test.
    currentTheme = 1;
}

TEST (MainViewSession, AnExistingExportIsReplacedOnlyWhenTheUserSaysSo)
{
    ViewFixture f;
    auto& v = *f.view;
    v.load (writeProgramme (f.temporary.folder.file ("episode.wav")));
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    ASSERT_TRUE (v.session.previewReady);
    auto const target = f.temporary.folder.file ("episode_VANTORELL.wav");
    target.replaceWithText ("an earlier export");
    auto const old = test::bytes (target);

    // The question names the file; its dialog is the one the user answers.
    auto const ask = [&]() -> juce::AlertWindow*
    {
        // confirmExport returns before the question is answered, so the modal window has to be
        // waited for. If none appears in time the result is null, which the callers catch with
        // ASSERT_NE.
        v.confirmExport (target, v.session.currentResult, exportFormats[0], v.tagsForExport());
        waitFor (
            [] { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()); });
        return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    };
    auto* question = ask();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->getName(), "Replace episode_VANTORELL.wav?");
    auto* cancel = findButton (*question, "Cancel");
    ASSERT_NE (cancel, nullptr);
    click (*cancel);
    // An export started by mistake would finish during this wait and show up in the byte
    // comparison.
    ASSERT_TRUE (f.waitForJob());
    EXPECT_EQ (test::bytes (target), old) << "Cancel keeps the file";

    // Asking again opens a new window, so the pointer is fetched anew; the old one must not be
    // used after its click.
    question = ask();
    ASSERT_NE (question, nullptr);
    auto* replace = findButton (*question, "Replace");
    ASSERT_NE (replace, nullptr);
    click (*replace);
    ASSERT_TRUE (f.waitForJob());
    EXPECT_TRUE (f.status().startsWith ("Exported WAV: episode_VANTORELL.wav")) << f.status();
    // The file held plain text before, so reading it as WAV proves that its content was replaced.
    EXPECT_EQ (audioFileFormat (target), "WAV");
    EXPECT_EQ (f.temporary.folder.dir.findChildFiles (juce::File::findFiles, false, "*.part").size(), 0);

    // The recording itself is never offered for replacing.
    v.confirmExport (v.session.file, v.session.currentResult, exportFormats[0], v.tagsForExport());
    // Gives a dialog time to open, so finding none means that the input was refused without a
    // question.
    pump (50);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_EQ (f.status(), "Cannot replace episode.wav: it is the input");
}
