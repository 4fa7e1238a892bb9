// The controls' reactions, the mapping between controls and engine settings, enabled states,
// layout and keyboard.

#include "Choices.h"
#include "Dialogs.h"
#include "LoudnessReport.h"
#include "MainView.h"
#include "vantorell/Delivery.h"

#include <cmath>
#include <cstdlib>

namespace vantorell
{

// Moves processing choices between the widgets and the engine's Settings in both directions, and
// reacts when the user changes them. controlValues reads the widgets and applySettings writes
// them; ids in the combo boxes are turned into values through the tables and functions of choices.
// Reactions that alter the processing report it through editsChanged, while the flags
// applyingSettings, syncingPreset and syncingPause mark changes made by code rather than by hand.
// refreshButtons derives enabled states, captions and figures from busy, session, player and a few
// toggles, so it has to run again after those change. Layout uses fixed offsets from the view's
// edges.
Settings MainView::controlValues() const
{
    Settings s;
    // The box holds just an id, so the level of the custom entry has to come from customTarget.
    s.targetLUFS = targetLevel (choices::targetOfId (targetBox.getSelectedId()), customTarget);
    s.strength = strengthSlider.getValue();
    s.naturalness = naturalnessSlider.getValue();
    s.speechAware = speechAwareToggle.getToggleState();
    s.protectMusic = protectToggle.getToggleState();
    s.preservation = choices::preservationOfId (preservationBox.getSelectedId());
    // Ids start at 1 and strengths at 0, so id 3 reads as 2. applySettings adds the 1 back.
    s.bleedReduction = trackPanel.bleedChoice.getSelectedId() - 1;
    auto const format = choices::formatOfId (formatBox.getSelectedId());
    s.bitDepth = format.bitDepth;
    s.truePeakCeiling = choices::previewCeiling (format, choices::ceilingOfId (ceilingBox.getSelectedId()));
    // The chosen rate goes in first because previewSettings takes s as its input. Only the rate is
    // copied from its result, so the other fields stay as read from the controls.
    s.outputSampleRate = choices::sampleRateOfId (sampleRateBox.getSelectedId());
    // An encoding with a rate of its own (Opus) is previewed at that rate.
    s.outputSampleRate = previewSettings (s, format).outputSampleRate;
    // For other targets targetRmsDb keeps the value a fresh Settings has.
    if (deliversAcx())
        s.targetRmsDb = acxDelivery.rmsTargetDb;
    s.shortenPauses = shortenPausesToggle.getToggleState();
    s.trimEdges = trimToggle.getToggleState();
    s.minimumPause = minimumPauseSlider.getValue();
    s.retainedPause = keepPauseSlider.getValue();
    // Turns a box's id into a table index. Id 3 gives entry 2; a box with nothing selected reports
    // id 0, which would give -1 and is limited to entry 0.
    auto const entry = [] (juce::ComboBox const& box, size_t count)
    { return (size_t) juce::jlimit (0, (int) count - 1, box.getSelectedId() - 1); };
    s.noiseReduction = noiseReductions[entry (noiseBox, std::size (noiseReductions))].strength;
    s.humRemoval = humRemovals[entry (humBox, std::size (humRemovals))].mode;
    s.highPassHz = highPassChoices[entry (highPassBox, std::size (highPassChoices))];
    return s;
}

// Returns without changing a control while an operation runs, so a caller cannot take it that the
// settings were applied. The ids come separately from s, and nothing here checks that they agree
// with it.
void MainView::applySettings (Settings const& s, int targetId, int formatId, int presetId, int pausePresetId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy)
        return;
    // Stays set until editsChanged has returned, as in formatChosen, where it keeps a saved preset
    // chosen. A return added between here and the end would leave it set.
    applyingSettings = true;
    // Taken over whichever target is chosen, so the custom entry's text and the dialog of
    // showCustomTarget start from the level in use.
    customTarget = s.targetLUFS;
    // showCustomTarget puts the box back to this id, so it must follow each accepted change of
    // target.
    lastTargetId = targetId;
    targetBox.changeItemText (choices::customTargetId, choices::customTargetText (s.targetLUFS));
    // The silent writes keep listeners from reacting to a half-copied state. A reaction such as
    // presetChosen would overwrite sliders with the preset's own values.
    targetBox.setSelectedId (targetId, juce::dontSendNotification);
    formatBox.setSelectedId (formatId, juce::dontSendNotification);
    presetBox.setSelectedId (presetId, juce::dontSendNotification);
    pausePresetBox.setSelectedId (pausePresetId, juce::dontSendNotification);
    trackPanel.bleedChoice.setSelectedId (juce::jlimit (0, 3, s.bleedReduction) + 1,
                                          juce::dontSendNotification);
    strengthSlider.setValue (s.strength, juce::dontSendNotification);
    naturalnessSlider.setValue (s.naturalness, juce::dontSendNotification);
    speechAwareToggle.setToggleState (s.speechAware, juce::dontSendNotification);
    protectToggle.setToggleState (s.protectMusic, juce::dontSendNotification);
    preservationBox.setSelectedId (choices::preservationId (s.preservation), juce::dontSendNotification);
    shortenPausesToggle.setToggleState (s.shortenPauses, juce::dontSendNotification);
    trimToggle.setToggleState (s.trimEdges, juce::dontSendNotification);
    minimumPauseSlider.setValue (s.minimumPause, juce::dontSendNotification);
    keepPauseSlider.setValue (s.retainedPause, juce::dontSendNotification);
    // The cast relies on each setting's number being its position in the noiseReductions table,
    // since controlValues uses the id as an index: 2 becomes id 3 and is read back as entry 2. The
    // same holds for humRemovals below.
    noiseBox.setSelectedId (juce::jlimit (0, 3, (int) s.noiseReduction) + 1, juce::dontSendNotification);
    humBox.setSelectedId (juce::jlimit (0, 3, (int) s.humRemoval) + 1, juce::dontSendNotification);
    // A corner the list does not hold (typed on the command line) shows as the nearest listed one.
    size_t nearest = 0;
    // The strict comparison keeps the earlier entry on a tie: between listed corners of 60 and
    // 100, a value of 80 would stay with whichever comes first. Reading the controls afterwards
    // gives the listed corner, not the original value.
    for (size_t i = 0; i < std::size (highPassChoices); ++i)
        if (std::abs (highPassChoices[i] - s.highPassHz) < std::abs (highPassChoices[nearest] - s.highPassHz))
            nearest = i;
    highPassBox.setSelectedId ((int) nearest + 1, juce::dontSendNotification);
    // Comes after the last write, when the controls agree with one another, and before the flag is
    // cleared.
    editsChanged();
    applyingSettings = false;
}

