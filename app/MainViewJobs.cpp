// Background jobs: every long operation runs on the one worker thread and hands its result back
// through slots that the 15 Hz timer empties on the message thread.

#include "Choices.h"
#include "LoudnessReport.h"
#include "MainView.h"
#include "ReportPicture.h"
#include "TagsDialog.h"
#include "vantorell/Delivery.h"
#include "vantorell/Engine.h"
#include "vantorell/MixPreview.h"

namespace vantorell
{

// Turns what the user asks for into work on a single background thread and brings the outcome back
// to the interface. The begin methods and addTracks copy what they need from the session, then
// give startJob a body that fills pending slots under jobLock; the timer empties those slots and
// applies them to session, player and labels. The busy flag keeps jobs from overlapping. Export
// and report pass through dialogs first, carrying the Result they began with, and go ahead only if
// it is still the session's current preview.
void MainView::startJob (juce::String const& text, bool resetReview,
                         std::function<void (ProgressCallback const&)> body)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy)
        return;
    // A finished worker stays joinable until joined, and assigning a new thread over a joinable
    // one ends the program. The wait is short, because clearing busy is the last thing the old
    // worker does.
    if (worker.joinable())
        worker.join();
    // The flag keeps its value between jobs, so without this reset a cancel aimed at the previous
    // job would stop the new one too.
    cancel = false;
    // Set before the thread exists: a very short body could otherwise clear busy first and then
    // have it set again here, leaving the view busy for good.
    busy = true;
    progress = 0.0;
    {
        std::lock_guard<std::mutex> lock (jobLock);
        jobStatus = text;
    }
    player.pause();
    // A negative reviewEnd means that no review is running; timerCallback tests for a value of
    // zero or more.
    if (resetReview)
        session.reviewEnd = -1.0;
    refreshButtons();

    // The worker holds a plain pointer to this view, so the view has to outlive the thread. The
    // body is moved in, and whatever it captured by value lives as long as the job.
    worker = std::thread (
        [this, body = std::move (body)]
        {
            ProgressCallback const report = [this] (double fraction, juce::String const& message)
            {
                // The fraction is atomic and needs no lock; the text is a String shared with the
                // timer, so it is written under jobLock.
                progress = fraction;
                std::lock_guard<std::mutex> lock (jobLock);
                jobStatus = message;
            };
            // An exception that left a thread function would end the program. Here its text goes
            // into pendingMessage, which the timer shows on the message thread.
            try
            {
                body (report);
            }
            catch (std::exception const& e)
            {
                std::lock_guard<std::mutex> lock (jobLock);
                pendingMessage = e.what();
            }
            // Cleared after the body has returned and released jobLock, so a timer tick that sees
            // busy as false also finds the job's slots completely filled.
            busy = false;
        });
}

void MainView::addTracks (juce::StringArray paths)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy || paths.isEmpty())
        return;
    // The limit applies to the tracks already in the session plus the new ones, and a selection
    // that would exceed it is refused whole rather than cut short.
    if (paths.size() + (int) session.tracks.size() > maximumTracks)
    {
        statusLabel.setText ("Up to " + juce::String (maximumTracks) + " tracks are supported.",
                             juce::dontSendNotification);
        return;
    }
    startJob ("Reading voice tracks", false,
              [this, paths] (ProgressCallback const& report)
              {
                  // Tracks gather in a local list and reach the slot only after the last file was
                  // read. If one file throws, the session gains none of them.
                  std::vector<VoiceTrack> read;
                  int const n = paths.size();
                  // Each file gets an equal share of the bar. With 4 files, the third (i = 2) at
                  // half way reports (0.5 + 2) / 4 = 0.625.
                  for (int i = 0; i < n; ++i)
                      read.push_back (
                          inspectTrack (juce::File (paths[i]), cancel,
                                        [&report, i, n] (double fraction, juce::String const& message)
                                        { report ((fraction + i) / n, message); }));
                  std::lock_guard<std::mutex> lock (jobLock);
                  pendingTracks = std::move (read);
              });
}

