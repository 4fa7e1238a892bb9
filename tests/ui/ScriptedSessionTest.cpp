// One whole working session driven through the window, as a user would run it, checking the
// status line after every step.

#include "Fixtures.h"
#include "TagsDialog.h"
#include "ViewFixture.h"

#include <gtest/gtest.h>

using namespace vantorell;
using namespace vantorell::ui;
using vantorell::test::makeSpeech;
using vantorell::test::readAll;
using vantorell::test::writeWav;

namespace
{
/** The front modal component (file choosers are not dialog windows), or null. */
juce::Component* frontModal()
{
    return juce::ModalComponentManager::getInstance()->getModalComponent (0);
}

/** Presses the chooser's "Save" (or "Open") button once the file chooser is up. */
void acceptFileChooser (juce::String const& verb)
{
    ASSERT_TRUE (
        waitFor ([] { return dynamic_cast<juce::FileChooserDialogBox*> (frontModal()) != nullptr; }));
    auto* box = frontModal();
    auto* button = findButton (*box, verb);
    ASSERT_NE (button, nullptr);
    click (*button);
}

/** Goes on from the export's tag form as it was filled in. */
void acceptTagForm()
{
    ASSERT_TRUE (
        waitFor ([] { return frontDialog() != nullptr && findAll<TagsView> (*frontDialog()).size() == 1; }));
    click (*findButton (*frontDialog(), "Export..."));
}

void dismissFileChooser()
{
    ASSERT_TRUE (
        waitFor ([] { return dynamic_cast<juce::FileChooserDialogBox*> (frontModal()) != nullptr; }));
    click (*findButton (*frontModal(), "Cancel"));
    ASSERT_TRUE (waitFor ([] { return frontModal() == nullptr; }));
}

// Speech, a 4 s silent gap (a pause to shorten) and more speech.
juce::File episode (juce::File const& dir)
{
    auto const a =
        readAll (makeSpeech (dir.getChildFile ("a.wav"), "Welcome to the garden hour. Today, balconies."));
    auto const b = readAll (
        makeSpeech (dir.getChildFile ("b.wav"), "After the break, tomatoes in pots.", 48000, 2, "en+f3"));
    juce::int64 const gap = 48000 * 4, n1 = (juce::int64) a[0].size(), n2 = (juce::int64) b[0].size();
    return writeWav (
        dir.getChildFile ("episode.wav"), 48000.0, 2, n1 + gap + n2,
        [&] (int c, juce::int64 i) -> float
        {
            if (i < n1)
                return a[(size_t) c][(size_t) i];
            if (i < n1 + gap)
                return 0.0f;
            return 0.7f * b[(size_t) c][(size_t) (i - n1 - gap)];
        },
        24);
}

// Two microphones of one conversation: both pick up the shared room sound, each with its own
// noise; the guest's file starts 0.8 s into the session.
std::pair<juce::File, juce::File> conversation (juce::File const& dir)
{
    auto const ownHost = vantorell::test::noise (-34.0, 5), ownGuest = vantorell::test::noise (-34.0, 6);
    auto const host =
        writeWav (dir.getChildFile ("host.wav"), 16000, 1, 20 * 16000,
                  [&] (int c, juce::int64 i)
                  { return 0.5f * vantorell::test::speechLike (11, (double) i / 16000.0) + ownHost (c, i); });
    auto const guest = writeWav (
        dir.getChildFile ("guest.wav"), 16000, 1, 18 * 16000,
        [&] (int c, juce::int64 i)
        { return 0.5f * vantorell::test::speechLike (11, (double) i / 16000.0 + 0.8) + ownGuest (c, i); });
    return { host, guest };
}
} // namespace

