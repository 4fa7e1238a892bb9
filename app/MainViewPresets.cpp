// Named presets: the processing preset box, capturing and applying presets, the name dialog's
// check, the "Manage" menu (with export to and import from a JSON file), saving the list into the
// settings file, and the preset helper.
// Message thread only.

#include "Choices.h"
#include "Dialogs.h"
#include "MainView.h"
#include "vantorell/UserPresetStore.h"

#include <algorithm>
#include <cmath>

namespace vantorell
{

namespace
{
using choices::customPresetId;
using choices::firstUserPresetId;

constexpr int maximumPresets = maximumUserPresets;
constexpr int maximumNameLength = maximumPresetNameLength;

/** Index of the last preset with this id, or -1. */
int indexOfPreset (std::vector<UserPreset> const& list, juce::String const& id)
{
    // The size is cast to int before the decrement, so an empty list gives -1 and ends the loop at
    // once. With three presets the loop tests 2, 1 and 0.
    for (int i = (int) list.size(); --i >= 0;)
        if (list[(size_t) i].id == id)
            return i;
    return -1;
}

/** Brings a just-launched dialog to the front with the keyboard focus. */
void showInFront (juce::DialogWindow* window)
{
    if (window != nullptr)
        window->toFront (true);
}
} // namespace

// Rebuilds the box from the built-in styles, the custom entry and the saved presets, then restores
// the selection. A saved preset's item id is firstUserPresetId plus its index in presets, so ids
// shift when the list changes; savePresetList therefore calls this after a successful save.
void MainView::refreshPresetMenu()
{
    JUCE_ASSERT_MESSAGE_THREAD
    int const remembered = presetBox.getSelectedId();
    // The selected id was read first because clearing the box drops it.
    presetBox.clear (juce::dontSendNotification);
    for (auto const& style : levelingStyles)
        presetBox.addItem (style.label, choices::processingId (style.preset));
    presetBox.addItem (customPresetLabel, customPresetId);
    if (! presets.empty())
    {
        presetBox.addSeparator();
        for (size_t i = 0; i < presets.size(); ++i)
            presetBox.addItem ("My preset: " + presets[i].name, firstUserPresetId + (int) i);
    }

    int selected = remembered;
    if (remembered >= firstUserPresetId)
    {
        // The remembered id may now stand for a different preset, so the position is looked up
        // again by appliedPresetId. If the applied preset was at index 2 and the one at index 0
        // was deleted, it is now at index 1 and its item id is firstUserPresetId + 1. If it is
        // gone, the custom entry is selected.
        auto const index = indexOfPreset (presets, appliedPresetId);
        selected = index >= 0 ? firstUserPresetId + index : customPresetId;
    }
    else if (remembered <= 1)
    {
        // An id of 0 means that nothing was selected; the box then shows item 1.
        selected = 1;
    }
    presetBox.setSelectedId (selected, juce::dontSendNotification);
}

// Collects the session's settings and the choices in the boxes into a preset. Its id and name stay
// unset for the caller: acceptPresetName gives a new preset both, and manageChoice copies them
// from the preset being updated.
UserPreset MainView::snapshotPreset() const
{
    JUCE_ASSERT_MESSAGE_THREAD
    UserPreset p;
    p.settings = session.settings;
    // Pause restorations and protected spans belong to one recording, not to a preset.
    p.settings.restoredPauses.clear();
    p.settings.protectedRanges.clear();
    p.target = choices::targetOfId (targetBox.getSelectedId());
    p.format = choices::formatOfId (formatBox.getSelectedId());
    p.ceiling = choices::ceilingOfId (ceilingBox.getSelectedId());
    // A saved preset's item id lies above customPresetId, so the limit turns it into the custom
    // entry and the stored choice does not depend on a position in the list. An empty selection,
    // 0, becomes 1.
    p.processing = choices::processingOfId (juce::jlimit (1, customPresetId, presetBox.getSelectedId()));
    p.pauses = choices::pauseOfId (pausePresetBox.getSelectedId());
    return p;
}

// Loads a preset into the controls. appliedPresetId remembers it by id, so the Manage menu and
// later rebuilds of the box still find it after its position in the list has changed.
void MainView::applyUserPreset (UserPreset const& p)
{
    JUCE_ASSERT_MESSAGE_THREAD
    appliedPresetId = p.id;
    auto const index = indexOfPreset (presets, p.id);
    // A stored ceiling the box does not list (stored by hand) is shown as the nearest listed one.
    auto const nearest = std::min_element (std::begin (ceilingChoices), std::end (ceilingChoices),
                                           [&p] (double a, double b)
                                           { return std::abs (a - p.ceiling) < std::abs (b - p.ceiling); });
    // The distances are compared: if -1.0 and -1.5 were listed, a stored -1.3 would be 0.3 from
    // the first and 0.2 from the second, so -1.5 would be shown. On a tie the earlier entry wins.
    // The list of choices must not be empty, since the result is dereferenced.
    ceilingBox.setSelectedId (choices::ceilingId (*nearest), juce::dontSendNotification);
    sampleRateBox.setSelectedId (choices::sampleRateId (p.settings.outputSampleRate),
                                 juce::dontSendNotification);
    // No ceiling id is passed here, which is why that box is set beforehand. A preset that is not
    // in the list is shown as the custom entry.
    applySettings (p.settings, choices::targetId (p.target), choices::formatId (p.format),
                   index >= 0 ? firstUserPresetId + index : customPresetId, choices::pauseId (p.pauses));
    statusLabel.setText ("Applied preset: " + p.name + ". Adjust settings, then prepare your preview.",
                         juce::dontSendNotification);
}

// Writes a new list to the settings file and adopts it as presets once the write has succeeded.
// Callers edit a copy and pass it in, so after false the presets in memory, the box and the
// buttons are as before and the caller has just the failure to report.
bool MainView::savePresetList (std::vector<UserPreset> list)
{
    JUCE_ASSERT_MESSAGE_THREAD
    bool const hadText = settingsFile->containsKey ("userPresets");
    // An absent key and an empty text both read back as an empty string, so hadText is needed to
    // tell them apart when the value is put back.
    auto const kept = settingsFile->getValue ("userPresets", {});
    settingsFile->setValue ("userPresets", serializeUserPresets (list));
    if (! settingsFile->saveIfNeeded())
    {
        // Only the in-memory value goes back; the file on disk was never replaced.
        if (hadText)
            settingsFile->setValue ("userPresets", kept);
        else
            settingsFile->removeValue ("userPresets");
        return false;
    }
    // The list has to be in place before the refresh, because refreshPresetMenu numbers its items
    // from presets.
    presets = std::move (list);
    refreshPresetMenu();
    refreshButtons();
    return true;
}

// Opens the name dialog for a new preset or, with rename, for the applied one. The submit callback
// hands the typed name to acceptPresetName and returns its text: an error message, or an empty
// string once the name is accepted.
void MainView::namePreset (bool rename)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy)
        return;
    // For a new preset changedId stays empty. For a rename it fixes the preset now, whatever is
    // applied by the time the name is submitted.
    juce::String changedId, initialText;
    if (rename)
    {
        auto const index = indexOfPreset (presets, appliedPresetId);
        if (appliedPresetId.isEmpty() || index < 0)
            return;
        changedId = appliedPresetId;
        initialText = presets[(size_t) index].name;
    }

    // The snapshot is taken while the callback is built, so a new preset holds the settings from
    // when the dialog opened. The view may be gone or busy by the time a name is submitted, hence
    // the safe pointer and the second test of busy.
    juce::Component::SafePointer<MainView> safe (this);
    auto submit = [safe, changedId, snapshot = snapshotPreset(),
                   rename] (juce::String const& text) -> juce::String
    {
        if (safe == nullptr || safe->busy)
            return "Please wait for the current operation.";
        return safe->acceptPresetName (text, changedId, snapshot, rename);
    };

    juce::String const title = rename ? "Rename preset" : "Save your preset";
    showInFront (showPresetName (this, title, initialText,
                                 "Keep processing, pause, loudness-target and export settings.\n"
                                 "File-specific pause restorations are excluded.",
                                 "Preset name", "Save", std::move (submit)));
}