void MainView::beginPreview()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy || ! session.canPreview())
        return;
    // These are copies made on the message thread. The job works from them and never reads
    // session, which the user may go on changing meanwhile.
    auto const jobSettings = session.jobSettings();
    auto const input = session.file;
    auto const voices = session.tracks;
    bool const multi = session.multiTrack;
    // After an edit, the last preview of this recording spares measuring it again when it can.
    auto const previous = multi ? nullptr : session.lastFigures;
    startJob ("Preparing preview", true,
              [this, jobSettings, input, voices, multi, previous] (ProgressCallback const& report)
              {
                  Result result;
                  std::shared_ptr<ComparisonAsset> mix;
                  if (multi)
                  {
                      auto preview = previewTracks (voices, jobSettings, cancel, report);
                      result = std::move (preview.result);
                      mix = std::move (preview.originalMix);
                  }
                  else if (previous != nullptr)
                  {
                      result = Engine().preview (input, jobSettings, cancel, report, *previous);
                  }
                  else
                  {
                      result = Engine().preview (input, jobSettings, cancel, report);
                  }
                  // The unprocessed side for comparison: the mix when several tracks were
                  // combined, otherwise the input file. It is used only when the result brings no
                  // comparison asset of its own.
                  auto const originalSide = mix != nullptr ? mix->file : input;
                  // Loading comes before the slots are filled, so if it throws, pendingResult
                  // stays empty and the timer has no preview to take over.
                  player.load (result.comparisonAsset != nullptr ? result.comparisonAsset->file
                                                                 : originalSide,
                               result.previewFile, &cancel, report);
                  // Both slots are filled under one lock, because takeOverPreview uses the mix
                  // together with the result it belongs to.
                  std::lock_guard<std::mutex> lock (jobLock);
                  pendingOriginalMix = std::move (mix);
                  pendingResult = std::move (result);
              });
    // From here until a new preview is taken over, the export and report methods refuse to start.
    // The job cannot have been handed over already, since that happens on this same thread.
    session.previewReady = false;
}

void MainView::beginAlignment()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy || session.tracks.size() < 2)
        return;
    // The worker aligns a copy; the session's own tracks change only in takeOverAlignment.
    auto const voices = session.tracks;
    startJob ("Aligning tracks", false,
              [this, voices] (ProgressCallback const& report)
              {
                  auto aligned = alignTracks (voices, cancel, report);
                  std::lock_guard<std::mutex> lock (jobLock);
                  pendingAlignment = std::move (aligned);
              });
}

void MainView::beginSpeed (double speed)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy || ! session.file.existsAsFile())
        return;
    // The player stretches while it plays: the new speed is heard at once and playback goes on,
    // so no job is needed.
    try
    {
        player.setSpeed (speed, nullptr, {});
        statusLabel.setText ("Pitch-preserved playback ready", juce::dontSendNotification);
    }
    catch (std::exception const& e)
    {
        // The box already shows the speed that was refused, so it is set back to the one the
        // player still reports.
        statusLabel.setText (e.what(), juce::dontSendNotification);
        syncSpeedBox();
    }
    refreshButtons();
}

juce::File MainView::sessionFileForSuggestion() const
{
    // For a source "talk.wav" and the extension "flac" this suggests "talk_VANTORELL.flac". A
    // multi-track session has no single source name, so it gets a fixed one and takes its folder
    // from the first track.
    auto const extension = choices::formatExtension (choices::formatOfId (formatBox.getSelectedId()));
    bool const combined = session.multiTrack && ! session.tracks.empty();
    auto const source = combined ? session.tracks.front().file : session.file;
    auto const name = combined ? juce::String ("Combined_VANTORELL.") + extension
                               : source.getFileNameWithoutExtension() + "_VANTORELL." + extension;
    return lastFolder ("lastExportFolder", source.getParentDirectory()).getChildFile (name);
}