TEST (ScriptedSession, SingleFileThenTwoTracksFromLoadToExport)
{
    ViewFixture f;
    auto& v = *f.view;
    auto const dir = f.temporary.folder.dir;
    auto const input = episode (dir);
    ASSERT_TRUE (input.existsAsFile()) << "espeak-ng and sox make the test speech";

    // Load.
    v.filesDropped ({ input.getFullPathName() }, 100, 100);
    EXPECT_EQ (f.status(), "episode.wav  |  Ready to analyze");

    // Preview with shortened pauses.
    click (v.shortenPausesToggle);
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    EXPECT_TRUE (f.status().startsWith ("Preview ready. ")) << f.status();
    EXPECT_TRUE (f.status().contains ("Shortened pauses")) << f.status();
    ASSERT_EQ (v.session.plan.cuts.size(), 1u);
    EXPECT_TRUE (v.pauseList.list.getModel()->getNameForRow (0).endsWith ("s, cut"));

    // Restore the pause, then update the preview.
    click (v.restorePauseButton);
    EXPECT_EQ (f.status(), "Preview out of date. Click Update preview to hear the current settings.");
    EXPECT_TRUE (v.pauseList.list.getModel()->getNameForRow (0).endsWith ("s, kept"));
    EXPECT_EQ (v.previewButton.getButtonText(), "Update preview");
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    EXPECT_TRUE (f.status().startsWith ("Preview ready. ")) << f.status();
    EXPECT_FALSE (v.session.plan.cuts[0].active);

    // Save a preset through its dialog.
    click (v.savePresetButton);
    ASSERT_TRUE (waitFor ([] { return frontDialog() != nullptr; }));
    auto* dialog = frontDialog();
    auto editors = findAll<juce::TextEditor> (*dialog);
    ASSERT_EQ (editors.size(), 1);
    typeText (*editors[0], "Morning show");
    click (*findButton (*dialog, "Save"));
    ASSERT_TRUE (waitFor ([] { return frontDialog() == nullptr; }));
    EXPECT_EQ (f.status(), "Saved preset: Morning show");
    EXPECT_EQ (v.presetBox.getText(), "My preset: Morning show");

    // Change settings, then apply the preset again.
    v.strengthSlider.setValue (0.2, juce::sendNotificationSync);
    v.targetBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (v.presetBox.getSelectedId(), 4);
    EXPECT_EQ (f.status(), "Preview out of date. Click Update preview to hear the current settings.");
    v.presetBox.setSelectedId (100, juce::sendNotificationSync);
    EXPECT_EQ (f.status(), "Applied preset: Morning show. Adjust settings, then prepare your preview.");
    EXPECT_DOUBLE_EQ (v.strengthSlider.getValue(), Settings().strength);
    EXPECT_DOUBLE_EQ (v.settings().targetLUFS, -16.0);
    EXPECT_TRUE (v.shortenPausesToggle.getToggleState());

    // Export WAV through the save dialog (suggested name next to the recording).
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    ASSERT_TRUE (v.session.previewReady);
    click (v.exportButton);
    acceptTagForm();
    acceptFileChooser ("Save");
    ASSERT_TRUE (f.waitForJob());
    EXPECT_TRUE (f.status().startsWith ("Exported WAV: episode_VANTORELL.wav | -1")) << f.status();
    EXPECT_TRUE (dir.getChildFile ("episode_VANTORELL.wav").existsAsFile());

    // Switch to multiple tracks: asks first, then opens the track chooser.
    v.sessionTypeBox.setSelectedId (2, juce::sendNotificationSync);
    ASSERT_TRUE (waitFor ([] { return frontDialog() != nullptr; }));
    dialog = frontDialog();
    EXPECT_NE (findLabel (*dialog, "Change session type?"), nullptr);
    click (*findButton (*dialog, "Change session"));
    ASSERT_TRUE (waitFor ([] { return frontDialog() == nullptr; }));
    EXPECT_TRUE (v.session.multiTrack);
    EXPECT_EQ (f.status(), "Add separate participant recordings. Check their timing before previewing.");
    dismissFileChooser();
    EXPECT_TRUE (v.session.tracks.empty());

    // Add two tracks, align, preview.
    auto const [host, guest] = conversation (dir);
    v.filesDropped ({ host.getFullPathName(), guest.getFullPathName() }, 100, 100);
    ASSERT_TRUE (f.waitForJob());
    EXPECT_EQ (f.status(), "2 tracks added. Check offsets, then Analyze & Preview.");

    click (v.trackPanel.alignButton);
    ASSERT_TRUE (f.waitForJob());
    EXPECT_TRUE (f.status().contains ("aligned")) << f.status();
    EXPECT_NEAR (v.session.tracks[1].offset, 0.8, 0.01) << f.status();
    EXPECT_TRUE (v.trackPanel.undoButton.isEnabled());

    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    EXPECT_TRUE (f.status().startsWith ("Preview ready. ")) << f.status();

    // Export MP3 through the save dialog.
    v.formatBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_TRUE (v.session.previewReady);
    click (v.exportButton);
    acceptTagForm();
    acceptFileChooser ("Save");
    ASSERT_TRUE (f.waitForJob());
    EXPECT_TRUE (f.status().startsWith ("Exported MP3: Combined_VANTORELL.mp3 | ")) << f.status();
    EXPECT_TRUE (f.status().endsWith (" dBTP"));
    EXPECT_TRUE (dir.getChildFile ("Combined_VANTORELL.mp3").existsAsFile());
}