// Puts the box back to the last accepted target before the dialog opens, so cancelling leaves the
// former choice in place. The custom entry is selected by acceptCustomTarget once a number has
// passed.
void MainView::showCustomTarget()
{
    JUCE_ASSERT_MESSAGE_THREAD
    targetBox.setSelectedId (lastTargetId, juce::dontSendNotification);
    // The dialog's callback may run after this view is gone. The pointer then reads as null, and
    // the callback returns a text instead of calling into a deleted object.
    juce::Component::SafePointer<MainView> safe (this);
    auto* dialog =
        showPresetName (this, "Custom loudness target", juce::String (customTarget, 1),
                        "Enter a target from " + juce::String (juce::roundToInt (customTargetMinimum)) +
                            " to " + juce::String (juce::roundToInt (customTargetMaximum)) +
                            " LUFS. Very loud targets may\nrequire heavy limiting; the peak ceiling "
                            "takes priority.",
                        "Target LUFS", "Apply",
                        [safe] (juce::String const& text) -> juce::String
                        {
                            if (safe == nullptr)
                                return "Please wait for the current operation.";
                            return safe->acceptCustomTarget (text);
                        });
    if (dialog != nullptr)
        dialog->toFront (true);
}

// Returns an empty string when the target is accepted, otherwise the message to show. Nothing is
// changed before the text has passed the checks. busy is tested here as well because an operation
// may have begun while the dialog was open.
juce::String MainView::acceptCustomTarget (juce::String const& text)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy)
        return "Please wait for the current operation.";
    // Kept in a named variable because begin and end point into its buffer.
    auto const utf8 = text.toStdString();
    char const* begin = utf8.c_str();
    char* end = nullptr;
    // strtod stops at the first character it cannot use. Empty text leaves end at begin, and "-16
    // LUFS" leaves it at the space, so both are refused. It also parses "nan", which would slip
    // through the two range comparisons, hence the isfinite test.
    double const value = std::strtod (begin, &end);
    if (end == begin || *end != 0 || ! std::isfinite (value) || value < customTargetMinimum ||
        value > customTargetMaximum)
        return "Enter a number between " + juce::String (juce::roundToInt (customTargetMinimum)) + " and " +
               juce::String (juce::roundToInt (customTargetMaximum)) + " LUFS.";
    // The value, the remembered id, the entry's text and the selection change together;
    // controlValues needs the first and the last to agree.
    customTarget = value;
    lastTargetId = choices::customTargetId;
    targetBox.changeItemText (choices::customTargetId, choices::customTargetText (value));
    targetBox.setSelectedId (choices::customTargetId, juce::dontSendNotification);
    editsChanged();
    return {};
}

