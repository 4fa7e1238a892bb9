/*
 * Builds the main view's controls, connects them to the session, the player and the job thread,
 * and takes the view down again. The constructor gives the controls their defaults, attaches their
 * handlers, copies the control values into session.settings, opens the settings file, then starts
 * audio and the timer. From there control passes through the handlers of wireControls(): listening
 * controls act on the player, while edits go to editsChanged() or to a handler of their own. Many
 * choices travel as combo box item ids, so the mapping that fills a box must also be the one that
 * reads it back.
 */
#include "MainView.h"

#include "Choices.h"
#include "Dialogs.h"
#include "Platform.h"
#include "vantorell/UserPresetStore.h"

namespace vantorell
{

namespace
{
// Adds text and id pairs in the order given. JUCE keeps id 0 for "nothing selected", so the ids
// passed here must be non-zero and unique within the box.
void addItems (juce::ComboBox& box, std::initializer_list<std::pair<char const*, int>> items)
{
    for (auto const& [text, id] : items)
        box.addItem (text, id);
}

// Sets up a horizontal slider without telling a handler. The range goes in before the value
// because JUCE clamps a value to the current range: a new slider runs from 0 to 10, so 50 set
// first would be cut to 10.
void makeSlider (juce::Slider& slider, double low, double high, double step, double value)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setRange (low, high, step);
    slider.setValue (value, juce::dontSendNotification);
    slider.setScrollWheelEnabled (false);
}
} // namespace

// The order of steps counts here. Controls need their defaults before wireControls() attaches
// handlers, session.settings needs the filled controls, readStoredSettings() needs settingsFile,
// and setUpAudio() may replace the status text that buildControls() wrote.
MainView::MainView (juce::File const& settingsPath)
{
    session.addListener (this);
    setLookAndFeel (&look);
    buildControls();
    wireControls();
    session.settings = controlValues();

    auto const options = settingsFileOptions();
    // The command line reads and imports presets in the same file.
    auto file = settingsPath;
    // An empty path selects the per-user file, and only then is a legacy file considered. A path
    // given by the caller is used as it stands, with nothing copied into it.
    if (file == juce::File())
    {
        file = defaultSettingsFile();
        // The copy has to happen before the PropertiesFile is made, because its constructor reads
        // the file. The result is not needed: if nothing could be copied, the getters fall back to
        // the defaults passed to them.
        adoptLegacySettings (file, options.getDefaultFile());
    }
    settingsFile = std::make_unique<juce::PropertiesFile> (file, options);
    readStoredSettings();

    timeLabel.setFont (juce::Font (11.0f));
    timeLabel.setJustificationType (juce::Justification::centredRight);
    refreshLists();
    setUpAudio();
    startTimerHz (15);
    refreshButtons();

    if (settingsFile->getBoolValue ("showHelperOnStartup", true))
    {
        // The posted call runs from the message loop, after the constructor has returned, and
        // perhaps after the view is gone. SafePointer turns null when the component is deleted,
        // which a captured this would not.
        juce::Component::SafePointer<MainView> safe (this);
        juce::MessageManager::callAsync (
            [safe]
            {
                // Files given on the command line are opened by now: the helper would stand over them.
                if (safe != nullptr && ! safe->startHelperSkipped)
                    safe->showHelper();
            });
    }
}

// The constructor uses the result twice: getDefaultFile() gives the place of the legacy file, and
// the same options go to the PropertiesFile whatever its path. Changing a name here therefore also
// moves where legacy settings are looked for.
juce::PropertiesFile::Options MainView::settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "VANTORELL";
    options.filenameSuffix = "settings";
    options.folderName = "Dunmerrick";
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

juce::File MainView::defaultSettingsFile()
{
    return userSettingsFile();
}

// Returns false both when there is nothing to copy and when the copy fails. Anything that exists
// at current, even a folder, stops it, so stored settings are not overwritten.
bool MainView::adoptLegacySettings (juce::File const& current, juce::File const& legacy)
{
    if (current.exists() || current == legacy || ! legacy.existsAsFile())
        return false;
    return current.getParentDirectory().createDirectory().wasOk() && legacy.copyFileTo (current);
}

