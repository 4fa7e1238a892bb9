// The view's side of the session: its two types, file intake, the reaction to edits, pause
// reviews and the track panel's callbacks. The session's state lives in Session. Message thread only.

#include "Choices.h"
#include "Dialogs.h"
#include "MainView.h"
#include "vantorell/Editing.h"
#include "vantorell/Engine.h"

namespace vantorell
{

namespace
{
// Goes by the extension alone; the file is not opened here.
bool isAudioFile (juce::String const& path)
{
    return juce::File (path).hasFileExtension (readableExtensions);
}

// A drop is taken whole or not at all: an empty list, more than maximumTracks files or a single
// file with another extension turns it down.
bool acceptableDrop (juce::StringArray const& files)
{
    if (files.isEmpty() || files.size() > maximumTracks)
        return false;
    for (auto const& f : files)
        if (! isAudioFile (f))
            return false;
    return true;
}
} // namespace

// Brings the view up to date after a change in the session. Changed track values are shown through
// updateDisplay, while a changed list or a reset hands the panel its tracks anew; other changes
// leave the panel alone.
void MainView::sessionChanged (Session::Change what)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (what == Session::Change::TrackValues)
        trackPanel.updateDisplay (session.tracks);
    else if (what == Session::Change::TrackList || what == Session::Change::Reset)
        trackPanel.setTracks (session.tracks);
    refreshLists();
    refreshButtons();
}

// Starts an empty session of the given type. It neither tests busy nor asks the user, so
// requestMode and newSession do both before calling it.
void MainView::startMode (bool multi)
{
    JUCE_ASSERT_MESSAGE_THREAD
    player.clear();
    viewStart = 0.0;
    zoom = 1.0;
    // The player was emptied first, so it holds no audio of the session being cleared.
    session.reset (multi);
    showExport (false);
    originalButton.setToggleState (false, juce::dontSendNotification);
    processedButton.setToggleState (false, juce::dontSendNotification);
    speedBox.setSelectedId (choices::speedId (defaultSpeed), juce::dontSendNotification);
    try
    {
        player.setSpeed (defaultSpeed, nullptr, {});
    }
    catch (std::exception const& e)
    {
        statusLabel.setText (e.what(), juce::dontSendNotification);
    }
    trackPanel.setVisible (multi);
    // requestMode leaves the box on the old type, so this is where it takes on the new one.
    sessionTypeBox.setSelectedId (multi ? 2 : 1, juce::dontSendNotification);
    if (relayout)
        relayout();
    refreshButtons();
    statusLabel.setText (multi ? "Add separate participant recordings. Check their timing before previewing."
                               : "Choose a recording to begin.",
                         juce::dontSendNotification);
    repaint();
}

// Switches between a single recording and separate tracks, adding the given files afterwards. If
// the session already has the wanted type, the files are just added to it.
void MainView::requestMode (bool multi, juce::StringArray files)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy)
    {
        sessionTypeBox.setSelectedId (session.multiTrack ? 2 : 1, juce::dontSendNotification);
        return;
    }
    if (multi == session.multiTrack)
    {
        if (! files.isEmpty())
            addTracks (files);
        return;
    }
    // The user's pick may already have changed the box. It goes back to the present type until
    // startMode really switches, so it stays right if the confirmation is declined.
    sessionTypeBox.setSelectedId (session.multiTrack ? 2 : 1, juce::dontSendNotification);

    // The confirmation may be answered much later, so the action tests the view and busy again
    // before it clears anything.
    juce::Component::SafePointer<MainView> safe (this);
    auto switchAction = [safe, multi, files]
    {
        if (safe == nullptr || safe->busy)
            return;
        safe->startMode (multi);
        if (! files.isEmpty())
        {
            // Added after startMode, whose reset would otherwise discard them.
            safe->addTracks (files);
        }
        else if (multi)
        {
            // With no files given, the audio button is clicked on the user's behalf, after the
            // current callback has returned. By then the view may be gone or busy, so both are
            // tested again.
            juce::MessageManager::callAsync (
                [safe]
                {
                    if (safe != nullptr && ! safe->busy)
                        safe->audioButton.triggerClick();
                });
        }
    };
    if (session.holdsAudio())
        confirmSession (
            "Change session type?",
            "Switching clears this session, its preview and episode decisions. Current processing "
            "settings are kept.",
            "Change session", getTopLevelComponent(), switchAction);
    else
        switchAction();
}

// Clears the session but keeps its type, which is read when the action runs. The user is asked
// first if there is audio to lose.
void MainView::newSession()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy)
        return;
    juce::Component::SafePointer<MainView> safe (this);
    auto action = [safe]
    {
        if (safe != nullptr && ! safe->busy)
            safe->startMode (safe->session.multiTrack);
    };
    if (session.holdsAudio())
        confirmSession (
            "Start a new session?",
            "Clear recordings, preview, timing changes and pause decisions? Current processing settings "
            "are kept.",
            "Start new session", getTopLevelComponent(), action);
    else
        action();
}