// Handles two ranges of ids: those processingOfId knows, and saved presets numbered from
// firstUserPresetId by their position in presets, so firstUserPresetId + 2 is presets[2]. An id
// that fits neither changes nothing.
void MainView::presetChosen()
{
    int const id = presetBox.getSelectedId();
    if (auto const style = choices::processingOfId (id))
    {
        appliedPresetId.clear();
        // While this is set processingControlChanged returns at once, so a write below cannot turn
        // the preset box to the custom entry.
        syncingPreset = true;
        // Built on default Settings rather than on the current controls, so the result does not
        // depend on what was set before.
        auto const s = processingPreset (*style, Settings());
        strengthSlider.setValue (s.strength, juce::dontSendNotification);
        naturalnessSlider.setValue (s.naturalness, juce::dontSendNotification);
        preservationBox.setSelectedId (choices::preservationId (s.preservation), juce::dontSendNotification);
        // Both toggles go on whatever s holds; it supplies just the strength, naturalness and
        // preservation here.
        speechAwareToggle.setToggleState (true, juce::dontSendNotification);
        protectToggle.setToggleState (true, juce::dontSendNotification);
        syncingPreset = false;
        editsChanged();
    }
    else if (id >= choices::firstUserPresetId && id - choices::firstUserPresetId < (int) presets.size())
    {
        applyUserPreset (presets[(size_t) (id - choices::firstUserPresetId)]);
    }
}

// A change by hand means the controls no longer match the named preset, so the box moves to the
// custom entry without setting off presetChosen.
void MainView::processingControlChanged()
{
    if (syncingPreset)
        return;
    presetBox.setSelectedId (choices::customPresetId, juce::dontSendNotification);
    editsChanged();
}

// Copies a pause preset's two lengths into the sliders. An id without a preset returns early and
// leaves the sliders as they are.
void MainView::pausePresetChosen()
{
    auto const preset = choices::pauseOfId (pausePresetBox.getSelectedId());
    if (! preset)
        return;
    // Makes pauseSliderChanged ignore the two writes, which would otherwise be able to replace the
    // preset just chosen with the custom entry.
    syncingPause = true;
    auto const s = pausePreset (*preset, Settings());
    minimumPauseSlider.setValue (s.minimumPause, juce::dontSendNotification);
    keepPauseSlider.setValue (s.retainedPause, juce::dontSendNotification);
    syncingPause = false;
    editsChanged();
}