// Checks the name, then renames the preset changedId or adds the snapshot as a new one, and saves.
// The edits are made to a copy, so a returned error leaves presets and appliedPresetId unchanged.
juce::String MainView::acceptPresetName (juce::String const& name, juce::String const& changedId,
                                         UserPreset const& snapshot, bool rename)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy)
        return "Please wait for the current operation.";
    if (name.isEmpty())
        return "Enter a name for your preset.";
    if (name.length() > maximumNameLength)
        return "Use up to " + juce::String (maximumNameLength) + " characters.";

    // Names are compared without regard to case, so "Studio" and "studio" clash. The preset being
    // renamed is passed over, which lets the user change just the case of its name.
    auto list = presets;
    for (auto const& p : list)
        if (p.id != changedId && p.name.equalsIgnoreCase (name))
            return "That name already exists. Choose another name.";

    juce::String id;
    if (rename)
    {
        // Looked up again because the list may have changed while the dialog was open.
        auto const index = indexOfPreset (list, changedId);
        if (index < 0)
            return "Preset is no longer available.";
        list[(size_t) index].name = name;
        id = changedId;
    }
    else
    {
        // The limit concerns new presets; a rename does not change the count.
        if ((int) list.size() >= maximumPresets)
            return "You can save up to " + juce::String (maximumPresets) + " presets. Remove one first.";
        auto added = snapshot;
        added.id = juce::Uuid().toString();
        added.name = name;
        id = added.id;
        list.push_back (std::move (added));
    }

    if (! savePresetList (std::move (list)))
        return "Could not save presets. Please try again.";
    // The save has already rebuilt the box, but with the previous applied id, so the entry is
    // selected here. The index comes from presets because list has been moved from.
    appliedPresetId = id;
    presetBox.setSelectedId (firstUserPresetId + indexOfPreset (presets, id), juce::dontSendNotification);
    statusLabel.setText ("Saved preset: " + name, juce::dontSendNotification);
    return {};
}