void MainView::exportPreviewFile()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! session.previewReady || session.currentResult == nullptr)
        return;
    // Holding the shared pointer keeps this result alive while the dialogs are open, and lets
    // confirmExport tell by comparing pointers whether the preview was replaced meanwhile.
    auto const captured = session.currentResult;
    auto const initial = tagsForExport();
    juce::Component::SafePointer<MainView> safe (this);
    showExportTags (this, initial,
                    [safe, captured, initial] (Tags const& tags)
                    {
                        // The form closes some time later, when the view may be gone; the
                        // SafePointer is then null.
                        if (safe == nullptr)
                            return;
                        // Has to be read before editedTagsFile is overwritten two lines below, or
                        // it would be true for any recording.
                        bool const sameRecording = safe->editedTagsFile == safe->session.file;
                        safe->editedTags = tags;
                        safe->editedTagsFile = safe->session.file;
                        // Puts the chapters into otherwise default Tags, so that the comparison of
                        // Tags sees a difference in chapters and nothing else.
                        auto chaptersOnly = [] (std::vector<Chapter> const& c)
                        {
                            Tags t;
                            t.chapters = c;
                            return t;
                        };
                        // Once chapters were edited, the mark stays for the same recording even if
                        // a later form leaves them alone. For another recording the old mark is
                        // dropped and only this form's changes count.
                        safe->chaptersEdited =
                            (sameRecording && safe->chaptersEdited) ||
                            chaptersOnly (tags.chapters) != chaptersOnly (initial.chapters);
                        // After the form has closed, so that the file dialog is the only one open.
                        juce::MessageManager::callAsync (
                            [safe, captured, tags]
                            {
                                if (safe != nullptr)
                                    safe->chooseExportFile (captured, tags);
                            });
                    });
}

Tags MainView::tagsForExport() const
{
    if (session.currentResult == nullptr)
        return {};
    // A copy, so moving the chapters out below leaves the stored result untouched. They must be
    // moved out before the edited tags overwrite them.
    auto tags = session.currentResult->tags;
    if (editedTags && editedTagsFile == session.file)
    {
        // The recording's chapters follow the current preview's cuts; chapters the user wrote stay.
        auto chapters = std::move (tags.chapters);
        tags = *editedTags;
        if (! chaptersEdited)
            tags.chapters = std::move (chapters);
    }
    return tags;
}

void MainView::chooseExportFile (std::shared_ptr<Result> captured, Tags const& tags)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto const format = choices::formatOfId (formatBox.getSelectedId());
    // Format and extension are read once and travel with the export, so changing the format box
    // while a dialog is open does not affect it.
    juce::String const extension = choices::formatExtension (format);
    // The chooser is a member because it must stay alive until its asynchronous callback has run.
    chooser = std::make_unique<juce::FileChooser> ("Export verified preview", sessionFileForSuggestion(),
                                                   "*." + extension, true);
    juce::Component::SafePointer<MainView> safe (this);
    // The flags do not ask the dialog to warn about overwriting. The extension is still forced
    // afterwards, so the final name may differ from the chosen one, and confirmExport asks about
    // that final name.
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe, captured, format, extension, tags] (juce::FileChooser const& fc)
                          {
                              auto const chosen = fc.getResult();
                              // An empty File means the user cancelled the dialog.
                              if (safe == nullptr || chosen == juce::File())
                                  return;
                              safe->rememberFolder ("lastExportFolder", chosen.getParentDirectory());
                              safe->confirmExport (chosen.withFileExtension (extension), captured, format,
                                                   tags);
                          });
}