// Opens a single recording. The player loads it before anything is changed in the session, so if
// that throws, the session, zoom and buttons still belong to the previous recording.
void MainView::load (juce::File const& f)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy)
        return;
    try
    {
        player.setSpeed (defaultSpeed, nullptr, {});
        player.load (f, juce::File(), nullptr, {});
    }
    catch (std::exception const& e)
    {
        statusLabel.setText (e.what(), juce::dontSendNotification);
        return;
    }
    speedBox.setSelectedId (choices::speedId (defaultSpeed), juce::dontSendNotification);
    originalButton.setEnabled (true);
    processedButton.setEnabled (true);
    originalButton.setToggleState (true, juce::dontSendNotification);
    processedButton.setToggleState (false, juce::dontSendNotification);
    viewStart = 0.0;
    zoom = 1.0;

    session.openRecording (f);
    showExport (false);
    // A std::thread stays joinable after its function has ended, and assigning a new thread to it
    // in that state would terminate the program.
    if (worker.joinable())
        worker.join();

    statusLabel.setText (f.getFileName() + "  |  Ready to analyze", juce::dontSendNotification);
    refreshButtons();
    // The text is read back from the label, so this has to follow setText.
    statusLabel.setTooltip (statusLabel.getText());
    if (banner != nullptr)
        banner->repaint();
    repaint();
}

// The shared path after an edit: it pauses playback, passes the control values to the session
// together with a callback that reloads the recording, and reports the preview as out of date.
// Timing and track edits pass false, so they leave the selected preset alone.
void MainView::editsChanged (bool settingsChanged)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy)
        return;
    // Changed settings no longer match the saved preset, so the box moves to the custom entry.
    // appliedPresetId is kept, so the Manage menu can still update or reapply that preset. The
    // applyingSettings flag holds this back.
    if (settingsChanged && ! applyingSettings && presetBox.getSelectedId() >= choices::firstUserPresetId)
        presetBox.setSelectedId (choices::customPresetId, juce::dontSendNotification);
    player.pause();
    session.changeSettings (controlValues(),
                            [this]
                            {
                                if (! session.file.existsAsFile())
                                    return;
                                try
                                {
                                    player.load (session.file, juce::File(), nullptr, {});
                                }
                                catch (std::exception const& e)
                                {
                                    statusLabel.setText (e.what(), juce::dontSendNotification);
                                }
                            });
    statusLabel.setText ("Preview out of date. Click Update preview to hear the current settings.",
                         juce::dontSendNotification);
    repaint();
}

// Plays the selected pause with up to two seconds of context on each side, either from the full
// recording or from the shortened audio. session.reviewEnd records where the passage ends.
void MainView::reviewPause (bool shortened)
{
    JUCE_ASSERT_MESSAGE_THREAD
    int const i = pauseList.getSelectedIndex();
    if (i < 0)
        return;
    auto const cut = session.plan.cuts[(size_t) i];
    if (shortened && ! session.previewReady)
    {
        statusLabel.setText ("Click Update preview to prepare the current audio first.",
                             juce::dontSendNotification);
        return;
    }
    try
    {
        player.pause();
        if (! shortened)
        {
            player.load (session.file, juce::File(), nullptr, {});
            player.setMeasurements (session.original, Analysis());
            // Tells leaveReview that the player holds the recording by itself and that the
            // comparison pair has to be loaded again.
            session.reviewing = true;
            // For a cut from 10 s to 14 s playback starts at 8 s and reviewEnd is 16 s. A cut
            // starting at 1 s plays from 0, and the end is held to the recording's duration.
            player.seek (std::max (cut.start - 2.0, 0.0));
            session.reviewEnd = std::min (cut.end + 2.0, session.original.duration);
        }
        else
        {
            loadComparisonPair();
            session.reviewing = false;
            // Shortened audio has its own timeline, so both ends are converted first. If 10 s maps
            // to 7 s and 14 s to 8 s, playback starts at 5 s and reviewEnd is 10 s.
            double const s = session.plan.toOutput (cut.start), e = session.plan.toOutput (cut.end);
            player.seek (std::max (s - 2.0, 0.0));
            session.reviewEnd = std::min (e + 2.0, session.plan.outputDuration);
        }
        player.setLooping (false);
        player.play();
        originalButton.setEnabled (true);
        originalButton.setToggleState (true, juce::dontSendNotification);
        processedButton.setToggleState (false, juce::dontSendNotification);
        statusLabel.setText (shortened ? "Reviewing shortened pause with context"
                                       : "Reviewing full original pause with context",
                             juce::dontSendNotification);
    }
    catch (std::exception const& e)
    {
        statusLabel.setText (e.what(), juce::dontSendNotification);
    }
    refreshButtons();
}