// Shows the Manage menu for the applied preset. The item ids 1 to 6 are the values manageChoice
// tests, so both places must change together.
void MainView::managePresetMenu()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy)
        return;
    auto const index = indexOfPreset (presets, appliedPresetId);
    bool const found = appliedPresetId.isNotEmpty() && index >= 0;

    juce::PopupMenu menu;
    menu.addSectionHeader (found ? presets[(size_t) index].name
                                 : "Choose a saved preset from Processing preset");
    menu.addItem (1, "Apply saved settings", found);
    menu.addItem (2, "Update with current settings", found);
    menu.addItem (3, "Rename", found);
    menu.addItem (4, "Delete", found);
    menu.addSeparator();
    menu.addItem (5, "Export presets to a file...", ! presets.empty());
    menu.addItem (6, "Import presets from a file...");

    // The menu does not block. The callback keeps the id that was applied on opening, so the
    // choice acts on the preset named in the header.
    juce::Component::SafePointer<MainView> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&manageButton),
                        [safe, id = appliedPresetId] (int result)
                        {
                            if (safe != nullptr)
                                safe->manageChoice (result, id);
                        });
}

// Carries out a menu choice; 0 means the menu was closed without one. Apply, rename and the two
// file items return early, while delete and update change the copied list and go on to the shared
// save below.
void MainView::manageChoice (int result, juce::String const& presetId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (result == 0 || busy)
        return;
    // These two concern the whole list, so they come before the test that a preset is applied.
    if (result == 5 || result == 6)
    {
        choosePresetFile (result == 5);
        return;
    }
    auto list = presets;
    auto const index = indexOfPreset (list, presetId);
    if (presetId.isEmpty() || index < 0)
        return;
    // This is a copy because the name is still needed for the message after the entry has been
    // erased and the list moved away.
    auto const chosen = list[(size_t) index];

    switch (result)
    {
        case 1:
            applyUserPreset (chosen);
            return;
        case 3:
            // namePreset renames whatever appliedPresetId points to, so it is set first.
            appliedPresetId = presetId;
            namePreset (true);
            return;
        case 4:
            list.erase (list.begin() + index);
            break;
        case 2:
        {
            // The settings are replaced while id and name carry over, so appliedPresetId still
            // finds the preset after the update.
            auto updated = snapshotPreset();
            updated.id = chosen.id;
            updated.name = chosen.name;
            list[(size_t) index] = std::move (updated);
            break;
        }
        default:
            return;
    }

    if (! savePresetList (std::move (list)))
    {
        statusLabel.setText ("Could not save presets.", juce::dontSendNotification);
        return;
    }
    if (result == 4)
    {
        appliedPresetId.clear();
        presetBox.setSelectedId (customPresetId, juce::dontSendNotification);
    }
    statusLabel.setText ((result == 4 ? "Deleted preset: " : "Updated preset: ") + chosen.name,
                         juce::dontSendNotification);
}

void MainView::choosePresetFile (bool exporting)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto const folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // launchAsync returns while the dialog is still open, and the chooser has to outlive it, so a
    // member owns it.
    chooser = std::make_unique<juce::FileChooser> (
        exporting ? "Export presets" : "Import presets",
        exporting ? folder.getChildFile ("Vantorell presets.json") : folder, "*.json", true);
    auto const chooserFlags =
        juce::FileBrowserComponent::canSelectFiles |
        (exporting ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                   : juce::FileBrowserComponent::openMode);
    juce::Component::SafePointer<MainView> safe (this);
    chooser->launchAsync (chooserFlags,
                          [safe, exporting] (juce::FileChooser const& fc)
                          {
                              // A cancelled dialog gives an empty File, which is ignored.
                              auto const file = fc.getResult();
                              if (safe != nullptr && file != juce::File() && ! safe->busy)
                                  safe->presetFileChosen (file, exporting);
                          });
}