void MainView::confirmExport (juce::File target, std::shared_ptr<Result> captured, ExportFormat format,
                              Tags tags)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component::SafePointer<MainView> safe (this);
    // Shared by the direct path and the answer to the question below. The checks run at the moment
    // of starting, since the view may have closed or the preview changed while the question was
    // open.
    auto const start = [safe, target, captured, format, tags] (Replace replace)
    {
        if (safe == nullptr)
            return;
        if (safe->session.previewReady && safe->session.currentResult == captured)
            safe->beginExport (target, captured, format, tags, replace);
        else
            safe->statusLabel.setText ("Preview changed. Update it before exporting.",
                                       juce::dontSendNotification);
    };
    if (! outputNameTaken (target))
        return start (Replace::never);
    try
    {
        // The target is checked against the recording and each source track before the question is
        // asked; a refusal arrives as an exception and becomes the status text.
        checkReplaceable (target, session.file);
        for (auto const& track : session.tracks)
            checkReplaceable (target, track.file);
    }
    catch (std::runtime_error const& e)
    {
        statusLabel.setText (e.what(), juce::dontSendNotification);
        return;
    }
    auto const options =
        juce::MessageBoxOptions()
            .withIconType (juce::MessageBoxIconType::QuestionIcon)
            .withTitle ("Replace " + target.getFileName() + "?")
            .withMessage (
                "A file of this name already exists in " + target.getParentDirectory().getFullPathName() +
                ". The new file is written and verified beside it first, then takes its name in one "
                "step: if anything fails, the existing file stays as it is.")
            .withButton ("Replace")
            .withButton ("Cancel")
            .withAssociatedComponent (this);
    juce::AlertWindow::showAsync (options,
                                  [start] (int button)
                                  {
                                      // The first button added, Replace, reports 1; any other
                                      // answer leaves the file alone.
                                      if (button == 1)
                                          start (Replace::existing);
                                  });
}

void MainView::beginExport (juce::File target, std::shared_ptr<Result> result, ExportFormat format,
                            std::optional<Tags> tags, Replace replace)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy || result == nullptr)
        return;
    juce::StringArray warnings;
    // This works on the function's own copy and before the job captures it, so whatever cleanTags
    // changes is what gets written. Without tags, the result's own tags and their warnings are
    // used.
    if (tags)
        warnings = cleanTags (*tags);
    else
        warnings = result->tagWarnings;
    // The preview is current (export needs it so), so the boxes still say what it was made for.
    double const ceiling = choices::ceilingOfId (ceilingBox.getSelectedId());
    // Read here because interface components belong to the message thread; the job gets plain
    // values.
    bool const acx = deliversAcx();
    startJob (
        "Saving verified preview", true,
        [this, target, result, format, tags, warnings, ceiling, acx, replace] (ProgressCallback const& report)
        {
            // The engine exports the preview it verified; the settings are those it was made
            // with, held to the delivered ceiling.
            DeliveryRequest request;
            request.preview = result;
            // Copies the whole settings, so the ceiling and tags must be set after it or they
            // would be overwritten.
            request.settings = result->settings;
            request.settings.truePeakCeiling = ceiling;
            request.settings.tags = tags ? *tags : result->tags;
            request.format = format;
            request.standard = acx ? DeliveryStandard::acx : DeliveryStandard::none;
            request.output = target;
            request.replace = replace;
            auto const delivered = Engine().deliver (request, cancel, report);
            // The status quotes the figures returned for the delivered file, not those of the
            // preview.
            auto const& measured = delivered.delivered;
            juce::String text = juce::String ("Exported ") + encodingEntry (format.encoding).label + ": " +
                                target.getFileName() + " | " + juce::String (measured.integratedLufs, 1) +
                                " LUFS / " + juce::String (measured.truePeakDb, 1) + " dBTP";
            if (delivered.acx)
                text << " | " << acxText (*delivered.acx);
            for (auto const& warning : warnings)
                text << " | " << warning;
            std::lock_guard<std::mutex> lock (jobLock);
            pendingStatus = text;
            // Reached only if deliver did not throw, so a failed export does not change which file
            // lastExport names.
            pendingExport = target;
        });
}