// Nothing that calls back into the view may outlive its members, so the listener, the timer, the
// job and the audio callback are all ended here, before the members are destroyed in reverse order
// of declaration.
MainView::~MainView()
{
    session.removeListener (this);
    // The Component base is destroyed after the member look, so the pointer to it has to be
    // cleared first.
    setLookAndFeel (nullptr);
    stopTimer();
    // The flag goes up before the join, so the wait lasts until the job notices it rather than
    // until the job is done. The joinable() test covers a view that has no job thread, where
    // join() would throw; a thread still joinable at its destruction would end the program.
    cancel = true;
    if (worker.joinable())
        worker.join();
    player.pause();
    // The callback comes off first, so the device no longer asks sourcePlayer for audio. player is
    // declared after sourcePlayer and so is destroyed before it; without setSource (nullptr),
    // sourcePlayer would be left pointing at a destroyed object.
    deviceManager.removeAudioCallback (&sourcePlayer);
    sourcePlayer.setSource (nullptr);
    // Cancel may sit under another parent with its own pointer to look, which clearing the view's
    // pointer does not touch.
    cancelButton.setLookAndFeel (nullptr);
}

// Values go in with dontSendNotification, so filling a control is not taken for an edit. Strength,
// naturalness, mix preservation, ceiling, sample rate, noise and hum take their defaults from
// Settings, so the page follows a change made there.
void MainView::buildControls()
{
    setWantsKeyboardFocus (true);
    setSize (1264, minimumHeight (false));

    titleLabel.setText ("VANTORELL", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (24.0f, juce::Font::bold));
    taglineLabel.setText ("Bring your podcast into balance.", juce::dontSendNotification);
    statusLabel.setText ("Drop a mono or stereo recording (WAV, MP3, FLAC, Ogg, Opus or M4A) here to begin",
                         juce::dontSendNotification);
    helperButton.setButtonText ("Preset helper");
    helperButton.setTooltip ("Choose a starting preset; no audio is rendered or exported.");
    aboutButton.setButtonText ("About");
    addItems (themeBox, { { "System theme", 1 }, { "Light theme", 2 }, { "Dark theme", 3 } });
    addItems (sessionTypeBox, { { "Single file", 1 }, { "Multiple tracks", 2 } });
    sessionTypeBox.setSelectedId (1, juce::dontSendNotification);
    newSessionButton.setButtonText ("New session");
    newSessionButton.setTooltip ("Clear this session and start again, keeping settings and saved presets.");
    helpButton.setButtonText ("Help");
    helpButton.setTooltip ("Examples, comparison controls, alignment and echo troubleshooting.");
    audioButton.setButtonText ("Choose audio");
    cancelButton.setButtonText ("Cancel");

    fitButton.setButtonText ("Fit");
    fitButton.setTooltip ("Show the complete recording");
    zoomOutButton.setButtonText ("-");
    zoomOutButton.setTooltip ("Zoom out around the playback cursor");
    zoomInButton.setButtonText ("+");
    zoomInButton.setTooltip ("Zoom in around the playback cursor");
    for (auto* b : { &fitButton, &zoomOutButton, &zoomInButton })
        b->setComponentID ("compact");
    timelineBar.setAutoHide (false);
    timelineBar.setTitle ("Waveform timeline");
    timelineBar.addListener (this);

    originalButton.setButtonText ("Original");
    processedButton.setButtonText ("Processed");
    for (auto* b : { &originalButton, &processedButton })
    {
        b->setClickingTogglesState (true);
        b->setRadioGroupId (100);
        b->setComponentID ("segment");
    }
    playButton.setButtonText ("Play");
    playButton.setComponentID ("transport");
    playButton.setTooltip ("Play / pause (Space)");
    backButton.setButtonText ("Back 10 seconds");
    backButton.setComponentID ("skipback");
    backButton.setTooltip ("Back 10 seconds (Left arrow; Shift for 30)");
    forwardButton.setButtonText ("Forward 10 seconds");
    forwardButton.setComponentID ("skipahead");
    forwardButton.setTooltip ("Forward 10 seconds (Right arrow; Shift for 30)");
    // speedId() makes the item id and speedOfId() in wireControls() turns it back into a speed, so
    // the two must stay inverse for every step in the table.
    for (auto const& step : speedSteps)
        speedBox.addItem (step.label, choices::speedId (step.speed));
    speedBox.setSelectedId (choices::speedId (defaultSpeed), juce::dontSendNotification);
    speedBox.setTooltip ("Monitor speed only. Pitch is preserved; the new speed is heard at once. "
                         "Exports stay at original speed.");
    makeSlider (seekSlider, 0.0, 1.0, 0.001, 0.0);
    seekSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    seekSlider.setTooltip (
        "Seek through the current listening timeline. Both comparison tracks move together.");
    matchToggle.setButtonText ("Match loudness");
    matchToggle.setToggleState (true, juce::dontSendNotification);
    matchToggle.setTooltip ("Monitor-only loudness matching by attenuation. Exported files are unchanged.");
    loopToggle.setButtonText ("Loop");
    for (auto& l : captionLabels)
    {
        l.setFont (juce::Font (9.0f, juce::Font::bold));
        l.setJustificationType (juce::Justification::bottomLeft);
    }
    for (auto& l : valueLabels)
        l.setFont (juce::Font (22.0f, juce::Font::bold));

    // Catalogue targets come first, then two entries with ids of their own. Picking customTargetId
    // opens a dialog instead of setting a target, so neither it nor acxTargetId may equal an id
    // that targetId() returns.
    for (auto const& entry : loudnessTargets)
        targetBox.addItem (choices::targetText (entry), choices::targetId (entry.target));
    targetBox.addItem (juce::String (customTargetLabel) + "...", choices::customTargetId);
    targetBox.addItem (choices::acxTargetText(), choices::acxTargetId);
    targetBox.setSelectedId (choices::targetId (LoudnessTarget::Podcast), juce::dontSendNotification);
    savePresetButton.setButtonText ("Save preset");
    savePresetButton.setTooltip (
        "Save processing, pause, listening-profile and export settings for future recordings.");
    manageButton.setButtonText ("Manage");
    manageButton.setTooltip ("Apply, update, rename or delete a saved preset; export or import presets.");
    makeSlider (strengthSlider, 0.0, 1.0, 0.01, Settings().strength);
    strengthSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    strengthSlider.setTextValueSuffix (" leveling");
    strengthSlider.setTooltip (
        "Speech-aware leveling using conservative estimates. Uncertain and mixed regions "
        "receive reduced gain changes.");
    speechAwareToggle.setButtonText ("Speech-aware");
    speechAwareToggle.setToggleState (true, juce::dontSendNotification);
    speechAwareToggle.setTooltip (
        "Use content estimates to prioritize speech and treat uncertain regions "
        "conservatively. Turning this off permits leveling across all active content.");
    protectToggle.setButtonText ("Protect music & effects");
    protectToggle.setToggleState (true, juce::dontSendNotification);
    protectToggle.setTooltip (
        "Estimated music and effects bypass leveling and compression. Final loudness and "
        "peak processing still applies. Heuristic detection can be wrong.");
    makeSlider (naturalnessSlider, 0.0, 100.0, 1.0, Settings().naturalness);
    naturalnessSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    naturalnessSlider.setTooltip (
        "Higher values reduce leveling and compression, limit gain changes and slow transitions.");
    for (auto const& entry : preservations)
        preservationBox.addItem (entry.label, choices::preservationId (entry.preservation));
    preservationBox.setSelectedId (choices::preservationId (Settings{}.preservation),
                                   juce::dontSendNotification);
    for (auto const& format : exportFormats)
        formatBox.addItem (choices::formatText (format), choices::formatId (format));
    formatBox.setSelectedId (choices::formatId (ExportFormat{}), juce::dontSendNotification);
    for (auto const ceiling : ceilingChoices)
        ceilingBox.addItem (choices::ceilingText (ceiling), choices::ceilingId (ceiling));
    ceilingBox.setSelectedId (choices::ceilingId (Settings{}.truePeakCeiling), juce::dontSendNotification);
    ceilingBox.setTooltip ("True-peak ceiling of the delivered file. Platforms ask for -1 dBTP (podcasts) to "
                           "-3 dB (audiobooks); an MP3 is checked against it after decoding.");
    for (auto const& rate : outputSampleRates)
        sampleRateBox.addItem (rate.label, choices::sampleRateId (rate.hz));
    sampleRateBox.setSelectedId (choices::sampleRateId (Settings{}.outputSampleRate),
                                 juce::dontSendNotification);
    sampleRateBox.setTooltip ("Sample rate of the delivered file. The limiter and the verification work at "
                              "this rate, so converting it cannot push the peaks over the ceiling.");
    // The item id is the table position plus 1, since 0 would mean no selection. The default is
    // found by adding 1 to the enum value, so noiseReductions must list its entries in enum order:
    // value 2 selects id 3, the entry at index 2. humBox below follows the same rule.
    for (size_t i = 0; i < std::size (noiseReductions); ++i)
        noiseBox.addItem (noiseReductions[i].label, (int) i + 1);
    noiseBox.setSelectedId ((int) Settings{}.noiseReduction + 1, juce::dontSendNotification);
    noiseBox.setTooltip ("Lowers steady noise (hiss, fans, traffic) learnt from the pauses, before leveling "
                         "raises it: Light, Medium and Strong take about 6, 12 and 18 dB off the room tone.");
    for (size_t i = 0; i < std::size (humRemovals); ++i)
        humBox.addItem (humRemovals[i].label, (int) i + 1);
    humBox.setSelectedId ((int) Settings{}.humRemoval + 1, juce::dontSendNotification);
    humBox.setTooltip ("Removes mains hum and its harmonics with narrow notches that follow its drift. Auto "
                       "finds 50 or 60 Hz in the pauses, or leaves the audio alone when there is none.");
    // A choice of 0 is shown as "Off" and the others are rounded to whole hertz, so 80.0 reads "80
    // Hz". The start selection is id 1, which is highPassChoices[0] by position and not a value
    // from Settings.
    for (size_t i = 0; i < std::size (highPassChoices); ++i)
        highPassBox.addItem (highPassChoices[i] > 0.0
                                 ? juce::String (juce::roundToInt (highPassChoices[i])) + " Hz"
                                 : juce::String ("Off"),
                             (int) i + 1);
    highPassBox.setSelectedId (1, juce::dontSendNotification);
    highPassBox.setTooltip ("Takes rumble and handling noise below this frequency out of the voice; "
                            "80 Hz suits most voices.");
    previewButton.setButtonText ("Analyze & Preview");
    previewButton.setTooltip (
        "Render and verify all current audio settings into a temporary WAV for A/B listening before export.");
    exportButton.setButtonText ("Export WAV");
    exportButton.setComponentID ("primary");
    exportButton.setTooltip (
        "Save the verified preview as WAV or encode it to MP3 using the selected quality.");
    reportButton.setButtonText ("Save report...");
    reportButton.setComponentID ("compact");
    reportButton.setTooltip (
        "Save a PNG of the short-term loudness before and after, the target, the applied gain, the "
        "content regions and any true peaks over the ceiling.");

    shortenPausesToggle.setButtonText ("Shorten pauses");
    shortenPausesToggle.setTooltip (
        "Shorten only long, very quiet interior pauses. Threshold -50 dB RMS / -40 dB peak, with estimated "
        "speech, music, effects excluded. Review before export.");
    trimToggle.setButtonText ("Trim start & end silence");
    trimToggle.setTooltip (
        "Trim very quiet leading/trailing gaps of at least 1 second, leaving 0.3 seconds next "
        "to the content. Independent of interior pause shortening. Entirely silent recordings "
        "are kept.");
    for (auto const& entry : pausePresets)
        pausePresetBox.addItem (entry.label, choices::pauseId (entry.preset));
    pausePresetBox.addItem (customPresetLabel, choices::customPauseId);
    pausePresetBox.setSelectedId (choices::pauseId (PausePreset::Natural), juce::dontSendNotification);
    // The two ranges do not meet: the kept length ends at 0.9 s and the minimum pause begins at
    // 1.0 s. Whatever the user sets, the kept length stays below the minimum pause. A range
    // widened past that gap would break this.
    makeSlider (minimumPauseSlider, 1.0, 8.0, 0.1, 2.0);
    makeSlider (keepPauseSlider, 0.3, 0.9, 0.1, 0.6);
    for (auto* s : { &minimumPauseSlider, &keepPauseSlider })
    {
        s->setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 24);
        s->setTextValueSuffix (" s");
    }
    restorePauseButton.setButtonText ("Restore pause");
    fullPauseButton.setButtonText ("Full pause");
    fullPauseButton.setTooltip ("Play the selected pause as recorded, with 2 seconds around it.");
    shortenedButton.setButtonText ("Shortened");
    shortenedButton.setTooltip ("Play the selected pause as the preview has it, with 2 seconds around it.");
    for (auto* b : { &restorePauseButton, &fullPauseButton, &shortenedButton })
        b->setComponentID ("compact");

    // The list needs its type spelled out because the pointers are of different classes. The order
    // also sets the stacking, later ones on top. A JUCE component has one parent, so adding
    // statusLabel or cancelButton to another component afterwards takes it out of this view.
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &titleLabel,        &taglineLabel,       &helperButton,       &aboutButton,
             &themeBox,          &sessionTypeBox,     &newSessionButton,   &helpButton,
             &audioButton,       &fitButton,          &zoomOutButton,      &zoomInButton,
             &timelineBar,       &originalButton,     &processedButton,    &playButton,
             &backButton,        &forwardButton,      &speedBox,           &seekSlider,
             &timeLabel,         &matchToggle,        &loopToggle,         &targetBox,
             &presetBox,         &savePresetButton,   &manageButton,       &strengthSlider,
             &speechAwareToggle, &protectToggle,      &naturalnessSlider,  &preservationBox,
             &formatBox,         &previewButton,      &exportButton,       &shortenPausesToggle,
             &trimToggle,        &pausePresetBox,     &minimumPauseSlider, &keepPauseSlider,
             &pauseList,         &restorePauseButton, &fullPauseButton,    &shortenedButton,
             &statusLabel,       &cancelButton,       &noiseBox,           &humBox,
             &highPassBox })
        addAndMakeVisible (c);
    for (auto* box : { &ceilingBox, &sampleRateBox })
        addAndMakeVisible (box);
    addAndMakeVisible (reportButton);
    addAndMakeVisible (standardLabel);
    standardLabel.setFont (juce::Font (11.0f));
    addAndMakeVisible (limitingLabel);
    limitingLabel.setFont (juce::Font (11.0f, juce::Font::bold));
    limitingLabel.setTitle ("Limiting");
    // The narrowest window squeezes it rather than cut the hint off.
    limitingLabel.setMinimumHorizontalScale (0.8f);
    deliveryHeading.setText ("Delivery", juce::dontSendNotification);
    deliveryHeading.setFont (juce::Font (14.0f, juce::Font::bold));
    addAndMakeVisible (deliveryHeading);
    cutShareLabel.setFont (juce::Font (11.0f, juce::Font::bold));
    cutShareLabel.setJustificationType (juce::Justification::centredRight);
    cutShareLabel.setTitle ("Time the pause plan removes");
    cutShareLabel.setTooltip ("The planned cuts remove this much of the programme. Listen to a few of them "
                              "before export, or choose a gentler pause preset.");
    addAndMakeVisible (cutShareLabel);
    showInFolderButton.setButtonText ("Show in folder");
    showInFolderButton.setTooltip ("Show the exported file in the file manager.");
    addChildComponent (showInFolderButton);
    for (auto& l : captionLabels)
        addAndMakeVisible (l);
    for (auto& l : valueLabels)
        addAndMakeVisible (l);
    addChildComponent (trackPanel);
    audioButton.toFront (false); // in a multi-track session it sits on the track panel's header
    describeControls();
}