void MainView::presetFileChosen (juce::File const& file, bool exporting)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (exporting)
    {
        bool const written = file.replaceWithText (serializeUserPresets (presets));
        statusLabel.setText (written ? "Exported " + juce::String ((int) presets.size()) + " preset(s) to " +
                                           file.getFileName()
                                     : "Could not write " + file.getFileName(),
                             juce::dontSendNotification);
        return;
    }
    std::vector<UserPreset> incoming;
    try
    {
        incoming = readUserPresetFile (file);
    }
    catch (std::runtime_error const& e)
    {
        statusLabel.setText (juce::String (e.what()) + ".", juce::dontSendNotification);
        return;
    }
    if (incoming.empty())
    {
        statusLabel.setText (file.getFileName() + " holds no presets Vantorell can read.",
                             juce::dontSendNotification);
        return;
    }
    // The result holds the merged list and what was added, already saved or left out for lack of
    // room. If nothing was added, the save is skipped and the counts are still reported.
    auto const imported = importUserPresets (presets, incoming);
    if (! imported.added.isEmpty() && ! savePresetList (imported.presets))
    {
        statusLabel.setText ("Could not save presets.", juce::dontSendNotification);
        return;
    }
    // With two added, three already saved and one dropped, the text starts "Imported 2 preset(s);
    // 3 already saved; 1 not added". The second and third parts are left out when their count is
    // zero.
    juce::String text = "Imported " + juce::String (imported.added.size()) + " preset(s)";
    if (! imported.unchanged.isEmpty())
        text << "; " << imported.unchanged.size() << " already saved";
    if (! imported.dropped.isEmpty())
        text << "; " << imported.dropped.size() << " not added (" << maximumPresets << " is the most)";
    statusLabel.setText (text + ".", juce::dontSendNotification);
}

void MainView::showHelper()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy)
        return;
    player.pause();
    // Until the user has made a choice the key is absent, which counts as yes.
    bool const showOnStartup = settingsFile->getBoolValue ("showHelperOnStartup", true);

    juce::Component::SafePointer<MainView> safe (this);
    auto onApply = [safe] (int scenario, bool shortenPauses)
    {
        if (safe != nullptr)
            safe->applyHelperChoice (scenario, shortenPauses);
    };
    auto onStartupChanged = [safe] (bool show)
    {
        if (safe == nullptr)
            return;
        safe->settingsFile->setValue ("showHelperOnStartup", show);
        if (! safe->settingsFile->saveIfNeeded())
            safe->statusLabel.setText ("Could not save startup preference.", juce::dontSendNotification);
    };

    showInFront (showPresetHelper (this, showOnStartup, std::move (onApply), std::move (onStartupChanged)));
}

// Applies a helper scenario's starting settings, then asks for the session type it needs: separate
// tracks for scenario 3, a single recording for the others.
void MainView::applyHelperChoice (int scenario, bool shortenPauses)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (busy)
        return;
    // Keeps scenario - 1 within 0 to 3, the valid indices of both tables below.
    scenario = juce::jlimit (1, 4, scenario);
    // The helper's scenarios in order: finished podcast, voice recording, separate participant
    // recordings, "Let me choose". The two voice scenarios share their starting settings.
    static constexpr int starting[] = { 1, 2, 2, 3 };
    // Read with the same index as starting: scenario 3 gets settings 2 with MaximumLeveling,
    // scenario 4 gets settings 3 with Balanced.
    static constexpr ProcessingPreset processing[] = { ProcessingPreset::Gentle,
                                                       ProcessingPreset::MaximumLeveling,
                                                       ProcessingPreset::MaximumLeveling,
                                                       ProcessingPreset::Balanced };

    appliedPresetId.clear();
    auto const s = helperPreset (starting[scenario - 1], shortenPauses);
    // The format box's own id is passed back, so the export format stays as chosen.
    applySettings (s, choices::targetId (LoudnessTarget::Podcast), formatBox.getSelectedId(),
                   choices::processingId (processing[scenario - 1]), choices::pauseId (PausePreset::Natural));
    if (scenario == 3)
        requestMode (true, {});
    else if (session.multiTrack)
        requestMode (false, {});
    // A recording already open (given on the command line or dropped before) gets the settings.
    bool const open = session.multiTrack ? ! session.tracks.empty() : session.file.existsAsFile();
    statusLabel.setText (
        open
            ? juce::String ("Starting settings applied to ") +
                  (session.multiTrack ? juce::String ("the tracks") : session.file.getFileName()) +
                  ". Adjust if needed, then Analyze & Preview."
            : juce::String (
                  "Starting settings applied. Choose a recording, adjust if needed, then Analyze & Preview."),
        juce::dontSendNotification);
}

} // namespace vantorell