// The counterpart of processingControlChanged for the pause sliders: moving one by hand ends the
// named pause preset.
void MainView::pauseSliderChanged()
{
    if (syncingPause)
        return;
    pausePresetBox.setSelectedId (choices::customPauseId, juce::dontSendNotification);
    editsChanged();
}

// The target box alone decides this. controlValues and refreshButtons both ask here, so the RMS
// target and the locked boxes cannot disagree.
bool MainView::deliversAcx() const
{
    return targetBox.getSelectedId() == choices::acxTargetId;
}

// Writes the three boxes silently and calls neither editsChanged nor refreshButtons, so the caller
// has to see to both.
void MainView::holdAcxDelivery()
{
    formatBox.setSelectedId (choices::formatId ({ Encoding::mp3, 24, acxDelivery.kbps }), juce::dontSendNotification);
    ceilingBox.setSelectedId (choices::ceilingId (acxDelivery.peakCeilingDb), juce::dontSendNotification);
    sampleRateBox.setSelectedId (choices::sampleRateId (acxDelivery.sampleRate), juce::dontSendNotification);
}

// Takes over the new format and calls editsChanged only where the existing preview cannot serve
// it, so that a switch of format does not needlessly cost a finished preview.
void MainView::formatChosen()
{
    // The export format alone leaves the processing as the preset has it: a saved preset stays chosen.
    juce::ScopedValueSetter<bool> const keepPreset (applyingSettings, true);
    auto const format = choices::formatOfId (formatBox.getSelectedId());
    // Stored directly in the session because this method may end without a call to editsChanged.
    session.settings.bitDepth = format.bitDepth;
    session.settings.truePeakCeiling = choices::previewCeiling (format);
    // An MP3 is encoded from any verified preview (its encoder lowers the level when it must). A
    // WAV is the preview itself, a FLAC its samples: it must have the format's depth, and it must not have
    // been held under the lower ceiling an MP3 delivery's preview gets.
    if (! format.lossy() && session.previewReady && session.currentResult != nullptr)
    {
        // The depth is read from the preview file itself. With a 24-bit preview and a 16-bit
        // format the two differ, and a file that cannot be read as WAV counts as unusable too. The
        // reader takes ownership of the released stream, and the true argument has it deleted if
        // opening fails.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (session.currentResult->previewFile.createInputStream().release(), true));
        if (reader == nullptr || (int) reader->bitsPerSample != format.bitDepth ||
            session.currentResult->settings.truePeakCeiling != session.settings.truePeakCeiling)
            editsChanged();
    }
    // An encoding with a rate of its own (Opus) needs a preview made at that rate.
    auto const ownRate = encodingEntry (format.encoding).sampleRate;
    // A rate of 0 means the encoding accepts the preview's rate. With an own rate of 48000, a
    // preview at 44100 no longer fits.
    if (ownRate > 0.0 && session.previewReady && session.currentResult != nullptr &&
        session.currentResult->processed.sampleRate != ownRate)
        editsChanged();
    // Needed even when the preview stays valid, since the export button's caption names the
    // format.
    refreshButtons();
}

// Works in both directions, matching the caption set by updateRestoreButton: a restored pause is
// cut again. editsChanged is called only when togglePause reports success.
void MainView::restorePause()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (session.togglePause (pauseList.getSelectedIndex()))
        editsChanged (false);
}

// Falls back when the key was never stored, which gives an empty path, and when the stored folder
// has since been removed.
juce::File MainView::lastFolder (char const* key, juce::File const& fallback) const
{
    juce::File const stored (settingsFile->getValue (key));
    return juce::File::isAbsolutePath (stored.getFullPathName()) && stored.isDirectory() ? stored : fallback;
}

void MainView::rememberFolder (char const* key, juce::File const& folder)
{
    settingsFile->setValue (key, folder.getFullPathName());
    // Written out at once rather than left for a later save, so the folder survives an abrupt end
    // of the program.
    settingsFile->saveIfNeeded();
}