// Sets what a screen reader announces and the order in which Tab moves. The two tables are
// separate: a new control without telling text belongs in the first, and one that Tab should reach
// at a fixed place belongs in the second.
void MainView::describeControls()
{
    // Names for the controls whose text does not say what they are (or that show no text).
    std::pair<juce::Component*, char const*> const names[] = {
        { &themeBox, "Theme" },
        { &sessionTypeBox, "Session type" },
        { &fitButton, "Fit the whole recording" },
        { &zoomOutButton, "Zoom out" },
        { &zoomInButton, "Zoom in" },
        { &playButton, "Play or pause" },
        { &speedBox, "Monitor speed" },
        { &seekSlider, "Playback position" },
        { &originalButton, "Listen to the original" },
        { &processedButton, "Listen to the processed preview" },
        { &targetBox, "Loudness target" },
        { &presetBox, "Processing preset" },
        { &strengthSlider, "Leveling strength" },
        { &naturalnessSlider, "Naturalness" },
        { &preservationBox, "Mix preservation" },
        { &formatBox, "Export format" },
        { &pausePresetBox, "Pause preset" },
        { &noiseBox, "Noise reduction" },
        { &humBox, "Hum removal" },
        { &highPassBox, "High-pass filter" },
        { &minimumPauseSlider, "Minimum pause" },
        { &keepPauseSlider, "Keep pause" },
        { &restorePauseButton, "Restore the selected pause" },
        { &fullPauseButton, "Play the selected pause in full" },
        { &shortenedButton, "Play the selected pause shortened" },
    };
    for (auto const& [component, name] : names)
        component->setTitle (name);
    setTitle ("VANTORELL main view");
    setDescription ("Space plays or pauses; Left and Right jump 10 seconds (30 with Shift).");
    for (auto* slider :
         { &seekSlider, &strengthSlider, &naturalnessSlider, &minimumPauseSlider, &keepPauseSlider })
        slider->setWantsKeyboardFocus (true);

    // Reading order, column by column: the page's top bar, the recording and its listening controls,
    // the read-outs and pauses, then the settings column. Controls not listed follow in position.
    juce::Component* const order[] = {
        &helperButton,
        &aboutButton,
        &themeBox,
        &sessionTypeBox,
        &newSessionButton,
        &helpButton,
        &trackPanel,
        &audioButton,
        &fitButton,
        &zoomOutButton,
        &zoomInButton,
        &timelineBar,
        &matchToggle,
        &loopToggle,
        &originalButton,
        &processedButton,
        &backButton,
        &playButton,
        &forwardButton,
        &speedBox,
        &seekSlider,
        &shortenPausesToggle,
        &trimToggle,
        &pausePresetBox,
        &minimumPauseSlider,
        &keepPauseSlider,
        &pauseList,
        &restorePauseButton,
        &fullPauseButton,
        &shortenedButton,
        &targetBox,
        &presetBox,
        &savePresetButton,
        &manageButton,
        &strengthSlider,
        &speechAwareToggle,
        &protectToggle,
        &naturalnessSlider,
        &preservationBox,
        &formatBox,
        &ceilingBox,
        &sampleRateBox,
        &previewButton,
        &exportButton,
        &showInFolderButton,
        &reportButton,
        &noiseBox,
        &humBox,
        &highPassBox,
    };
    // Counting starts at 1 because JUCE reads 0 as no explicit order. Positions follow the table,
    // so helperButton gets 1, aboutButton 2 and themeBox 3; inserting a row shifts the rest by
    // itself.
    int position = 1;
    for (auto* component : order)
        component->setExplicitFocusOrder (position++);
}

