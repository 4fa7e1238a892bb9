/*
 * Drives a MainView, made by ViewFixture, through its own controls and compares the outcome with
 * settings(), the session and the enabled states. Settings enter through applySettings or a
 * changed control and are read back from the controls or from session.settings, which have to
 * agree. Control changes use synchronous notifications, so their handlers have run before the next
 * line reads a result. Previews run as a job: audio is loaded and shortening switched on first,
 * then the preview is clicked, and waitForJob must succeed before the planned cuts are examined.
 * Dialogs and keyboard focus also need the message loop to run, through waitFor or pump.
 */
#include "deliver/Exports.h"
#include "Choices.h"
#include "ViewFixture.h"

#include <gtest/gtest.h>

using namespace vantorell;
using namespace vantorell::ui;
using vantorell::test::writeWav;

namespace
{
// Tone, a 3.5 s silent gap from 5 s (a pause to shorten), noise.
juce::File writeEpisode (juce::File const& f, double seconds = 14.0)
{
    // At the default length the noise runs from 8.5 s to 14 s, which leaves one long pause in the
    // file; a longer file stretches the noise and keeps the pause where it is.
    return writeToneGapNoise (f, seconds, 5.0, 3.5);
}

// One row of a state table: a key of the map in expectStates and whether that control should be
// enabled.
struct Expected
{
    char const* control;
    bool enabled;
};

// Checks just the controls named in the table, so a table may leave out those that do not matter
// in its state. The state text serves to label a failure.
void expectStates (MainView& v, char const* state, std::vector<Expected> const& table)
{
    // The map is const and read with at(), so a misspelt key throws and fails the test instead of
    // adding a null pointer that would then be dereferenced.
    std::map<juce::String, juce::Component*> const controls{ { "preview", &v.previewButton },
                                                             { "export", &v.exportButton },
                                                             { "cancel", &v.cancelButton },
                                                             { "audio", &v.audioButton },
                                                             { "play", &v.playButton },
                                                             { "original", &v.originalButton },
                                                             { "processed", &v.processedButton },
                                                             { "match", &v.matchToggle },
                                                             { "speed", &v.speedBox },
                                                             { "restore", &v.restorePauseButton },
                                                             { "fullPause", &v.fullPauseButton },
                                                             { "shortened", &v.shortenedButton },
                                                             { "pausePreset", &v.pausePresetBox },
                                                             { "minimumPause", &v.minimumPauseSlider },
                                                             { "manage", &v.manageButton },
                                                             { "target", &v.targetBox },
                                                             { "sessionType", &v.sessionTypeBox },
                                                             { "preservation", &v.preservationBox } };
    // isEnabled() also takes the parents into account, so a control inside a disabled parent
    // counts as disabled here.
    for (auto const& e : table)
        EXPECT_EQ (controls.at (e.control)->isEnabled(), e.enabled) << state << ": " << e.control;
}
} // namespace