void MainView::jump (double seconds)
{
    // Read before leaveReview and seek, so playback resumes only if it was running when the jump
    // was asked for, whatever those calls do to the player.
    bool const wasPlaying = player.isPlaying();
    leaveReview();
    player.setLooping (loopToggle.getToggleState());
    player.seek (player.getPosition() + seconds);
    if (wasPlaying)
        player.play();
    // Brings the focus back from a clicked button, so the arrow keys and space reach keyPressed.
    grabKeyboardFocus();
}

// The list gets its cuts before the button is updated, because the button's caption depends on the
// list's selection.
void MainView::refreshLists()
{
    JUCE_ASSERT_MESSAGE_THREAD
    pauseList.setCuts (session.plan.cuts);
    updateRestoreButton();
}

void MainView::updateRestoreButton()
{
    // The selected row is used directly as an index into plan.cuts, so the list must already show
    // the current plan. -1 means no selection and keeps the default caption; an inactive cut is a
    // restored pause.
    int const i = pauseList.getSelectedIndex();
    bool const restored = i >= 0 && ! session.plan.cuts[(size_t) i].active;
    restorePauseButton.setButtonText (restored ? "Use cut" : "Restore pause");
}

// Safe to think of as a full recalculation: nearly all states are set from current data and not
// from their former value. The order matters where a later line narrows an earlier one or reads a
// state just set.
void MainView::refreshButtons()
{
    JUCE_ASSERT_MESSAGE_THREAD
    bool const b = busy;
    bool const canPreview = ! b && session.canPreview();
    bool const canListen = ! b && session.canListen();
    bool const cuts = ! session.plan.cuts.empty();

    // These depend on busy alone at this point. formatBox is narrowed again just below, so that
    // loop has to stay after this one.
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &newSessionButton, &sessionTypeBox, &trackPanel, &helperButton, &savePresetButton, &formatBox,
             &pausePresetBox, &presetBox, &shortenPausesToggle, &trimToggle, &pauseList, &audioButton,
             &targetBox, &strengthSlider, &naturalnessSlider, &speechAwareToggle, &noiseBox, &humBox,
             &highPassBox })
        c->setEnabled (! b);
    // The ACX delivery holds the format, ceiling and rate it needs.
    for (auto* box : { &formatBox, &ceilingBox, &sampleRateBox })
        box->setEnabled (! b && ! deliversAcx());
    trackPanel.alignButton.setEnabled (! b && session.tracks.size() >= 2);
    // Undo needs one stored offset for each track. With two offsets and a third track added since,
    // they no longer match and the button stays off.
    trackPanel.undoButton.setEnabled (! b && ! session.previousOffsets.empty() &&
                                      session.previousOffsets.size() == session.tracks.size());
    manageButton.setEnabled (! b); // its menu imports presets even when none is saved
    // The pause lengths have no effect to adjust while shortening is off, so both sliders follow
    // its toggle.
    minimumPauseSlider.setEnabled (! b && shortenPausesToggle.getToggleState());
    keepPauseSlider.setEnabled (! b && shortenPausesToggle.getToggleState());
    preservationBox.setEnabled (! b && speechAwareToggle.getToggleState());
    protectToggle.setEnabled (! b && speechAwareToggle.getToggleState());
    restorePauseButton.setEnabled (canPreview && cuts);
    fullPauseButton.setEnabled (canPreview && cuts);
    shortenedButton.setEnabled (canPreview && session.previewReady && cuts);
    pauseList.setActionsEnabled (canPreview, canPreview);
    previewButton.setEnabled (canPreview);
    exportButton.setEnabled (canPreview && session.previewReady && session.currentResult != nullptr);
    // Reads the state set one line above, so it must stay after it. isEnabled also reports false
    // when a parent of the export button is disabled.
    reportButton.setEnabled (exportButton.isEnabled());
    // The last preview's figures, current or (after an edit) out of date until the next preview.
    auto const* figures = session.hasAnalysis ? session.lastFigures.get() : nullptr;
    // Figures outlive the preview they came from. After an edit they stay visible with a "Last
    // preview" prefix instead of vanishing.
    bool const stale = figures != nullptr && ! session.previewReady;
    auto const standard =
        figures == nullptr ? juce::String() : masterStandardText (figures->original, figures->processed, figures->settings);
    standardLabel.setText (stale ? "Last preview: " + standard : standard, juce::dontSendNotification);
    auto const limiting = figures == nullptr ? juce::String() : limitingLine (figures->limiting);
    limitingLabel.setText (stale ? "Last preview: " + limiting : limiting, juce::dontSendNotification);
    limitingLabel.setTooltip (figures == nullptr ? juce::String() : figures->warnings.joinIntoString (" "));
    // Empty while pauses are not shortened; cutShareText also returns nothing for a small share.
    cutShareLabel.setText (
        session.hasAnalysis && session.settings.shortenPauses
            ? cutShareText (session.plan, choices::pauseOfId (pausePresetBox.getSelectedId()))
            : juce::String(),
        juce::dontSendNotification);
    cancelButton.setEnabled (b);
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &originalButton, &loopToggle, &backButton, &forwardButton, &speedBox, &seekSlider, &playButton })
        c->setEnabled (canListen);
    // Stays available during a review even if the player has no processed side loaded, but the
    // preview file must still be on disk.
    processedButton.setEnabled (! b && (player.hasProcessedSide() || session.reviewing) &&
                                session.processed.duration > 0.0 && session.previewFile.existsAsFile());
    matchToggle.setEnabled (canListen && player.hasProcessedSide() && session.hasAnalysis);

    // multiTrack is tested first, so a session of tracks offers to add more even when it has a
    // file.
    audioButton.setButtonText (session.multiTrack            ? "Add tracks"
                               : session.file.existsAsFile() ? "Change audio"
                                                             : "Choose audio");
    exportButton.setButtonText (
        "Export " + choices::formatExtension (choices::formatOfId (formatBox.getSelectedId())).toUpperCase());
    previewButton.setButtonText (session.hasAnalysis ? "Update preview" : "Analyze & Preview");
    playButton.setButtonText (player.isPlaying() ? "Pause" : "Play");
    // The button's place depends on multiTrack and hasAnalysis, which can change without a resize.
    layoutAudioButton();
    updateWaveView();
}