// The handlers capture this, which holds because the controls are members and go with the view.
// They are attached after buildControls(), so they see changes made from then on and not the
// defaults.
void MainView::wireControls()
{
    helpButton.onClick = [this] { showHelp (this); };
    newSessionButton.onClick = [this] { newSession(); };
    aboutButton.onClick = [this] { showAbout(); };
    themeBox.onChange = [this] { themeChosen(); };
    sessionTypeBox.onChange = [this] { requestMode (sessionTypeBox.getSelectedId() == 2, {}); };
    audioButton.onClick = [this] { chooseAudio(); };
    previewButton.onClick = [this] { beginPreview(); };
    exportButton.onClick = [this] { exportPreviewFile(); };
    reportButton.onClick = [this] { saveReportFile(); };
    showInFolderButton.onClick = [this]
    {
        if (lastExport.existsAsFile())
            lastExport.revealToUser();
        else
            statusLabel.setText (lastExport.getFileName() + " is no longer there.",
                                 juce::dontSendNotification);
    };
    // Only raises the flag and returns. The job ends when it next looks at cancel, so the message
    // thread is not held up.
    cancelButton.onClick = [this] { cancel = true; };
    helperButton.onClick = [this] { showHelper(); };
    savePresetButton.onClick = [this] { namePreset (false); };
    manageButton.onClick = [this] { managePresetMenu(); };
    fitButton.onClick = [this] { fitWave(); };
    zoomInButton.onClick = [this] { zoomWave (2.0); };
    zoomOutButton.onClick = [this] { zoomWave (0.5); };

    // Focus goes back to the view so that Space and the arrow keys reach its keyPressed() and not
    // the clicked button. leaveReview() comes before selectProcessed(), because a pause review may
    // have replaced the comparison pair and the choice has to act on the restored one.
    originalButton.onClick = [this]
    {
        grabKeyboardFocus();
        leaveReview();
        player.selectProcessed (false);
        originalButton.setToggleState (true, juce::dontSendNotification);
        processedButton.setToggleState (false, juce::dontSendNotification);
    };
    processedButton.onClick = [this]
    {
        grabKeyboardFocus();
        leaveReview();
        player.selectProcessed (true);
        refreshButtons();
        originalButton.setToggleState (false, juce::dontSendNotification);
        processedButton.setToggleState (true, juce::dontSendNotification);
    };
    // Pausing leaves a pause review as it is; starting ends the review first and passes the Loop
    // toggle on again, so the player starts with what the toggle shows. player.play() is called
    // even without an output device, and the text kept by setUpAudio() then explains the silence.
    playButton.onClick = [this]
    {
        grabKeyboardFocus();
        if (player.isPlaying())
        {
            player.pause();
        }
        else
        {
            leaveReview();
            player.setLooping (loopToggle.getToggleState());
            player.play();
            if (audioError.isNotEmpty())
                statusLabel.setText ("Nothing can be heard: " + audioError +
                                         ". Connect an audio output and restart VANTORELL; previews and "
                                         "exports work without one.",
                                     juce::dontSendNotification);
        }
        refreshButtons();
    };
    backButton.onClick = [this] { jump (-10.0); };
    forwardButton.onClick = [this] { jump (10.0); };
    speedBox.onChange = [this] { beginSpeed (choices::speedOfId (speedBox.getSelectedId())); };
    // A drag pauses playback, so the position does not run on under the pointer, and
    // resumeAfterSeek keeps whether it was playing. The end of the drag resumes only in that case:
    // a paused player stays paused.
    seekSlider.onDragStart = [this]
    {
        seeking = true;
        resumeAfterSeek = player.isPlaying();
        player.pause();
    };
    // Runs for each change of value, so the player follows while the thumb moves. Each seek also
    // resets session.reviewEnd to -1.0, so the end of a pause review no longer applies.
    seekSlider.onValueChange = [this]
    {
        player.seek (seekSlider.getValue());
        session.reviewEnd = -1.0;
    };
    seekSlider.onDragEnd = [this]
    {
        seeking = false;
        grabKeyboardFocus();
        if (resumeAfterSeek)
            player.play();
    };
    matchToggle.onClick = [this] { player.setMatched (matchToggle.getToggleState()); };
    loopToggle.onClick = [this] { player.setLooping (loopToggle.getToggleState()); };

    // Custom only opens the dialog: the early return leaves lastTargetId at the previous choice
    // and skips editsChanged(). For ACX, holdAcxDelivery() sets the format, ceiling and rate
    // before editsChanged(), so target and delivery change as one edit.
    targetBox.onChange = [this]
    {
        if (targetBox.getSelectedId() == choices::customTargetId)
        {
            showCustomTarget();
            return;
        }
        lastTargetId = targetBox.getSelectedId();
        if (deliversAcx())
            holdAcxDelivery();
        editsChanged();
        refreshButtons();
    };
    presetBox.onChange = [this] { presetChosen(); };
    for (auto* s : { &strengthSlider, &naturalnessSlider })
        s->onValueChange = [this] { processingControlChanged(); };
    preservationBox.onChange = [this] { processingControlChanged(); };
    for (auto* t : { &speechAwareToggle, &protectToggle })
        t->onClick = [this] { processingControlChanged(); };
    formatBox.onChange = [this] { formatChosen(); };
    for (auto* box : { &ceilingBox, &sampleRateBox, &noiseBox, &humBox, &highPassBox })
        box->onChange = [this] { editsChanged(); };
    for (auto* t : { &shortenPausesToggle, &trimToggle })
        t->onClick = [this] { editsChanged(); };
    pausePresetBox.onChange = [this] { pausePresetChosen(); };
    for (auto* s : { &minimumPauseSlider, &keepPauseSlider })
        s->onValueChange = [this] { pauseSliderChanged(); };
    pauseList.onSelectionChanged = [this] { updateRestoreButton(); };
    pauseList.onListen = [this] (int index) { listenToPause (index); };
    // restorePause() takes no index and works on the selected pause, so the row has to be selected
    // first.
    pauseList.onToggle = [this] (int index)
    {
        pauseList.selectIndex (index);
        restorePause();
    };
    restorePauseButton.onClick = [this] { restorePause(); };
    fullPauseButton.onClick = [this] { reviewPause (false); };
    shortenedButton.onClick = [this] { reviewPause (true); };

    trackPanel.onAlign = [this] { beginAlignment(); };
    trackPanel.onUndoAlignment = [this] { undoAlignment(); };
    // The restored pauses are dropped before editsChanged() plans again; the other way round, the
    // new plan would still be made with them.
    trackPanel.onBleedChange = [this]
    {
        session.forgetRestoredPauses();
        editsChanged();
    };
    trackPanel.onTrackChange = [this] (int index, double volumeDb, bool muted, double offset)
    { onTrackChange (index, volumeDb, muted, offset); };
    trackPanel.onRemove = [this] (int index) { onRemoveTrack (index); };
}

