// The session: its two types, file intake, the reaction to edits, pause reviews and the track
// panel's callbacks. Message thread only.

#include "Choices.h"
#include "Dialogs.h"
#include "MainView.h"
#include "vantorell/Editing.h"
#include "vantorell/Engine.h"

namespace vantorell
{

namespace
{
bool isAudioFile (juce::String const& path)
{
    return juce::File (path).hasFileExtension ("wav;mp3");
}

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

void MainView::resetAnalyses()
{
    original = Analysis();
    processed = Analysis();
    comparison = Analysis();
}

void MainView::startMode (bool multi)
{
    player.clear();
    file = juce::File();
    previewFile = juce::File();
    resetAnalyses();
    currentResult.reset();
    comparisonAsset.reset();
    originalMix.reset();
    previewReady = reviewing = hasAnalysis = false;
    reviewEnd = -1.0;
    restoredPauses.clear();
    plan = EditPlan();
    viewStart = 0.0;
    zoom = 1.0;
    originalButton.setToggleState (false, juce::dontSendNotification);
    processedButton.setToggleState (false, juce::dontSendNotification);
    multiTrack = multi;
    mixStale = true;
    speedBox.setSelectedId (choices::speedId (defaultSpeed), juce::dontSendNotification);
    try
    {
        player.setSpeed (defaultSpeed, nullptr, {});
    }
    catch (std::exception const& e)
    {
        statusLabel.setText (e.what(), juce::dontSendNotification);
    }
    tracks.clear();
    previousOffsets.clear();
    trackPanel.setTracks (tracks);
    trackPanel.setVisible (multi);
    sessionTypeBox.setSelectedId (multi ? 2 : 1, juce::dontSendNotification);
    if (relayout)
        relayout();
    refreshLists();
    refreshButtons();
    statusLabel.setText (multi ? "Add separate participant recordings. Check their timing before previewing."
                               : "Choose a recording to begin.",
                         juce::dontSendNotification);
    repaint();
}

void MainView::requestMode (bool multi, juce::StringArray files)
{
    if (busy)
    {
        sessionTypeBox.setSelectedId (multiTrack ? 2 : 1, juce::dontSendNotification);
        return;
    }
    if (multi == multiTrack)
    {
        if (! files.isEmpty())
            addTracks (files);
        return;
    }
    sessionTypeBox.setSelectedId (multiTrack ? 2 : 1, juce::dontSendNotification);

    juce::Component::SafePointer<MainView> safe (this);
    auto switchAction = [safe, multi, files]
    {
        if (safe == nullptr || safe->busy)
            return;
        safe->startMode (multi);
        if (! files.isEmpty())
        {
            safe->addTracks (files);
        }
        else if (multi)
        {
            juce::MessageManager::callAsync (
                [safe]
                {
                    if (safe != nullptr && ! safe->busy)
                        safe->audioButton.triggerClick();
                });
        }
    };
    if (file.existsAsFile() || ! tracks.empty())
        confirmSession (
            "Change session type?",
            "Switching clears this session, its preview and episode decisions. Current processing "
            "settings are kept.",
            "Change session", getTopLevelComponent(), switchAction);
    else
        switchAction();
}

void MainView::newSession()
{
    if (busy)
        return;
    juce::Component::SafePointer<MainView> safe (this);
    auto action = [safe]
    {
        if (safe != nullptr && ! safe->busy)
            safe->startMode (safe->multiTrack);
    };
    if (file.existsAsFile() || ! tracks.empty())
        confirmSession (
            "Start a new session?",
            "Clear recordings, preview, timing changes and pause decisions? Current processing settings "
            "are kept.",
            "Start new session", getTopLevelComponent(), action);
    else
        action();
}

void MainView::load (juce::File const& f)
{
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

    file = f;
    previewFile = juce::File();
    resetAnalyses();
    hasAnalysis = previewReady = reviewing = false;
    reviewEnd = -1.0;
    restoredPauses.clear();
    plan = EditPlan();
    comparisonAsset.reset();
    currentResult.reset();
    refreshLists();
    if (worker.joinable())
        worker.join();

    statusLabel.setText (f.getFileName() + "  |  Ready to analyze", juce::dontSendNotification);
    refreshButtons();
    statusLabel.setTooltip (statusLabel.getText());
    if (banner != nullptr)
        banner->repaint();
    repaint();
}

void MainView::editsChanged()
{
    if (busy)
        return;
    if (multiTrack)
        mixStale = true;
    if (! applyingSettings && presetBox.getSelectedId() >= choices::firstUserPresetId)
        presetBox.setSelectedId (choices::customPresetId, juce::dontSendNotification);
    auto const current = settings();
    if (hasAnalysis)
    {
        applyProtectionPolicy (original, current);
        plan = planSilenceCuts (original, current);
    }
    player.pause();
    reviewEnd = -1.0;
    previewReady = reviewing = false;
    previewFile = juce::File();
    processed = Analysis();
    if (file.existsAsFile())
    {
        try
        {
            player.load (file, juce::File(), nullptr, {});
        }
        catch (std::exception const& e)
        {
            statusLabel.setText (e.what(), juce::dontSendNotification);
        }
        comparisonAsset.reset();
    }
    currentResult.reset();
    refreshLists();
    refreshButtons();
    statusLabel.setText ("Preview out of date. Click Update preview to hear the current settings.",
                         juce::dontSendNotification);
    repaint();
}

void MainView::reviewPause (bool shortened)
{
    int const i = pauseListBox.getSelectedId();
    if (i < 1 || i > (int) plan.cuts.size())
        return;
    auto const cut = plan.cuts[(size_t) i - 1];
    if (shortened && ! previewReady)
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
            player.load (file, juce::File(), nullptr, {});
            player.setMeasurements (original, Analysis());
            reviewing = true;
            player.seek (std::max (cut.start - 2.0, 0.0));
            reviewEnd = std::min (cut.end + 2.0, original.duration);
        }
        else
        {
            loadComparisonPair();
            reviewing = false;
            double const s = plan.toOutput (cut.start), e = plan.toOutput (cut.end);
            player.seek (std::max (s - 2.0, 0.0));
            reviewEnd = std::min (e + 2.0, plan.outputDuration);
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

void MainView::loadComparisonPair()
{
    player.load (comparisonAsset != nullptr ? comparisonAsset->file : file, previewFile, nullptr, {});
    player.setMeasurements (previewReady ? comparison : original, processed);
}

void MainView::leaveReview()
{
    reviewEnd = -1.0;
    if (! reviewing)
        return;
    try
    {
        double position = player.getPosition();
        player.pause();
        loadComparisonPair();
        if (previewReady)
            position = plan.toOutput (position);
        player.seek (position);
        player.setLooping (loopToggle.getToggleState());
        reviewing = false;
    }
    catch (std::exception const& e)
    {
        statusLabel.setText (e.what(), juce::dontSendNotification);
    }
}

void MainView::undoAlignment()
{
    if (busy || previousOffsets.size() != tracks.size())
        return;
    for (size_t i = 0; i < tracks.size(); ++i)
        tracks[i].offset = previousOffsets[i];
    previousOffsets.clear();
    trackPanel.setTracks (tracks);
    restoredPauses.clear();
    editsChanged();
    statusLabel.setText ("Previous timing restored. Update preview to listen.", juce::dontSendNotification);
}

void MainView::onTrackChange (int index, double volumeDb, bool muted, double offset)
{
    if (busy || index < 0 || index >= (int) tracks.size())
        return;
    auto& t = tracks[(size_t) index];
    t.muted = muted;
    t.volumeDb = volumeDb;
    t.offset = offset;
    trackPanel.updateDisplay (tracks);
    restoredPauses.clear();
    editsChanged();
}

void MainView::onRemoveTrack (int index)
{
    juce::Component::SafePointer<MainView> safe (this);
    // Deferred: the row that was clicked is deleted by the rebuild.
    juce::MessageManager::callAsync (
        [safe, index]
        {
            if (safe == nullptr || safe->busy || index < 0 || index >= (int) safe->tracks.size())
                return;
            safe->previousOffsets.clear();
            safe->tracks.erase (safe->tracks.begin() + index);
            safe->trackPanel.setTracks (safe->tracks);
            safe->restoredPauses.clear();
            safe->editsChanged();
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

void MainView::filesDropped (juce::StringArray const& files, int, int)
{
    dragHover = false;
    if (! busy && acceptableDrop (files))
    {
        if (multiTrack)
            addTracks (files);
        else if (files.size() == 1)
            load (juce::File (files[0]));
        else
            requestMode (true, files);
    }
    repaint();
}

void MainView::chooseAudio()
{
    chooser =
        std::make_unique<juce::FileChooser> ("Choose a podcast recording", juce::File(), "*.wav;*.mp3", true);
    int chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    if (multiTrack)
        chooserFlags |= juce::FileBrowserComponent::canSelectMultipleItems;
    juce::Component::SafePointer<MainView> safe (this);
    chooser->launchAsync (chooserFlags,
                          [safe] (juce::FileChooser const& fc)
                          {
                              if (safe == nullptr)
                                  return;
                              if (safe->multiTrack)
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