// Chooses among three places: inside the track panel, beside the analysed audio, or in the middle
// of the empty view. At a width of 1200, l is 824, which puts the left edge at 696 with an
// analysis and at 364 without.
void MainView::layoutAudioButton()
{
    int const l = getWidth() - 376;
    // Measured from the track panel, whose bounds must already be set.
    if (session.multiTrack)
        audioButton.setBounds (trackPanel.getRight() - 160, trackPanel.getY() + 57, 136, 28);
    else if (session.hasAnalysis)
        audioButton.setBounds (l - 128, 214, 136, 34);
    else
        audioButton.setBounds (l / 2 - 48, (getHeight() - 834) / 2 + 171, 160, 36);
}

// Returning false passes the key on to other components. That happens while busy, without a file,
// or while the mix of a multitrack session is stale.
bool MainView::keyPressed (juce::KeyPress const& key)
{
    if (busy || (session.multiTrack && session.mixStale) || ! session.file.existsAsFile())
        return false;
    // A focused box or text field needs space and the arrows for itself, such as for moving the
    // caret.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (dynamic_cast<juce::ComboBox*> (focused) != nullptr ||
            dynamic_cast<juce::TextEditor*> (focused) != nullptr)
            return false;
    bool const shift = key.getModifiers().isShiftDown();
    if (key.getKeyCode() == juce::KeyPress::spaceKey)
    {
        // Goes through the button, so the key acts like a click and does nothing while the button
        // is disabled.
        playButton.triggerClick();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::leftKey)
    {
        jump (shift ? -30.0 : -10.0);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::rightKey)
    {
        jump (shift ? 30.0 : 10.0);
        return true;
    }
    return false;
}