// Out-of-range theme numbers are clamped: 7 becomes 3, 0 becomes 1, and a missing one is 1,
// "System theme". The box is set without notification, otherwise themeChosen() would write the
// value straight back. presets is filled before refreshPresetMenu() lists it.
void MainView::readStoredSettings()
{
    currentTheme = juce::jlimit (1, 3, settingsFile->getIntValue ("theme", 1));
    themeBox.setSelectedId (currentTheme, juce::dontSendNotification);
    applyTheme();
    presets = parseUserPresets (settingsFile->getValue ("userPresets", {}));
    refreshPresetMenu();
}

// Asks for no inputs and two outputs; JUCE returns an empty string on success. A failure is not
// fatal: the text goes to audioError for the Play handler, and the player is attached all the
// same.
void MainView::setUpAudio()
{
    auto error = deviceManager.initialiseWithDefaultDevices (0, 2);
    // The framework reports no error when the machine simply has no output device.
    if (error.isEmpty() && deviceManager.getCurrentAudioDevice() == nullptr)
        error = "no audio output device was found";
    if (error.isNotEmpty())
    {
        audioError = error;
        statusLabel.setText ("Playback unavailable: " + error, juce::dontSendNotification);
    }
    sourcePlayer.setSource (&player);
    deviceManager.addAudioCallback (&sourcePlayer);
}