void MainView::showExport (bool shown)
{
    // Without an exported file there is nothing to show, so the button stays hidden whatever the
    // caller asks.
    JUCE_ASSERT_MESSAGE_THREAD
    shown = shown && lastExport != juce::File();
    // Returning when nothing changes avoids a needless new layout.
    if (showInFolderButton.isVisible() == shown)
        return;
    showInFolderButton.setVisible (shown);
    // The banner's owner gives the status the room the button leaves or takes.
    if (auto* owner = banner != nullptr ? banner->getParentComponent() : nullptr)
        owner->resized();
    else
        resized();
}

void MainView::saveReportFile()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! session.previewReady || session.currentResult == nullptr)
        return;
    auto const captured = session.currentResult;
    auto const name = session.multiTrack ? juce::String ("Combined voice mix") : session.file.getFileName();
    auto const suggestion = sessionFileForSuggestion();
    // The report is offered beside the suggested export: "talk_VANTORELL.flac" leads to
    // "talk_VANTORELL report.png".
    chooser = std::make_unique<juce::FileChooser> (
        "Save loudness report",
        suggestion.getSiblingFile (suggestion.getFileNameWithoutExtension() + " report.png"), "*.png", true);
    juce::Component::SafePointer<MainView> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe, captured, name] (juce::FileChooser const& fc)
                          {
                              auto const chosen = fc.getResult();
                              if (safe == nullptr || chosen == juce::File())
                                  return;
                              // The preview may have been replaced while the dialog was open, and
                              // a report on the old one would no longer match what the view shows.
                              if (safe->session.previewReady && safe->session.currentResult == captured)
                                  safe->beginReport (chosen.withFileExtension ("png"), captured, name);
                              else
                                  safe->statusLabel.setText (
                                      "Preview changed. Update it before saving a report.",
                                      juce::dontSendNotification);
                          });
}

void MainView::beginReport (juce::File target, std::shared_ptr<Result> result, juce::String name)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy || result == nullptr)
        return;
    startJob ("Drawing the loudness report", true,
              [this, target, result, name] (ProgressCallback const&)
              {
                  // The captured shared pointer keeps the result alive while the worker reads it.
                  // The success text follows the save, so an exception leaves only the error
                  // message.
                  saveLoudnessReport (makeLoudnessReport (name, *result), target);
                  std::lock_guard<std::mutex> lock (jobLock);
                  pendingStatus = "Saved loudness report: " + target.getFileName();
              });
}

// Called by timerCallback with jobLock held and the slot filled. The mutex is not recursive, so
// neither this nor the other two hand-over methods may lock it again or call startJob.
void MainView::takeOverTracks()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto read = std::move (*pendingTracks);
    // A moved-from optional still counts as filled; without the reset the next tick would take
    // over the same slot again.
    pendingTracks.reset();
    session.appendTracks (read);
    editsChanged (false);
    statusLabel.setText (juce::String ((int) session.tracks.size()) +
                             " tracks added. Check offsets, then Analyze & Preview.",
                         juce::dontSendNotification);
}

void MainView::takeOverAlignment()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto aligned = std::move (*pendingAlignment);
    pendingAlignment.reset();
    // If no track was aligned, the session stays as it is and only the message is shown.
    if (aligned.aligned > 0)
    {
        session.applyAlignment (std::move (aligned.tracks));
        editsChanged (false);
    }
    statusLabel.setText (aligned.message, juce::dontSendNotification);
    refreshButtons();
}