TEST (MainViewControls, SettingsMappingRoundTrip)
{
    ViewFixture f;
    auto& v = *f.view;
    // target and bits are the values settings() should report for the two ids, not values that are
    // fed in, except that id 8 takes target as its input too.
    struct Case
    {
        int targetId;
        double target;
        int formatId;
        int bits;
        Settings s;
    };
    Settings a;
    a.strength = 0.37;
    a.naturalness = 12;
    a.speechAware = false;
    a.protectMusic = false;
    a.preservation = Preservation::MaximumConsistency;
    a.bleedReduction = 3;
    a.shortenPauses = true;
    a.trimEdges = true;
    a.minimumPause = 5.5;
    a.retainedPause = 0.8;
    a.noiseReduction = NoiseReduction::Strong;
    a.humRemoval = HumRemoval::Mains60;
    a.highPassHz = 100.0;
    Settings b;
    b.preservation = Preservation::High;
    b.minimumPause = 1.0;
    b.retainedPause = 0.3;
    // The cases alternate between a and b, so a control that applySettings failed to update would
    // still hold the previous case's value and be caught wherever the two differ.
    for (auto const& c : std::vector<Case>{ { 7, -14.0, 2, 16, a },
                                            { 3, -18.0, 1, 24, b },
                                            { 4, -23.0, 6, 24, a },
                                            { 8, -31.5, 3, 24, b },
                                            { 1, -16.0, 5, 24, a } })
    {
        auto s = c.s;
        // With id 7, for example, -40 goes in and -14 must come back, while id 8 has to return the
        // -31.5 it was given.
        s.targetLUFS = c.targetId == 8 ? c.target : -40.0; // a fixed target ignores the stored value
        v.applySettings (s, c.targetId, c.formatId, 4, 4);
        auto const back = v.settings();
        EXPECT_DOUBLE_EQ (back.targetLUFS, c.target) << c.targetId;
        EXPECT_EQ (back.bitDepth, c.bits) << c.formatId;
        // Strength and the pause lengths are held by sliders, whose stepping can leave a tiny
        // rounding error, so these are compared with a tolerance and not for equality.
        EXPECT_NEAR (back.strength, s.strength, 1e-9);
        EXPECT_NEAR (back.naturalness, s.naturalness, 1e-9);
        EXPECT_EQ (back.speechAware, s.speechAware);
        EXPECT_EQ (back.protectMusic, s.protectMusic);
        EXPECT_EQ (back.preservation, s.preservation);
        EXPECT_EQ (back.bleedReduction, s.bleedReduction);
        EXPECT_EQ (back.shortenPauses, s.shortenPauses);
        EXPECT_EQ (back.trimEdges, s.trimEdges);
        EXPECT_NEAR (back.minimumPause, s.minimumPause, 1e-9);
        EXPECT_NEAR (back.retainedPause, s.retainedPause, 1e-9);
        EXPECT_EQ (back.noiseReduction, s.noiseReduction);
        EXPECT_EQ (back.humRemoval, s.humRemoval);
        EXPECT_EQ (back.highPassHz, s.highPassHz);
        EXPECT_EQ (v.presetBox.getSelectedId(), 4)
            << "applying settings never switches the preset box itself";
    }
    // getItemText takes a zero-based index, so item id 8 sits at index 4. The last case chose id 1
    // but carried -40 in its settings, which shows that the custom entry follows the stored value
    // even when it is not selected.
    EXPECT_EQ (v.targetBox.getItemText (4), "Custom  |  -40.0 LUFS")
        << "item 8 shows the last applied target";

    // Out-of-range bleed strengths are clamped into the four choices.
    Settings loud;
    loud.bleedReduction = 9;
    v.applySettings (loud, 1, 1, 1, 1);
    EXPECT_EQ (v.settings().bleedReduction, 3);

    // A high-pass corner the list does not offer shows as the nearest one it does.
    Settings corner;
    // The list offers 80 and 100: 85 is 5 away from the first and 15 from the second, so 80 is
    // expected.
    corner.highPassHz = 85.0;
    v.applySettings (corner, 1, 1, 1, 1);
    EXPECT_EQ (v.settings().highPassHz, 80.0);
    // The last case of the loop had set Strong, so this also shows that applying default settings
    // resets the noise box.
    EXPECT_EQ (v.noiseBox.getText(), "Off");

    // The session follows the user's own changes too, including a change of export format alone.
    v.strengthSlider.setValue (0.25, juce::sendNotificationSync);
    EXPECT_NEAR (v.session.settings.strength, 0.25, 1e-9);
    v.formatBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (v.session.settings.bitDepth, 16);
    v.formatBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (v.session.settings.bitDepth, 24);
    // Going to format 2 and back to 1 must leave the ceiling at its default.
    EXPECT_DOUBLE_EQ (v.session.settings.truePeakCeiling, Settings{}.truePeakCeiling);
    // An MP3 delivery is previewed under the encoder's lower ceiling, so its first encoding fits.
    for (auto const& format : exportFormats)
    {
        v.formatBox.setSelectedId (choices::formatId (format), juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ (v.session.settings.truePeakCeiling,
                          previewSettings (Settings{}, format).truePeakCeiling)
            << format.kbps;
        // settings() and the session must agree on the ceiling for each format, or the preview and
        // the settings read from the controls would work to different limits.
        EXPECT_DOUBLE_EQ (v.settings().truePeakCeiling, v.session.settings.truePeakCeiling);
    }
}

TEST (MainViewControls, CeilingSampleRateAndTheAcxDelivery)
{
    ViewFixture f;
    auto& v = *f.view;

    // The delivered ceiling: the preview's for a WAV, lowered by the encoder's overshoot for an MP3.
    struct Row
    {
        double ceiling;
        ExportFormat format;
    };
    for (auto const& row : { Row{ -3.0, exportFormats[0] }, Row{ -0.1, exportFormats[1] },
                             Row{ -6.0, exportFormats[3] }, Row{ -1.0, exportFormats[5] } })
    {
        // Both handlers run at once, so settings() below sees this row's format and ceiling
        // together and nothing of the previous row.
        v.formatBox.setSelectedId (choices::formatId (row.format), juce::sendNotificationSync);
        v.ceilingBox.setSelectedId (choices::ceilingId (row.ceiling), juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ (v.settings().truePeakCeiling, choices::previewCeiling (row.format, row.ceiling));
        // The same number worked out without previewCeiling, so the helper is checked along with
        // the view. An MP3 row depends on its bit rate as well as the ceiling; other encodings
        // keep the row's ceiling unchanged.
        EXPECT_DOUBLE_EQ (v.settings().truePeakCeiling,
                          row.format.encoding == Encoding::mp3 ? detail::mp3PreviewCeiling (row.format.kbps, row.ceiling) : row.ceiling);
    }
    for (auto const& rate : outputSampleRates)
    {
        v.sampleRateBox.setSelectedId (choices::sampleRateId (rate.hz), juce::sendNotificationSync);
        EXPECT_EQ (v.settings().outputSampleRate, rate.hz) << rate.label;
    }
    // No step so far has chosen the ACX target, so the optional RMS target must still be empty.
    EXPECT_FALSE (v.settings().targetRmsDb.has_value());

    // The ACX delivery sets and holds what it needs; another target lets go of them.
    v.targetBox.setSelectedId (choices::acxTargetId, juce::sendNotificationSync);
    auto const acx = v.settings();
    EXPECT_EQ (acx.targetRmsDb, acxDelivery.rmsTargetDb);
    EXPECT_EQ (acx.outputSampleRate, acxDelivery.sampleRate);
    EXPECT_DOUBLE_EQ (acx.truePeakCeiling, detail::mp3PreviewCeiling (acxDelivery.kbps, acxDelivery.peakCeilingDb));
    EXPECT_EQ (choices::formatOfId (v.formatBox.getSelectedId()),
               (ExportFormat{ Encoding::mp3, 24, acxDelivery.kbps }));
    for (auto* box : { &v.formatBox, &v.ceilingBox, &v.sampleRateBox })
        EXPECT_FALSE (box->isEnabled());
    EXPECT_EQ (v.targetBox.getText(), "Audiobook (ACX)  |  -20 dBFS RMS");

    // Leaving ACX has to do two things: clear the RMS target and unlock the three boxes. Checking
    // the boxes alone would miss an RMS target left behind.
    v.targetBox.setSelectedId (choices::targetId (LoudnessTarget::Podcast), juce::sendNotificationSync);
    EXPECT_FALSE (v.settings().targetRmsDb.has_value());
    for (auto* box : { &v.formatBox, &v.ceilingBox, &v.sampleRateBox })
        EXPECT_TRUE (box->isEnabled());
}

TEST (MainViewControls, CustomTargetValidator)
{
    ViewFixture f;
    auto& v = *f.view;
    // Both limits, -60 and -6, are themselves accepted, and -60.1 and -5.9 lie just outside them.
    // "nan" needs its own row because each ordered comparison with it is false, so a test for
    // being below -60 or above -6 would let it through.
    for (auto const& [text, accepted] : std::vector<std::pair<char const*, bool>>{ { "-6", true },
                                                                                   { "-60", true },
                                                                                   { "-23.25", true },
                                                                                   { "-5.9", false },
                                                                                   { "-60.1", false },
                                                                                   { "-16 LUFS", false },
                                                                                   { "", false },
                                                                                   { "LUFS", false },
                                                                                   { "nan", false },
                                                                                   { "-inf", false } })
    {
        // Rows share one view, so the refused ones start from the last accepted target: all of
        // them must leave -23.25 in place.
        auto const before = v.settings().targetLUFS;
        auto const answer = v.acceptCustomTarget (text);
        if (accepted)
        {
            // An empty answer means the text was accepted; otherwise the answer is the message to
            // show.
            EXPECT_EQ (answer, "") << text;
            EXPECT_DOUBLE_EQ (v.settings().targetLUFS, juce::String (text).getDoubleValue()) << text;
            EXPECT_EQ (v.targetBox.getSelectedId(), 8);
            // The box shows one decimal while the setting keeps the typed value, as the row with
            // -23.25 checks.
            EXPECT_EQ (v.targetBox.getText(),
                       "Custom  |  " + juce::String (juce::String (text).getDoubleValue(), 1) + " LUFS");
        }
        else
        {
            EXPECT_EQ (answer, "Enter a number between -60 and -6 LUFS.") << text;
            EXPECT_DOUBLE_EQ (v.settings().targetLUFS, before) << text;
        }
    }
}

TEST (MainViewControls, CustomTargetDialogAppliesOrLeavesTheTargetAlone)
{
    ViewFixture f;
    auto& v = *f.view;
    v.targetBox.setSelectedId (3, juce::sendNotificationSync);

    // Choosing "Custom..." and closing without applying keeps -18.
    v.targetBox.setSelectedId (8, juce::sendNotificationSync);
    // The box is back on item 3 before the dialog has been answered, so an unconfirmed choice is
    // never shown as the target in force.
    EXPECT_EQ (v.targetBox.getSelectedId(), 3);
    // The dialog may not be up when the box handler returns, so the test polls for it, and polls
    // again for its closing.
    ASSERT_TRUE (waitFor ([] { return frontDialog() != nullptr; }));
    auto* dialog = frontDialog();
    EXPECT_EQ (dialog->getName(), "Custom loudness target");
    pressKey (*dialog, juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (waitFor ([] { return frontDialog() == nullptr; }));
    EXPECT_EQ (v.targetBox.getSelectedId(), 3);
    EXPECT_DOUBLE_EQ (v.settings().targetLUFS, -18.0);

    // A refused value keeps the dialog open with the reason; an accepted one closes it.
    v.targetBox.setSelectedId (8, juce::sendNotificationSync);
    ASSERT_TRUE (waitFor ([] { return frontDialog() != nullptr; }));
    // The first dialog has closed, so its pointer must be replaced and not used again.
    dialog = frontDialog();
    auto editors = findAll<juce::TextEditor> (*dialog);
    ASSERT_EQ (editors.size(), 1);
    // The prefilled text is -16.0 although the target in force is -18.
    EXPECT_EQ (editors[0]->getText(), "-16.0");
    // Clears the prefilled number first, since typed keys are added to the text already there.
    editors[0]->setText ({});
    typeText (*editors[0], "-70");
    click (*findButton (*dialog, "Apply"));
    ASSERT_NE (frontDialog(), nullptr);
    EXPECT_NE (findLabel (*dialog, "Enter a number between -60 and -6 LUFS."), nullptr);
    editors[0]->setText ({});
    // Spaces around the number are tolerated: this must be applied as -20.5.
    typeText (*editors[0], " -20.5 ");
    click (*findButton (*dialog, "Apply"));
    ASSERT_TRUE (waitFor ([] { return frontDialog() == nullptr; }));
    EXPECT_EQ (v.targetBox.getSelectedId(), 8);
    EXPECT_DOUBLE_EQ (v.settings().targetLUFS, -20.5);
}

TEST (MainViewControls, EnabledStatesFollowTheSessionState)
{
    ViewFixture f;
    auto& v = *f.view;
    expectStates (v, "Empty",
                  { { "preview", false },
                    { "export", false },
                    { "cancel", false },
                    { "audio", true },
                    { "play", false },
                    { "original", false },
                    { "processed", false },
                    { "match", false },
                    { "speed", false },
                    { "restore", false },
                    { "fullPause", false },
                    { "shortened", false },
                    { "pausePreset", true },
                    { "minimumPause", false },
                    { "manage", true }, // its menu imports presets
                    { "target", true },
                    { "sessionType", true },
                    { "preservation", true } });
    EXPECT_EQ (v.audioButton.getButtonText(), "Choose audio");

    // The file counts as loaded as soon as load returns, so the states below are checked without
    // waiting.
    v.load (writeEpisode (f.temporary.folder.file ("episode.wav")));
    // Without shortening there would be no cut for the review steps further down. It also goes
    // with the minimum-pause slider, disabled in the table above and enabled in the next.
    v.shortenPausesToggle.setToggleState (true, juce::sendNotificationSync);
    expectStates (v, "Loaded",
                  { { "preview", true },
                    { "export", false },
                    { "cancel", false },
                    { "audio", true },
                    { "play", true },
                    { "original", true },
                    { "processed", false },
                    { "match", false },
                    { "speed", true },
                    { "restore", false },
                    { "fullPause", false },
                    { "minimumPause", true } });
    EXPECT_EQ (v.audioButton.getButtonText(), "Change audio");

    click (v.previewButton);
    // Checked straight after the click and before waitForJob, because the end of the job brings
    // back most of these controls.
    expectStates (v, "Busy",
                  { { "preview", false },
                    { "export", false },
                    { "cancel", true },
                    { "audio", false },
                    { "play", false },
                    { "original", false },
                    { "processed", false },
                    { "speed", false },
                    { "pausePreset", false },
                    { "minimumPause", false },
                    { "target", false },
                    { "sessionType", false },
                    { "preservation", false } });
    ASSERT_TRUE (f.waitForJob());
    ASSERT_TRUE (v.session.previewReady);
    // Restoring and reviewing both act on a cut, and row 0 is selected below, so the test stops
    // here if the plan has none.
    ASSERT_FALSE (v.session.plan.cuts.empty());
    expectStates (v, "Preview ready",
                  { { "preview", true },
                    { "export", true },
                    { "cancel", false },
                    { "play", true },
                    { "original", true },
                    { "processed", true },
                    { "match", true },
                    { "restore", true },
                    { "fullPause", true },
                    { "shortened", true } });

    v.pauseList.selectIndex (0);
    v.reviewPause (false);
    EXPECT_TRUE (v.session.reviewing);
    // reviewEnd is zero or more during a review and negative once it has ended, which the checks
    // after the click rely on.
    EXPECT_GE (v.session.reviewEnd, 0.0);
    EXPECT_EQ (f.status(), "Reviewing full original pause with context");
    expectStates (v, "Reviewing", { { "processed", true }, { "export", true }, { "play", true } });
    // "Processed" ends the review and brings the comparison pair back.
    click (v.processedButton);
    EXPECT_FALSE (v.session.reviewing);
    EXPECT_LT (v.session.reviewEnd, 0.0);
    EXPECT_TRUE (v.player.hasProcessedSide());

    // Changing a processing setting makes the finished preview stale, so whatever needs processed
    // audio is disabled. The full pause stays available because it plays from the original. The
    // preservation box, enabled earlier even with no preview, is now disabled along with the
    // speech-aware setting.
    click (v.speechAwareToggle);
    expectStates (v, "Out of date",
                  { { "preview", true },
                    { "export", false },
                    { "processed", false },
                    { "match", false },
                    { "fullPause", true },
                    { "shortened", false },
                    { "preservation", false } });
    // A direct call gets past the disabled button, so reviewPause must itself refuse and explain
    // through the status text.
    v.reviewPause (true);
    EXPECT_EQ (f.status(), "Click Update preview to prepare the current audio first.");
}

TEST (MainViewControls, KeyboardRules)
{
    ViewFixture f;
    auto& v = *f.view;
    auto const space = juce::KeyPress (juce::KeyPress::spaceKey);
    auto const right = juce::KeyPress (juce::KeyPress::rightKey);
    auto const shiftLeft = juce::KeyPress (juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, 0);
    EXPECT_FALSE (v.keyPressed (space)) << "nothing loaded";

    // The two presses of Right reach 20 s, which the default 14 s episode could not hold.
    v.load (writeEpisode (f.temporary.folder.file ("keys.wav"), 60.0));
    EXPECT_TRUE (v.keyPressed (right));
    EXPECT_NEAR (v.player.getPosition(), 10.0, 0.05);
    EXPECT_TRUE (v.keyPressed (right));
    EXPECT_TRUE (v.keyPressed (shiftLeft));
    EXPECT_NEAR (v.player.getPosition(), 0.0, 0.05) << "-30 s from 20 s clamps at the start";
    EXPECT_FALSE (v.keyPressed (juce::KeyPress ('x')));

    // With a combo box focused, Space belongs to it.
    v.addToDesktop (0);
    v.setVisible (true);
    v.speedBox.grabKeyboardFocus();
    pump (50);
    // The system may decline to give focus, for instance without a display, so the check runs only
    // if the box really has it.
    if (v.speedBox.hasKeyboardFocus (true))
    {
        EXPECT_FALSE (v.keyPressed (space));
    }
    v.grabKeyboardFocus();
    pump (50);
    EXPECT_TRUE (v.keyPressed (space));
    pump (50);
    // Without an output device the player cannot start; the press still reached the play button.
    EXPECT_TRUE (v.player.isPlaying() || v.audioError.isNotEmpty());
    v.player.pause();
    v.removeFromDesktop();
}

TEST (MainViewControls, PausePresetsSetTheSlidersAndRestoringTogglesACut)
{
    ViewFixture f;
    auto& v = *f.view;
    v.pausePresetBox.setSelectedId (3, juce::sendNotificationSync);
    auto const compact = pausePreset (PausePreset::Compact, Settings());
    EXPECT_DOUBLE_EQ (v.minimumPauseSlider.getValue(), compact.minimumPause);
    EXPECT_DOUBLE_EQ (v.keepPauseSlider.getValue(), compact.retainedPause);
    // The preset moves the sliders, and a slider moved by hand sends the box to item 4, as the
    // next step shows; the preset's own changes must not do so.
    EXPECT_EQ (v.pausePresetBox.getSelectedId(), 3);
    EXPECT_FALSE (v.shortenPausesToggle.getToggleState()) << "a pause preset never switches shortening on";
    v.minimumPauseSlider.setValue (4.0, juce::sendNotificationSync);
    EXPECT_EQ (v.pausePresetBox.getSelectedId(), 4);

    v.load (writeEpisode (f.temporary.folder.file ("pauses.wav")));
    v.shortenPausesToggle.setToggleState (true, juce::sendNotificationSync);
    // The pause lasts 3.5 s, so the 4.0 set above would leave it uncut, while 2.0 gives exactly
    // one cut.
    v.minimumPauseSlider.setValue (2.0, juce::sendNotificationSync);
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    ASSERT_EQ (v.session.plan.cuts.size(), 1u);
    EXPECT_TRUE (v.pauseList.list.getModel()->getNameForRow (0).endsWith (" s, cut"));
    EXPECT_EQ (v.restorePauseButton.getButtonText(), "Restore pause");

    click (v.restorePauseButton);
    ASSERT_EQ (v.session.restoredPauses.size(), 1u);
    // A restored pause keeps its entry in the plan and is merely marked inactive, so its row stays
    // in the list and the same button can bring the cut back.
    ASSERT_EQ (v.session.plan.cuts.size(), 1u);
    EXPECT_FALSE (v.session.plan.cuts[0].active);
    EXPECT_TRUE (v.pauseList.list.getModel()->getNameForRow (0).endsWith (" s, kept"));
    EXPECT_EQ (v.restorePauseButton.getButtonText(), "Use cut");
    // The rendered audio still contains the cut, so it no longer matches the plan and the preview
    // has to be made again.
    EXPECT_FALSE (v.session.previewReady);

    // The second click undoes the first straight away, with no new preview job in between.
    click (v.restorePauseButton);
    EXPECT_TRUE (v.session.restoredPauses.empty());
    EXPECT_TRUE (v.session.plan.cuts[0].active);
}