// Adds height in proportion to the width beyond narrowestViewWidth, up to maximumLaneGrowth. A
// narrower view adds 0 rather than shrinking; with a laneGrowth of 0.1, 200 extra pixels of width
// would add 20 of height.
int MainView::minimumHeight (bool multiTrack, int width) noexcept
{
    int const grown = juce::roundToInt (laneGrowth * (double) std::max (width - narrowestViewWidth, 0));
    return minimumHeight (multiTrack) + std::min (grown, maximumLaneGrowth);
}

// Returns an empty string unless the cuts remove more than largeCutShare of the source; exactly
// that share still counts as small.
juce::String MainView::cutShareText (EditPlan const& plan, std::optional<PausePreset> pauses)
{
    // For a source of 600 s and an output of 480 s this is 120, shown as "120.0 s, 20 %". The test
    // for a positive source duration also guards the division in that percentage.
    double const removed = plan.sourceDuration - plan.outputDuration;
    if (! plan.hasCuts() || plan.sourceDuration <= 0.0 || removed <= largeCutShare * plan.sourceDuration)
        return {};
    // The custom label stands unless pauses names a listed preset. Of such a label just the part
    // before " - " is used, or the whole if it has no such separator.
    juce::String name = customPresetLabel;
    for (auto const& entry : pausePresets)
        if (pauses && entry.preset == *pauses)
            name = juce::String (entry.label).upToFirstOccurrenceOf (" - ", false, false);
    return name + " pauses remove " + juce::String (removed, 1) + " s, " +
           juce::String (juce::roundToInt (100.0 * removed / plan.sourceDuration)) + " %";
}