void MainView::takeOverPreview()
{
    JUCE_ASSERT_MESSAGE_THREAD
    try
    {
        auto result = std::make_shared<Result> (std::move (*pendingResult));
        pendingResult.reset();
        // Must come before setMeasurements, which is given the session's comparison and processed
        // figures.
        session.takePreview (std::move (result), std::move (pendingOriginalMix));
        player.setMeasurements (session.comparison, session.processed);
        player.selectProcessed (true);
        refreshButtons();
        // The buttons follow selectProcessed without notification, so that setting them does not
        // run their handlers.
        originalButton.setToggleState (false, juce::dontSendNotification);
        processedButton.setToggleState (true, juce::dontSendNotification);
        // Nothing is exported yet: the engine's summary speaks of the file it verified, the preview.
        auto const summary = session.currentResult->message.replace ("Export verified", "Preview verified");
        auto const cuts = cutShareText (session.plan, choices::pauseOfId (pausePresetBox.getSelectedId()));
        statusLabel.setText ("Preview ready. " + summary +
                                 " Limiting: " + limitingText (session.currentResult->limiting) + "." +
                                 (cuts.isEmpty() ? juce::String() : " " + cuts + "."),
                             juce::dontSendNotification);
    }
    catch (std::exception const& e)
    {
        // Emptying the slot on failure keeps the next tick from trying the same result again. The
        // message is shown later in this same tick, and jobLock is already held, so it is not
        // locked here.
        pendingResult.reset();
        pendingMessage = e.what();
    }
}

void MainView::syncSpeedBox()
{
    // An id of 0 means the box has no entry for the player's speed, and its selection then stays
    // unchanged.
    if (auto const id = choices::speedId (player.getSpeed()); id != 0)
        speedBox.setSelectedId (id, juce::dontSendNotification);
}

void MainView::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (Palette().dark != darkApplied)
        applyTheme();

    // Held to the end of the tick, hand-overs included. A worker that reports progress or delivers
    // a result waits meanwhile, so nothing slow belongs below.
    std::lock_guard<std::mutex> lock (jobLock);
    // A review ends when playback reaches its end or stops for another reason. Looping then goes
    // back to what the toggle says.
    if (! busy && session.reviewEnd >= 0.0 &&
        (player.getPosition() >= session.reviewEnd || ! player.isPlaying()))
    {
        player.pause();
        leaveReview();
        player.setLooping (loopToggle.getToggleState());
    }
    // A fraction of 0.426 shows as 43%.
    if (busy)
        statusLabel.setText (jobStatus + "  |  " + juce::String (juce::roundToInt (progress.load() * 100.0)) +
                                 "%",
                             juce::dontSendNotification);
    // A job writes its result just before it clears busy; taking over only once it has, lets the
    // edits that follow a hand-over run (they are ignored while busy).
    if (! busy)
    {
        if (pendingAlignment)
            takeOverAlignment();
        if (pendingTracks)
            takeOverTracks();
        if (pendingResult)
            takeOverPreview();
    }
    if (pendingExport != juce::File())
    {
        lastExport = pendingExport;
        pendingExport = juce::File();
        showExport (true);
    }
    // Comes after the progress text so that a job's closing words replace it. The error below
    // comes later still and wins if both are set.
    if (pendingStatus.isNotEmpty())
    {
        statusLabel.setText (pendingStatus, juce::dontSendNotification);
        pendingStatus.clear();
    }
    if (pendingMessage.isNotEmpty())
    {
        statusLabel.setText (pendingMessage, juce::dontSendNotification);
        pendingMessage.clear();
        syncSpeedBox();
    }
    // While the user drags the slider, it must not be pulled back to the playing position.
    if (! seeking)
    {
        // The lower bound of 0.001 keeps the range from being empty when the player has no
        // duration.
        seekSlider.setRange (0.0, std::max (player.getDuration(), 0.001), 0.001);
        seekSlider.setValue (player.getPosition(), juce::dontSendNotification);
    }
    timeLabel.setText (timeText (player.getPosition()) + " / " + timeText (player.getDuration()),
                       juce::dontSendNotification);
    refreshButtons();
    // The tooltip gives the full text when the label is too narrow for it.
    statusLabel.setTooltip (statusLabel.getText());
    if (banner != nullptr)
        banner->repaint();
    repaint();
}

} // namespace vantorell