void MainView::listenToPause (int index)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy || index < 0 || index >= (int) session.plan.cuts.size())
        return;
    // reviewPause takes its index from pauseList, so the selection has to come first.
    pauseList.selectIndex (index);
    updateRestoreButton();
    // The shortened version is played if the preview is ready and this cut is active; otherwise
    // the full pause is heard.
    reviewPause (session.previewReady && session.plan.cuts[(size_t) index].active);
}

// Loads the two versions to compare. Without a comparison asset the recording itself stands on the
// original side.
void MainView::loadComparisonPair()
{
    player.load (session.comparisonAsset != nullptr ? session.comparisonAsset->file : session.file,
                 session.previewFile, nullptr, {});
    player.setMeasurements (session.previewReady ? session.comparison : session.original, session.processed);
}

// Ends a pause review. After a full-pause review it also reloads the comparison pair and carries
// the playing position over; otherwise clearing reviewEnd is enough.
void MainView::leaveReview()
{
    JUCE_ASSERT_MESSAGE_THREAD
    session.reviewEnd = -1.0;
    if (! session.reviewing)
        return;
    try
    {
        // Read before the load, while the player still holds the recording the position refers to.
        double position = player.getPosition();
        player.pause();
        loadComparisonPair();
        // The position is in recording time, but with a ready preview the pair runs on the
        // shortened timeline. If 14 s maps to 8 s, playback goes on from 8 s.
        if (session.previewReady)
            position = session.plan.toOutput (position);
        player.seek (position);
        player.setLooping (loopToggle.getToggleState());
        // Cleared last, so if a step above throws, the next call tries again.
        session.reviewing = false;
    }
    catch (std::exception const& e)
    {
        statusLabel.setText (e.what(), juce::dontSendNotification);
    }
}

void MainView::undoAlignment()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy || ! session.undoAlignment())
        return;
    editsChanged (false);
    // Set after editsChanged, whose own message it replaces.
    statusLabel.setText ("Previous timing restored. Update preview to listen.", juce::dontSendNotification);
}

// Passes a track row's values to the session. If changeTrack returns false, the preview is not
// reported as out of date.
void MainView::onTrackChange (int index, double volumeDb, bool muted, double offset)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy || ! session.changeTrack (index, volumeDb, muted, offset))
        return;
    editsChanged (false);
}

void MainView::onRemoveTrack (int index)
{
    juce::Component::SafePointer<MainView> safe (this);
    // Deferred: the row that was clicked is deleted by the rebuild.
    juce::MessageManager::callAsync (
        [safe, index]
        {
            if (safe != nullptr && ! safe->busy && safe->session.removeTrack (index))
                safe->editsChanged (false);
        });
}

bool MainView::isInterestedInFileDrag (juce::StringArray const& files)
{
    return ! busy && acceptableDrop (files);
}

void MainView::fileDragEnter (juce::StringArray const&, int, int)
{
    dragHover = true;
    repaint();
}

void MainView::fileDragExit (juce::StringArray const&)
{
    dragHover = false;
    repaint();
}

// Handles dropped files according to the session type. Several files dropped on a single-recording
// session ask for a switch to separate tracks, which adds them once it takes place.
void MainView::filesDropped (juce::StringArray const& files, int, int)
{
    JUCE_ASSERT_MESSAGE_THREAD
    dragHover = false;
    // Tested again here, since busy may have changed since the drag was accepted.
    if (! busy && acceptableDrop (files))
    {
        if (session.multiTrack)
            addTracks (files);
        else if (files.size() == 1)
            load (juce::File (files[0]));
        else
            requestMode (true, files);
    }
    repaint();
}

// Opens the file dialog for a recording, or for several in a multi-track session. The extension
// list becomes a wildcard filter: "wav;flac" would give "*.wav;*.flac".
void MainView::chooseAudio()
{
    JUCE_ASSERT_MESSAGE_THREAD
    chooser = std::make_unique<juce::FileChooser> (
        "Choose a podcast recording", lastFolder ("lastOpenFolder", juce::File()),
        "*." + juce::String (readableExtensions).replace (";", ";*."), true);
    int chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    if (session.multiTrack)
        chooserFlags |= juce::FileBrowserComponent::canSelectMultipleItems;
    juce::Component::SafePointer<MainView> safe (this);
    chooser->launchAsync (chooserFlags,
                          [safe] (juce::FileChooser const& fc)
                          {
                              if (safe == nullptr)
                                  return;
                              if (fc.getResult() != juce::File())
                                  safe->rememberFolder ("lastOpenFolder",
                                                        fc.getResult().getParentDirectory());
                              // The session type is read when the dialog closes, so the files go
                              // to the session that is open then.
                              if (safe->session.multiTrack)
                              {
                                  juce::StringArray paths;
                                  for (auto const& f : fc.getResults())
                                      if (f.existsAsFile())
                                          paths.add (f.getFullPathName());
                                  safe->addTracks (paths);
                              }
                              else if (fc.getResult().existsAsFile())
                              {
                                  safe->load (fc.getResult());
                              }
                          });
}

} // namespace vantorell