void MainView::resized()
{
    int const w = getWidth(), h = getHeight();
    // l follows the width and m the height, so controls placed from m or h stay at a fixed
    // distance from the bottom edge when the view grows taller.
    int const l = w - 376, m = h - 658;
    titleLabel.setBounds (74, 22, 180, 34);
    taglineLabel.setBounds (74, 56, 340, 24);
    helperButton.setBounds (w - 474, 28, 144, 36);
    aboutButton.setBounds (w - 318, 28, 88, 36);
    themeBox.setBounds (w - 220, 28, 188, 36);
    sessionTypeBox.setBounds (32, 104, 168, 34);
    newSessionButton.setBounds (212, 104, 130, 34);
    helpButton.setBounds (354, 104, 76, 34);
    trackPanel.setBounds (32, 176, w - 376, 300);
    targetBox.setBounds (w - 296, 264, 240, 40);
    presetBox.setBounds (w - 296, 346, 240, 36);
    savePresetButton.setBounds (w - 296, 390, 142, 28);
    manageButton.setBounds (w - 146, 390, 90, 28);
    strengthSlider.setBounds (w - 296, 468, 240, 26); // its Gentle / Balanced / Strong caption under it
    speechAwareToggle.setBounds (w - 300, 514, 244, 26);
    protectToggle.setBounds (w - 300, 542, 244, 26);
    naturalnessSlider.setBounds (w - 296, 606, 240, 30);
    preservationBox.setBounds (w - 296, 677, 240, 36);
    deliveryHeading.setBounds (w - 300, 724, 244, 22);
    formatBox.setBounds (w - 296, 750, 240, 32);
    ceilingBox.setBounds (w - 296, 788, 116, 28);
    sampleRateBox.setBounds (w - 172, 788, 116, 28);
    // In the window the banner hosts the primary actions; a view on its own keeps them in its card.
    bool const actionsHere = previewButton.getParentComponent() == this;
    // Bounds are relative to the parent, so these numbers would misplace a button that the banner
    // hosts.
    if (actionsHere)
        previewButton.setBounds (w - 296, 826, 240, 32);
    if (exportButton.getParentComponent() == this)
        exportButton.setBounds (w - 296, 864, 240, 34);
    if (actionsHere)
        reportButton.setBounds (w - 296, 902, 116, 22);
    else
        reportButton.setBounds (w - 296, 826, 240, 30);
    // Shares the report button's row when the actions are here, and otherwise goes below it, where
    // that button takes the full width.
    if (showInFolderButton.getParentComponent() == this)
        showInFolderButton.setBounds (w - 172, actionsHere ? 902 : 862, 116, actionsHere ? 22 : 30);
    for (auto [box, row] :
         { std::pair{ &noiseBox, 0 }, std::pair{ &humBox, 1 }, std::pair{ &highPassBox, 2 } })
        box->setBounds (w - 176, noiseCardTop + 52 + 40 * row, 120, 30);
    fitButton.setBounds (l - 142, m - 184, 54, 26);
    zoomOutButton.setBounds (l - 80, m - 184, 38, 26);
    zoomInButton.setBounds (l - 34, m - 184, 38, 26);
    timelineBar.setBounds (56, m - 204, l - 48, 12);
    matchToggle.setBounds (52, m - 147, 180, 30);
    loopToggle.setBounds (l - 70, m - 147, 80, 30);
    originalButton.setBounds (56, m - 80, 98, 36);
    // Placed from the original button's right edge, so it must come after it: 56 + 98 + 2 gives
    // 158 minus nothing but the pair's 2 pixel gap.
    processedButton.setBounds (originalButton.getRight() + 2, m - 80, 98, 36);
    backButton.setBounds (l / 2 - 24, m - 81, 40, 40);
    playButton.setBounds (l / 2 + 28, m - 85, 48, 48);
    forwardButton.setBounds (l / 2 + 88, m - 81, 40, 40);
    speedBox.setBounds (l - 84, m - 83, 92, 34);
    timeLabel.setBounds (l - 124, m - 47, 132, 18);
    seekSlider.setBounds (56, m - 28, l - 48, 16);
    // Kept as a float so that rounding does not add up across the four columns. At a width of
    // 1200, q is 206, and column 1 starts at 32 + 206 + 14 = 252 with a width of 180.
    float const q = (float) (w - 376) / 4.0f;
    for (int i = 0; i < 4; ++i)
    {
        int const x = (int) (32.0f + (float) i * q + 14.0f);
        // Two lines for a caption that does not fit one at narrow widths.
        captionLabels[(size_t) i].setBounds (x, h - 624, (int) (q - 26.0f), 26);
        valueLabels[(size_t) i].setBounds (x, h - 594, (int) (q - 26.0f), 34);
    }
    // Starts in line with the second column and spans two: at a width of 1200, from 252 with a
    // width of 386.
    standardLabel.setBounds ((int) (32.0f + q + 14.0f), h - 558, (int) (2.0f * q - 26.0f), 18);
    limitingLabel.setBounds (46, h - 536, w - 424, 18);
    int const t = (w - 424) / 2;
    // Starts 200 further right than the pause list but ends at the same right edge, as the 200 is
    // also taken off the width.
    cutShareLabel.setBounds (56 + 200, h - 478, w - 424 - 200, 20);
    shortenPausesToggle.setBounds (52, h - 449, t, 22);
    trimToggle.setBounds (t + 56, h - 449, t, 22);
    pausePresetBox.setBounds (56, h - 417, w - 424, 34);
    minimumPauseSlider.setBounds (56, h - 345, t - 10, 28);
    keepPauseSlider.setBounds (t + 56, h - 345, t, 28);
    // The height follows PauseList::rowHeight, leaving room for four whole rows if that changes.
    pauseList.setBounds (56, h - 307, w - 424, 18 + 4 * PauseList::rowHeight);
    restorePauseButton.setBounds (56, h - 144, 140, 28);
    fullPauseButton.setBounds (204, h - 144, 120, 28);
    shortenedButton.setBounds (332, h - 144, 120, 28);
    // Runs last because in a multitrack session it reads the track panel's new bounds.
    layoutAudioButton();
}

} // namespace vantorell
