// The session on its own, without a view: its changes and what it tells an observer.

#include "Session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vantorell;

namespace
{
// Keeps the notifications in arrival order, so a test can check how often each change was
// announced as well as which ones.
struct Recorder : Session::Listener
{
    void sessionChanged (Session::Change what) override { changes.push_back (what); }
    std::vector<Session::Change> changes;
};

VoiceTrack trackAt (double offset)
{
    VoiceTrack t;
    t.offset = offset;
    return t;
}
} // namespace

// Calls that are refused are mixed in with calls that succeed, and the recorded list is compared
// only near the end. A refused call that still notified would therefore show up as an extra entry.
TEST (Session, TracksAlignmentAndUndoTellTheObserver)
{
    Session session;
    Recorder recorder;
    session.addListener (&recorder);

    session.reset (true);
    EXPECT_TRUE (session.multiTrack);
    EXPECT_FALSE (session.canPreview());
    session.appendTracks ({ trackAt (0.0), trackAt (1.0) });
    EXPECT_TRUE (session.canPreview());
    EXPECT_FALSE (session.canListen()) << "no mix yet";
    EXPECT_FALSE (session.undoAlignment()) << "nothing to undo";

    // Set by hand so that the empty list after applyAlignment proves the call cleared it.
    session.restoredPauses = { { 1.0, 2.0 } };
    auto drifting = trackAt (1.5);
    drifting.driftPpm = 40.0;
    session.applyAlignment ({ trackAt (0.5), drifting });
    EXPECT_TRUE (session.restoredPauses.empty());
    // These are the offsets from before the alignment, not the new 0.5 and 1.5. undoAlignment puts
    // them back and then empties the list.
    EXPECT_EQ (session.previousOffsets, (std::vector<double>{ 0.0, 1.0 }));
    EXPECT_EQ (session.tracks[1].driftPpm, 40.0);
    EXPECT_TRUE (session.undoAlignment());
    EXPECT_EQ (session.tracks[1].offset, 1.0);
    EXPECT_EQ (session.tracks[1].driftPpm, 0.0);
    EXPECT_TRUE (session.previousOffsets.empty());

    // Two tracks make 0 and 1 the valid indices, so 2 is the first one past the end.
    EXPECT_FALSE (session.changeTrack (2, 0.0, false, 0.0));
    EXPECT_TRUE (session.changeTrack (1, -3.0, true, 2.0));
    EXPECT_TRUE (session.tracks[1].muted);
    EXPECT_FALSE (session.removeTrack (-1));
    EXPECT_TRUE (session.removeTrack (0));
    EXPECT_EQ (session.tracks.size(), 1u);

    using C = Session::Change;
    // In order: reset, appendTracks, applyAlignment, undoAlignment, changeTrack, removeTrack.
    // Editing one track's values reports TrackValues, while aligning and undoing report TrackList.
    EXPECT_EQ (recorder.changes, (std::vector<C>{ C::Reset, C::TrackList, C::TrackList, C::TrackList,
                                                  C::TrackValues, C::TrackList }));

    session.removeListener (&recorder);
    session.reset (false);
    EXPECT_EQ (recorder.changes.size(), 6u) << "a removed observer hears nothing";
}

TEST (Session, RestoringAPauseTogglesItsCut)
{
    Session session;
    // Cut 0 is active and cut 1 is already restored, so toggling covers both directions. A
    // restoration carries the same start and end as its cut.
    session.plan.cuts = { { 3.0, 5.0, true }, { 8.0, 9.0, false } };
    session.restoredPauses = { { 8.0, 9.0 } };
    EXPECT_FALSE (session.togglePause (2));
    EXPECT_TRUE (session.togglePause (0));
    ASSERT_EQ (session.restoredPauses.size(), 2u);
    // The new restoration goes after the existing one: the list is now 8-9, 3-5. Toggling cut 1
    // then takes out 8-9 and leaves 3-5.
    EXPECT_EQ (session.restoredPauses[1].start, 3.0);
    EXPECT_TRUE (session.togglePause (1));
    ASSERT_EQ (session.restoredPauses.size(), 1u);
    EXPECT_EQ (session.restoredPauses[0].start, 3.0);
}

TEST (Session, OutdatingThePreviewRunsTheHookBeforeReleasingTheFiles)
{
    Session session;
    auto result = std::make_shared<Result>();
    // A non-zero duration, so that the 0.0 checked after outdating shows a real reset.
    result->processed.duration = 4.0;
    session.takePreview (result, nullptr);
    EXPECT_TRUE (session.previewReady);
    EXPECT_TRUE (session.hasAnalysis);

    bool heldDuringHook = false;
    // The hook looks at the session's own pointer, because the local result keeps the object alive
    // either way. Running it first lets a caller stop using the preview while the session still
    // holds it.
    session.outdatePreview ([&] { heldDuringHook = session.currentResult != nullptr; });
    EXPECT_TRUE (heldDuringHook);
    EXPECT_EQ (session.currentResult, nullptr);
    EXPECT_FALSE (session.previewReady);
    EXPECT_EQ (session.processed.duration, 0.0);
    EXPECT_TRUE (session.hasAnalysis) << "the analysis stays for re-planning";
}