void MainView::applyTheme()
{
    JUCE_ASSERT_MESSAGE_THREAD
    setVantorellAppearance (currentTheme);
    auto const p = applyPaletteTo (look);
    // The framework's own file dialog (used where the desktop offers none) draws with the default look.
    if (auto* fallback = dynamic_cast<juce::LookAndFeel_V4*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        fallback->setColourScheme (p.dark ? juce::LookAndFeel_V4::getDarkColourScheme()
                                          : juce::LookAndFeel_V4::getLightColourScheme());
    darkApplied = p.dark;
    sendLookAndFeelChange();
    // The constructor gets here through readStoredSettings() while banner is still null.
    if (banner != nullptr)
        banner->repaint();
    // sendLookAndFeelChange() on the view reaches only its own children, so a Cancel button
    // sitting in the banner has to be told separately.
    cancelButton.sendLookAndFeelChange();
    repaint();
}

// The theme is applied whether or not the save works; a failed save only changes the status text.
// jlimit also turns id 0, nothing selected, into 1.
void MainView::themeChosen()
{
    currentTheme = juce::jlimit (1, 3, themeBox.getSelectedId());
    settingsFile->setValue ("theme", currentTheme);
    if (! settingsFile->saveIfNeeded())
        statusLabel.setText ("Theme applied; preference could not be saved.", juce::dontSendNotification);
    applyTheme();
}

void MainView::showAbout()
{
    // The namespace is needed: inside the class, plain showAbout finds the member without
    // parameters, and the call with this would not compile.
    vantorell::showAbout (this);
}

} // namespace vantorell