TEST (Session, SettingsOutliveNewRecordingsAndJobsGetTheRestorations)
{
    Session session;
    Recorder recorder;
    session.addListener (&recorder);

    Settings chosen;
    chosen.targetLUFS = -19.0;
    chosen.strength = 0.3;
    chosen.restoredPauses = { { 1.0, 2.0 } }; // the session's own restorations win
    session.changeSettings (chosen, {});
    ASSERT_FALSE (recorder.changes.empty());
    EXPECT_EQ (recorder.changes.back(), Session::Change::Plan);
    // changeSettings drops the restorations passed in with the settings. jobSettings fills them in
    // from session.restoredPauses, so the job below gets 5.0-6.5 and not 1.0-2.0.
    EXPECT_TRUE (session.settings.restoredPauses.empty());

    session.restoredPauses = { { 5.0, 6.5 } };
    auto const job = session.jobSettings();
    EXPECT_EQ (job.targetLUFS, -19.0);
    ASSERT_EQ (job.restoredPauses.size(), 1u);
    EXPECT_EQ (job.restoredPauses[0].start, 5.0);

    session.openRecording (juce::File());
    session.reset (true);
    EXPECT_EQ (session.settings.targetLUFS, -19.0) << "a new session keeps the settings";
    EXPECT_EQ (session.settings.strength, 0.3);
    EXPECT_TRUE (session.jobSettings().restoredPauses.empty()) << "restorations belong to one recording";
}

TEST (Session, MarkedSpansReplaceEachOtherAndBelongToTheRecording)
{
    Session session;
    Recorder recorder;
    session.addListener (&recorder);
    int released = 0;
    auto const release = [&released] { ++released; };

    EXPECT_FALSE (session.markSpan ({ 2.0, 2.05 }, true, release)) << "shorter than a window";
    // NaN makes every ordered comparison false, so a plain "too short" test would not catch it.
    EXPECT_FALSE (session.markSpan ({ std::nan (""), 3.0 }, true, release));
    EXPECT_TRUE (recorder.changes.empty());

    ASSERT_TRUE (session.markSpan ({ 5.0, 1.0 }, true, release)) << "either order";
    ASSERT_EQ (session.settings.protectedRanges.size(), 1u);
    EXPECT_EQ (session.settings.protectedRanges[0].start, 1.0);
    EXPECT_EQ (session.settings.protectedRanges[0].end, 5.0);
    // Still one after three calls: the two refused spans did not run the release hook.
    EXPECT_EQ (released, 1);
    EXPECT_EQ (recorder.changes.back(), Session::Change::Plan);

    // Speech inside the protected span splits it.
    ASSERT_TRUE (session.markSpan ({ 2.0, 3.0 }, false, release));
    // Taking 2-3 out of 1-5 leaves 1-2 and 3-5 protected, with 2-3 held as speech.
    ASSERT_EQ (session.settings.protectedRanges.size(), 2u);
    EXPECT_EQ (session.settings.protectedRanges[0].end, 2.0);
    EXPECT_EQ (session.settings.protectedRanges[1].start, 3.0);
    ASSERT_EQ (session.settings.speechRanges.size(), 1u);
    EXPECT_EQ (session.jobSettings().speechRanges.size(), 1u);

    // The second member of the returned pair is true for a protected span and false for speech. No
    // mark at that time gives an empty optional.
    auto const mark = session.markAt (2.5);
    ASSERT_TRUE (mark.has_value());
    EXPECT_FALSE (mark->second);
    EXPECT_TRUE (session.markAt (4.0)->second);
    EXPECT_FALSE (session.markAt (6.0).has_value());

    // Settings from the controls carry no marks; the session keeps its own.
    session.changeSettings (Settings(), release);
    EXPECT_EQ (session.settings.protectedRanges.size(), 2u);
    EXPECT_EQ (session.settings.speechRanges.size(), 1u);

    EXPECT_FALSE (session.unmarkAt (7.0, release));
    EXPECT_TRUE (session.unmarkAt (2.5, release));
    EXPECT_TRUE (session.settings.speechRanges.empty());
    // Removing the speech mark does not rejoin the protected spans; 2-3 is simply left unmarked.
    EXPECT_EQ (session.settings.protectedRanges.size(), 2u);

    session.openRecording (juce::File());
    EXPECT_TRUE (session.settings.protectedRanges.empty());
    // openRecording has already cleared the marks, so a fresh one is needed to show that reset
    // clears them too.
    ASSERT_TRUE (session.markSpan ({ 0.0, 1.0 }, false, release));
    session.reset (false);
    EXPECT_TRUE (session.settings.speechRanges.empty());
}
