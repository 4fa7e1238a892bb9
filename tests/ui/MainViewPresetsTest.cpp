// The main view's presets: the processing preset box, the name dialog's check, saving through the
// real dialog, applying, updating and deleting from the "Manage" menu, exporting and importing
// presets, failed saves of the settings file, and the preset helper.

#include "Fixtures.h"
#include "MainView.h"
#include "UiHarness.h"

#include <gtest/gtest.h>

using namespace vantorell;
using vantorell::test::TempDir;

namespace
{
/** The settings file as another process would read it now. */
std::unique_ptr<juce::PropertiesFile> reread (juce::File const& f)
{
    // Constructing a new PropertiesFile loads the values from disk, so a check through this sees
    // what was really saved and not what the view holds in memory. The options come from the view,
    // so both sides read and write the file the same way.
    return std::make_unique<juce::PropertiesFile> (f, MainView::settingsFileOptions());
}

// Fields other than the id and name keep their defaults. The failed-save test relies on this when
// it compares a stored strength with Settings().strength.
UserPreset makePreset (juce::String const& id, juce::String const& name)
{
    UserPreset p;
    p.id = id;
    p.name = name;
    return p;
}

/** A preset whose every stored value differs from the controls' defaults. */
UserPreset distinctivePreset()
{
    // The id is fixed because the Manage menu case applies this preset by passing "distinct-id" to
    // manageChoice.
    auto p = makePreset ("distinct-id", "Night Edition");
    p.settings.targetLUFS = -20.0;
    p.settings.strength = 0.2;
    p.settings.naturalness = 30.0;
    p.settings.speechAware = false;
    p.settings.protectMusic = false;
    p.settings.preservation = Preservation::MaximumConsistency;
    p.settings.bleedReduction = 2;
    p.settings.shortenPauses = true;
    p.settings.trimEdges = true;
    p.settings.minimumPause = 3.5;
    p.settings.retainedPause = 0.4;
    p.settings.bitDepth = 16;
    // The Custom target goes with the -20 LUFS set above. Once the preset is applied, the target
    // box must show id 8 and the settings must return that -20.
    p.target = LoudnessTarget::Custom;
    // Format box ids are one more than the index in this table, so index 1 must show as id 2. The
    // bit depth of 16 above agrees with this format.
    p.format = exportFormats[1]; // WAV 16-bit
    // Without a named built-in for processing or pauses, the preset's own numbers have to be used,
    // and the pause box is expected to show id 4 after applying.
    p.processing = std::nullopt;
    p.pauses = std::nullopt;
    return p;
}

// Compares field by field with EXPECT, so one run reports each field that differs. Bit depth and
// bleed reduction are not compared here; the apply test checks those two itself.
void expectStoredSettings (Settings const& actual, Settings const& expected)
{
    EXPECT_DOUBLE_EQ (actual.targetLUFS, expected.targetLUFS);
    EXPECT_DOUBLE_EQ (actual.strength, expected.strength);
    EXPECT_DOUBLE_EQ (actual.naturalness, expected.naturalness);
    EXPECT_EQ (actual.speechAware, expected.speechAware);
    EXPECT_EQ (actual.protectMusic, expected.protectMusic);
    EXPECT_EQ (actual.preservation, expected.preservation);
    EXPECT_EQ (actual.shortenPauses, expected.shortenPauses);
    EXPECT_EQ (actual.trimEdges, expected.trimEdges);
    EXPECT_DOUBLE_EQ (actual.minimumPause, expected.minimumPause);
    EXPECT_DOUBLE_EQ (actual.retainedPause, expected.retainedPause);
}

// Keeps the list's order, so joining the result with "|" checks names, order and count in one
// comparison: "Morning|Evening" fails if either preset moves or goes missing.
juce::StringArray namesOf (std::vector<UserPreset> const& list)
{
    juce::StringArray names;
    for (auto const& p : list)
        names.add (p.name);
    return names;
}

// Gives null when there is no text editor below the root, because getFirst on an empty JUCE array
// of pointers returns a null element.
juce::TextEditor* editorIn (juce::Component& root)
{
    return ui::findAll<juce::TextEditor> (root).getFirst();
}

/** The popup menu currently shown (it is the front modal component), or null. */
juce::Component* openMenu()
{
    // Written by the polling lambda, so after the wait it holds the front modal component seen
    // last, whether or not that was a menu.
    juce::Component* menu = nullptr;
    ui::waitFor (
        [&]
        {
            menu = juce::ModalComponentManager::getInstance()->getModalComponent (0);
            return menu != nullptr && menu->getName() == "menu";
        },
        2000);
    // The name is tested again because a wait that times out can leave a dialog in the variable. A
    // caller then gets null instead of a component that is no menu.
    return menu != nullptr && menu->getName() == "menu" ? menu : nullptr;
}

/** The section header text of a shown menu. */
juce::String menuHeader (juce::Component& menu)
{
    // The menu itself is skipped because it carries the name "menu". The first other component
    // with a name is taken as the header, and a menu without one gives an empty string.
    for (auto* c : ui::findAll<juce::Component> (menu))
        if (c != &menu && c->getName().isNotEmpty())
            return c->getName();
    return {};
}

/** The accessibility handler of the menu item with this text, or null. Items that cannot be
    chosen are left out of accessibility, so their handlers report the ignored role. */
juce::AccessibilityHandler* menuItem (juce::Component& menu, juce::String const& text)
{
    // Matches on the accessible title, which must equal the text exactly. Components without an
    // accessibility handler are passed over, and so is the menu itself.
    for (auto* c : ui::findAll<juce::Component> (menu))
        if (c != &menu)
            if (auto* h = c->getAccessibilityHandler(); h != nullptr && h->getTitle() == text)
                return h;
    return nullptr;
}

// False means either a disabled item or no such item. A test that needs to tell them apart also
// checks that menuItem finds it.
bool itemEnabled (juce::Component& menu, juce::String const& text)
{
    auto* h = menuItem (menu, text);
    return h != nullptr && h->getRole() != juce::AccessibilityRole::ignored;
}

// The order matches the numbers the tests pass to manageChoice: 1 applies, 2 updates, 3 renames
// and 4 deletes.
juce::StringArray const manageItems{ "Apply saved settings", "Update with current settings", "Rename",
                                     "Delete" };

/** A main view over a private settings file with the start-up helper switched off. */
class PresetViewTest : public ::testing::Test
{
protected:
    // The preference has to be on disk before the view is built on the same path. A helper dialog
    // opening by itself would become the front dialog and upset the tests that look for one or
    // count modal components.
    void SetUp() override
    {
        auto stored = reread (settingsPath);
        stored->setValue ("showHelperOnStartup", false);
        ASSERT_TRUE (stored->save());
        view = std::make_unique<MainView> (settingsPath);
        ui::pump (30);
    }

    // Also called from the middle of the failed-save test, followed by SetUp, so it has to leave
    // the fixture ready for a new view on the same settings file.
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        // Modal components finish asynchronously, so their callbacks get time to run while the
        // view still exists. Resetting the view first could leave them acting on a destroyed
        // object.
        ui::pump (50);
        view.reset();
        // Lets messages posted while the view was being destroyed run now and not during the next
        // test or the next SetUp.
        ui::pump (20);
    }

    /** Stores the list through the view, as every change does. */
    void store (std::vector<UserPreset> list) { ASSERT_TRUE (view->savePresetList (std::move (list))); }

    /** Points the view at a settings file that cannot be written (its folder is a regular file,
        which fails for every user, root included) holding the same values. */
    void breakSettingsFile()
    {
        // A regular file stands where the settings file's parent folder would have to be, so
        // neither that folder nor the file in it can be created.
        auto blocker = folder.file ("blocker");
        ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
        auto broken = std::make_unique<juce::PropertiesFile> (blocker.getChildFile ("test.settings"),
                                                              MainView::settingsFileOptions());
        // Copies the values in memory, so the view goes on reading the same presets and
        // preferences and only saving behaves differently.
        broken->addAllPropertiesFrom (*view->settingsFile);
        // Proves that the set-up works. If this save succeeded, the failure tests would be
        // exercising an ordinary save.
        ASSERT_FALSE (broken->save()) << "the settings file was expected to be unwritable";
        // The view now saves to the blocked path, while the file at settingsPath keeps its last
        // saved contents and can still be read back with reread.
        view->settingsFile = std::move (broken);
    }

    juce::String statusText() const { return view->statusLabel.getText(); }

    // Must be declared before settingsPath, whose initializer uses it, as members are initialized
    // in order of declaration. Destruction runs in reverse, so the view is gone before the folder
    // object.
    TempDir folder;
    juce::File settingsPath = folder.file ("test.settings");
    std::unique_ptr<MainView> view;
};
} // namespace

TEST_F (PresetViewTest, PresetBoxListsBuiltInsThenStoredPresets)
{
    // Nothing is stored yet, so the box holds the three built-ins and "Custom", with Balanced
    // selected.
    EXPECT_EQ (view->presetBox.getNumItems(), 4);
    EXPECT_EQ (view->presetBox.getSelectedId(), 1);
    store ({ makePreset ("a", "Morning"), makePreset ("b", "Evening") });
    ASSERT_EQ (view->presetBox.getNumItems(), 6);
    juce::StringArray texts;
    for (int i = 0; i < view->presetBox.getNumItems(); ++i)
        texts.add (juce::String (view->presetBox.getItemId (i)) + "=" + view->presetBox.getItemText (i));
    // Ids 1 to 3 are the built-ins, 4 is "Custom", and stored presets count from 100 in list
    // order, so Evening at index 1 gets 101. Many of the tests below rely on this numbering.
    EXPECT_EQ (texts.joinIntoString ("|"), "1=Balanced - Default|2=Gentle|3=Maximum leveling|4=Custom|"
                                           "100=My preset: Morning|101=My preset: Evening");
}

TEST_F (PresetViewTest, PresetBoxKeepsItsSelectionAcrossRefills)
{
    struct Case
    {
        int shown;
        juce::String applied;
        int expected;
    };
    // With a stored preset shown, the applied id decides and not the number in the box. Showing
    // 100 with "b" applied gives 101, since "b" is at index 1. With a built-in or "Custom" shown,
    // the applied id does not matter: 3 with "b" stays 3.
    Case const cases[] = {
        { 0, "", 1 },       // nothing shown: the default
        { 3, "b", 3 },      // a built-in stays
        { 4, "", 4 },       // "Custom" stays
        { 100, "b", 101 },  // the applied preset, wherever it now is
        { 101, "gone", 4 }, // a preset that is no longer stored becomes "Custom"
    };
    store ({ makePreset ("a", "Morning"), makePreset ("b", "Evening") });
    for (auto const& c : cases)
    {
        // Set silently, because a notified change to a stored preset applies it and would replace
        // the applied id that the case is about to set.
        view->presetBox.setSelectedId (c.shown, juce::dontSendNotification);
        view->appliedPresetId = c.applied;
        view->refreshPresetMenu();
        EXPECT_EQ (view->presetBox.getSelectedId(), c.expected) << "shown " << c.shown;
    }
}

// acceptPresetName returns the reason for a refusal, or an empty string once the preset is stored.
// The rename flag separates changing the preset with the given id from adding a new one.
TEST_F (PresetViewTest, NameCheckRefusesAndAcceptsAsStated)
{
    struct Case
    {
        char const* what;
        juce::String name;
        juce::String changedId; // empty when saving
        juce::String expected;  // empty when accepted
    };
    // Together with the extra "y" below, this tests both sides of the limit: 64 characters are
    // accepted and 65 are refused.
    juce::String const sixtyFour = juce::String::repeatedString ("x", 64);
    // The clash check ignores case but must leave out the preset being renamed. "MORNING show" is
    // therefore fine for "a", whose name is "Morning Show", while "evening" is refused because it
    // belongs to "b".
    Case const cases[] = {
        { "clash ignoring case", "morning SHOW", "", "That name already exists. Choose another name." },
        { "empty", "", "", "Enter a name for your preset." },
        { "64 characters", sixtyFour, "", "" },
        { "65 characters", sixtyFour + "y", "", "Use up to 64 characters." },
        { "new name", "Interview", "", "" },
        { "own name in other letters", "MORNING show", "a", "" },
        { "rename onto another", "evening", "a", "That name already exists. Choose another name." },
        { "renamed preset gone", "Fresh", "gone", "Preset is no longer available." },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Accepted cases change the list, so each case starts again from the same two presets.
        store ({ makePreset ("a", "Morning Show"), makePreset ("b", "Evening") });
        // Cleared so that an empty status after a refusal shows that this call wrote nothing, with
        // no text left over from the case before.
        view->statusLabel.setText ({}, juce::dontSendNotification);
        bool const rename = c.changedId.isNotEmpty();
        EXPECT_EQ (view->acceptPresetName (c.name, c.changedId, view->snapshotPreset(), rename), c.expected);
        auto const names = namesOf (view->presets);
        if (c.expected.isNotEmpty())
        {
            EXPECT_EQ (names.joinIntoString ("|"), "Morning Show|Evening");
            EXPECT_EQ (statusText(), "");
            continue;
        }
        // This comparison respects case, so the rename to "MORNING show" passes only if the new
        // spelling was really stored.
        EXPECT_TRUE (names.contains (c.name));
        // Renaming keeps the two presets, and saving adds a third.
        EXPECT_EQ (view->presets.size(), rename ? 2u : 3u);
        EXPECT_EQ (statusText(), "Saved preset: " + c.name);
        auto const index = names.indexOf (c.name);
        EXPECT_EQ (view->appliedPresetId, view->presets[(size_t) index].id);
        // The saved preset becomes the selected one. "Interview" goes to the end of the two stored
        // presets, at index 2, so the box must show 102.
        EXPECT_EQ (view->presetBox.getSelectedId(), 100 + index);
        if (rename)
        {
            // A rename keeps the id, so whatever refers to the preset by id still finds it.
            EXPECT_EQ (view->appliedPresetId, c.changedId);
        }
    }
}

TEST_F (PresetViewTest, SavedPresetsGetFreshIdsAndTheSnapshotTakenWhenTheDialogOpened)
{
    // The synchronous notification runs the slider's listeners before setValue returns, so the
    // snapshot on the next line already sees 0.3.
    view->strengthSlider.setValue (0.3, juce::sendNotificationSync);
    auto const snapshot = view->snapshotPreset();
    // The slider moves on after the snapshot. The stored strength must be 0.3 and not 0.9, which
    // shows that saving uses the snapshot passed in and not the controls as they are now.
    view->strengthSlider.setValue (0.9, juce::sendNotificationSync);
    ASSERT_EQ (view->acceptPresetName ("First", {}, snapshot, false), "");
    // The same snapshot is saved twice, so the ids can differ only if each save makes its own.
    ASSERT_EQ (view->acceptPresetName ("Second", {}, snapshot, false), "");
    ASSERT_EQ (view->presets.size(), 2u);
    EXPECT_DOUBLE_EQ (view->presets[0].settings.strength, 0.3);
    EXPECT_TRUE (view->presets[0].id.isNotEmpty());
    EXPECT_NE (view->presets[0].id, view->presets[1].id);
}

TEST_F (PresetViewTest, FiftyPresetsRefuseSavingButRenamingStillWorks)
{
    std::vector<UserPreset> list;
    for (int i = 0; i < 50; ++i)
        list.push_back (makePreset ("id" + juce::String (i), "Preset " + juce::String (i)));
    store (list);
    EXPECT_EQ (view->acceptPresetName ("One more", {}, view->snapshotPreset(), false),
               "You can save up to 50 presets. Remove one first.");
    EXPECT_EQ (view->presets.size(), 50u);
    // The limit applies to adding. A rename leaves the count at 50, so it goes through, and "id7"
    // at index 7 appears in the box as 107.
    EXPECT_EQ (view->acceptPresetName ("Renamed", "id7", view->snapshotPreset(), true), "");
    EXPECT_EQ (view->presets.size(), 50u);
    EXPECT_EQ (view->presets[7].name, "Renamed");
    EXPECT_EQ (view->presetBox.getSelectedId(), 107);
}

TEST_F (PresetViewTest, BusyViewRefusesEveryPresetAction)
{
    store ({ makePreset ("a", "Morning") });
    // An applied preset gives rename and manage something to act on. Without one, rename opens no
    // dialog even when the view is idle, and the check would prove nothing about being busy.
    view->appliedPresetId = "a";
    view->busy = true;
    EXPECT_EQ (view->acceptPresetName ("Later", {}, view->snapshotPreset(), false),
               "Please wait for the current operation.");

    std::pair<char const*, std::function<void()>> const openers[] = {
        { "save", [this] { view->namePreset (false); } },
        { "rename", [this] { view->namePreset (true); } },
        { "manage", [this] { view->managePresetMenu(); } },
        { "helper", [this] { view->showHelper(); } },
        { "delete", [this] { view->manageChoice (4, "a"); } },
    };
    for (auto const& [what, open] : openers)
    {
        open();
        // Gives a dialog or menu that opens through the message loop time to appear before the
        // modal components are counted.
        ui::pump (50);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << what;
    }
    // Deleting opens nothing modal, so the modal count says nothing about it. The refusal shows in
    // the preset still being there.
    EXPECT_EQ (view->presets.size(), 1u);
    view->busy = false;
}

TEST_F (PresetViewTest, SavingThroughTheDialogStoresAndSelectsThePreset)
{
    view->strengthSlider.setValue (0.42, juce::sendNotificationSync);
    // Puts a name in the list for the first attempt to clash with.
    store ({ makePreset ("a", "Morning") });
    view->namePreset (false);
    auto* dialog = ui::frontDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save your preset");
    auto* editor = editorIn (*dialog);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "");

    // A refused name keeps the dialog open with the reason.
    ui::typeText (*editor, "MORNING");
    ui::click (*ui::findButton (*dialog, "Save"));
    // The same dialog must still be in front, which rules out one that was closed and opened
    // again.
    ASSERT_EQ (ui::frontDialog(), dialog);
    EXPECT_NE (ui::findLabel (*dialog, "That name already exists. Choose another name."), nullptr);

    editor->clear();
    // The spaces around the name are there to be trimmed: "  Studio Talk " must be stored as
    // "Studio Talk".
    ui::typeText (*editor, "  Studio Talk ");
    ui::click (*ui::findButton (*dialog, "Save"));
    ASSERT_TRUE (ui::waitFor ([] { return ui::frontDialog() == nullptr; }));

    // Parsed from the file on disk, so this covers the whole path from the dialog's button to the
    // saved text.
    auto const stored = parseUserPresets (reread (settingsPath)->getValue ("userPresets"));
    ASSERT_EQ (stored.size(), 2u);
    EXPECT_EQ (stored[1].name, "Studio Talk");
    EXPECT_DOUBLE_EQ (stored[1].settings.strength, 0.42);
    // The strength was moved by hand, so no built-in is recorded. With the controls untouched it
    // would be Balanced, as the snapshot test below shows.
    EXPECT_EQ (stored[1].processing, std::nullopt);
    EXPECT_EQ (stored[1].id, view->appliedPresetId);
    EXPECT_EQ (view->presetBox.getSelectedId(), 101);
    EXPECT_EQ (view->presetBox.getText(), "My preset: Studio Talk");
    EXPECT_EQ (statusText(), "Saved preset: Studio Talk");
}

TEST_F (PresetViewTest, RenameDialogStartsFromTheAppliedPreset)
{
    store ({ makePreset ("a", "Morning"), makePreset ("b", "Evening") });
    // Rename works on the applied preset, and with none applied it must do nothing.
    view->namePreset (true);
    ui::pump (30);
    EXPECT_EQ (ui::frontDialog(), nullptr) << "no preset applied yet";

    view->applyUserPreset (view->presets[1]);
    view->namePreset (true);
    auto* dialog = ui::frontDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Rename preset");
    auto* editor = editorIn (*dialog);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "Evening");
    editor->clear();
    ui::typeText (*editor, "Late Evening");
    ui::click (*ui::findButton (*dialog, "Save"));
    ASSERT_TRUE (ui::waitFor ([] { return ui::frontDialog() == nullptr; }));
    EXPECT_EQ (namesOf (view->presets).joinIntoString ("|"), "Morning|Late Evening");
    // Only the name changes; id and position stay as they were.
    EXPECT_EQ (view->presets[1].id, "b");
    EXPECT_EQ (statusText(), "Saved preset: Late Evening");
}

TEST_F (PresetViewTest, SettingEditsTurnAUserPresetIntoCustomButRecordingEditsAndBuiltInsKeepTheirs)
{
    struct Case
    {
        char const* what;
        bool userPreset;
        std::function<void (MainView&)> edit;
        int expected;
    };
    // Pause settings are part of a user preset but do not count against a built-in. The same click
    // on shorten pauses therefore moves a user preset to "Custom" (4) and leaves Gentle at 2.
    Case const cases[] = {
        { "user preset, strength", true,
          [] (MainView& v) { v.strengthSlider.setValue (0.3, juce::sendNotificationSync); }, 4 },
        { "user preset, shorten pauses", true, [] (MainView& v) { v.shortenPausesToggle.triggerClick(); },
          4 },
        { "Gentle, shorten pauses", false, [] (MainView& v) { v.shortenPausesToggle.triggerClick(); }, 2 },
        { "Gentle, trim edges", false, [] (MainView& v) { v.trimToggle.triggerClick(); }, 2 },
        // The tracks of a multi-track session and the pauses kept belong to the episode, not the preset.
        { "user preset, tracks and their volume", true,
          [] (MainView& v)
          {
              // Multi-track mode comes first, then two tracks described by hand with no audio
              // written for them. Two are needed because the change below addresses index 1.
              v.startMode (true);
              VoiceTrack t;
              t.file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("host.wav");
              t.duration = 60.0;
              t.sampleRate = 48000.0;
              t.channels = 1;
              v.session.appendTracks ({ t, t });
              v.editsChanged (false);
              v.trackPanel.onTrackChange (1, -4.0, false, 0.5);
          },
          100 },
        { "user preset, a restored pause", true,
          [] (MainView& v)
          {
              // A hand-made plan with one cut from 10 to 14 seconds gives the pause list a single
              // row, so index 0 can be toggled without running an analysis.
              v.session.plan.sourceDuration = 60.0;
              v.session.plan.cuts = { { 10.0, 14.0, true } };
              // The list has to be rebuilt from the plan before its row is toggled.
              v.refreshLists();
              v.pauseList.onToggle (0);
          },
          100 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        store ({ makePreset ("a", "Morning") });
        if (c.userPreset)
        {
            view->applyUserPreset (view->presets[0]);
            ASSERT_EQ (view->presetBox.getSelectedId(), 100);
        }
        else
        {
            view->presetBox.setSelectedId (2, juce::sendNotificationSync);
            ASSERT_EQ (view->presetBox.getSelectedId(), 2);
        }
        // Taken after the preset is applied and before the edit, so the comparison below covers
        // the edit alone.
        auto const applied = view->appliedPresetId;
        c.edit (*view);
        // triggerClick only posts the click, so the toggle cases take effect while messages are
        // pumped. Checking straight away would see the state before the edit.
        ui::pump (20);
        EXPECT_EQ (view->presetBox.getSelectedId(), c.expected);
        EXPECT_EQ (view->appliedPresetId, applied) << "an edit keeps the preset that Manage offers";
        // Undoes the multi-track mode that one of the cases switches on, so the next case starts
        // in single-file mode.
        view->startMode (false);
    }
}

TEST_F (PresetViewTest, ApplyingAPresetRestoresItsValues)
{
    struct Case
    {
        char const* how;
        std::function<void (MainView&)> apply;
    };
    // Three ways to the same result. The preset is second in the list, which makes it presets[1]
    // for the direct call and id 101 for the box.
    Case const cases[] = {
        { "directly", [] (MainView& v) { v.applyUserPreset (v.presets[1]); } },
        { "from the preset box",
          [] (MainView& v) { v.presetBox.setSelectedId (101, juce::sendNotificationSync); } },
        { "from the Manage menu", [] (MainView& v) { v.manageChoice (1, "distinct-id"); } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.how);
        auto const preset = distinctivePreset();
        store ({ makePreset ("a", "Morning"), preset });
        // These lines move the controls away from the preset's values, for example strength to 0.8
        // against its 0.2, and mark another preset as applied. A value that applying leaves out
        // then shows up as a difference.
        view->presetBox.setSelectedId (3, juce::sendNotificationSync);
        view->pausePresetBox.setSelectedId (2, juce::sendNotificationSync);
        view->strengthSlider.setValue (0.8, juce::sendNotificationSync);
        view->appliedPresetId = "a";

        c.apply (*view);
        EXPECT_EQ (view->appliedPresetId, "distinct-id");
        EXPECT_EQ (view->presetBox.getSelectedId(), 101);
        EXPECT_EQ (view->targetBox.getSelectedId(), 8);
        EXPECT_EQ (view->formatBox.getSelectedId(), 2);
        EXPECT_EQ (view->pausePresetBox.getSelectedId(), 4);
        expectStoredSettings (view->settings(), preset.settings);
        // Bit depth and bleed reduction are checked here because expectStoredSettings does not
        // compare them.
        EXPECT_EQ (view->settings().bitDepth, 16);
        EXPECT_EQ (view->settings().bleedReduction, 2);
        EXPECT_EQ (statusText(),
                   "Applied preset: Night Edition. Adjust settings, then prepare your preview.");
    }
}

TEST_F (PresetViewTest, UpdateKeepsIdAndNameAndStoresTheEditedSettings)
{
    store ({ makePreset ("a", "Morning"), makePreset ("b", "Evening") });
    view->applyUserPreset (view->presets[1]);
    // The edit turns the box to "Custom" (4) while "b" stays the applied preset, which is the
    // state in which Update is useful.
    view->strengthSlider.setValue (0.25, juce::sendNotificationSync);
    // A restored pause belongs to this recording. It is set so that the check below can show that
    // Update leaves it out of the preset.
    view->session.restoredPauses = { { 4.0, 6.0 } };
    ASSERT_EQ (view->presetBox.getSelectedId(), 4);

    view->manageChoice (2, "b");
    ASSERT_EQ (view->presets.size(), 2u);
    EXPECT_EQ (view->presets[1].id, "b");
    EXPECT_EQ (view->presets[1].name, "Evening");
    EXPECT_DOUBLE_EQ (view->presets[1].settings.strength, 0.25);
    EXPECT_TRUE (view->presets[1].settings.restoredPauses.empty());
    EXPECT_EQ (view->presets[1].processing, std::nullopt);
    EXPECT_EQ (view->presetBox.getSelectedId(), 4) << "the box keeps what it showed";
    EXPECT_EQ (view->appliedPresetId, "b");
    EXPECT_EQ (statusText(), "Updated preset: Evening");

    auto const stored = parseUserPresets (reread (settingsPath)->getValue ("userPresets"));
    ASSERT_EQ (stored.size(), 2u);
    EXPECT_EQ (stored[1].id, "b");
    EXPECT_DOUBLE_EQ (stored[1].settings.strength, 0.25);
}

TEST_F (PresetViewTest, DeleteLeavesCustomAndAnEmptyManageMenu)
{
    store ({ makePreset ("a", "Morning"), makePreset ("b", "Evening") });
    view->applyUserPreset (view->presets[0]);
    view->manageChoice (4, "a");
    EXPECT_EQ (namesOf (view->presets).joinIntoString ("|"), "Evening");
    // Nothing is applied after the delete, so the menu opened below has no preset to act on and
    // shows a hint as its header.
    EXPECT_TRUE (view->appliedPresetId.isEmpty());
    EXPECT_EQ (view->presetBox.getSelectedId(), 4);
    EXPECT_EQ (statusText(), "Deleted preset: Morning");
    EXPECT_EQ (
        namesOf (parseUserPresets (reread (settingsPath)->getValue ("userPresets"))).joinIntoString ("|"),
        "Evening");

    view->managePresetMenu();
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menuHeader (*menu), "Choose a saved preset from Processing preset");
    for (auto const& item : manageItems)
    {
        // Both checks are needed, as itemEnabled is also false for an item that is missing. The
        // items must be listed but not selectable.
        EXPECT_NE (menuItem (*menu, item), nullptr) << item;
        EXPECT_FALSE (itemEnabled (*menu, item)) << item;
    }
}

TEST_F (PresetViewTest, ManageMenuRunsTheChosenItemForTheAppliedPreset)
{
    store ({ makePreset ("a", "Morning"), makePreset ("b", "Evening") });
    view->applyUserPreset (view->presets[1]);
    view->managePresetMenu();
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menuHeader (*menu), "Evening");
    for (auto const& item : manageItems)
        EXPECT_TRUE (itemEnabled (*menu, item)) << item;

    // The menu acts on the preset applied when it opened.
    view->appliedPresetId = "a";
    auto* remove = menuItem (*menu, "Delete");
    ASSERT_NE (remove, nullptr);
    // Pressing through accessibility goes through the menu's own handling. invoke returns false if
    // the item has no press action.
    ASSERT_TRUE (remove->getActions().invoke (juce::AccessibilityActionType::press));
    // A menu delivers its choice after it closes, through the message loop, so the result is
    // waited for. "Evening" must go, although "a" has been made the applied preset since the menu
    // opened.
    ASSERT_TRUE (ui::waitFor ([this] { return view->presets.size() == 1; }));
    EXPECT_EQ (view->presets[0].name, "Morning");
    EXPECT_EQ (statusText(), "Deleted preset: Evening");
}

TEST_F (PresetViewTest, ExportAndImportThroughAFile)
{
    store ({ distinctivePreset(), makePreset ("b", "Evening") });
    auto const file = folder.file ("shared.json");
    // The flag gives the direction: true exports to the file, false imports from it.
    view->presetFileChosen (file, true);
    EXPECT_EQ (statusText(), "Exported 2 preset(s) to shared.json");
    // The exported file is read by the same parser as the stored setting, so both hold the same
    // kind of text.
    EXPECT_EQ (namesOf (parseUserPresets (file.loadFileAsString())).joinIntoString ("|"),
               "Night Edition|Evening");

    // Another list: a taken name with other settings gets a number; the file's settings are kept.
    store ({ makePreset ("c", "Night Edition") });
    view->presetFileChosen (file, false);
    EXPECT_EQ (statusText(), "Imported 2 preset(s).");
    // The existing preset keeps its name and place, and the imported ones follow in file order.
    // Only the clashing name is numbered; "Evening" is free and stays as it is.
    EXPECT_EQ (namesOf (view->presets).joinIntoString ("|"), "Night Edition|Night Edition (2)|Evening");
    expectStoredSettings (view->presets[1].settings, distinctivePreset().settings);
    EXPECT_EQ (
        namesOf (parseUserPresets (reread (settingsPath)->getValue ("userPresets"))).joinIntoString ("|"),
        "Night Edition|Night Edition (2)|Evening");

    // Importing again adds nothing; a file without presets says so and changes nothing.
    view->presetFileChosen (file, false);
    // Both count as already saved, even though one is now called "Night Edition (2)" and no longer
    // has the name it has in the file.
    EXPECT_EQ (statusText(), "Imported 0 preset(s); 2 already saved.");
    auto const notes = folder.file ("notes.json");
    notes.replaceWithText ("{}");
    view->presetFileChosen (notes, false);
    EXPECT_EQ (statusText(), "notes.json holds no presets Vantorell can read.");
    EXPECT_EQ (view->presets.size(), 3u);

    // The Manage menu offers both, importing even with nothing saved.
    store ({});
    // The button stays enabled with an empty list because the menu behind it is the way to import.
    EXPECT_TRUE (view->manageButton.isEnabled());
    view->managePresetMenu();
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    EXPECT_FALSE (itemEnabled (*menu, "Export presets to a file..."));
    EXPECT_TRUE (itemEnabled (*menu, "Import presets from a file..."));
}

TEST_F (PresetViewTest, ManageMenuRenameOpensTheNameDialog)
{
    store ({ makePreset ("a", "Morning") });
    // Nothing was applied before this, so choosing Rename for "a" must also make it the applied
    // preset, which is the one the name dialog works on.
    view->manageChoice (3, "a");
    auto* dialog = ui::frontDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Rename preset");
    EXPECT_EQ (view->appliedPresetId, "a");

    view->manageChoice (3, "missing");
    ui::pump (30);
    // The one modal component is the first dialog, still open. An id that is not stored must not
    // open a second.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);
}

TEST_F (PresetViewTest, FailedSaveKeepsTheListAndTheStoredText)
{
    struct Case
    {
        char const* what;
        std::function<void (MainView&)> run;
        juce::String status;
    };
    // Update and delete report the failure in the status line. Rename and save return it for the
    // name dialog to show, so those two must leave the status empty.
    Case const cases[] = {
        { "update", [] (MainView& v) { v.manageChoice (2, "a"); }, "Could not save presets." },
        { "delete", [] (MainView& v) { v.manageChoice (4, "a"); }, "Could not save presets." },
        { "rename",
          [] (MainView& v)
          {
              EXPECT_EQ (v.acceptPresetName ("Renamed", "a", v.snapshotPreset(), true),
                         "Could not save presets. Please try again.");
          },
          "" },
        { "save",
          [] (MainView& v)
          {
              EXPECT_EQ (v.acceptPresetName ("New", {}, v.snapshotPreset(), false),
                         "Could not save presets. Please try again.");
          },
          "" },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case needs a new view, since the previous one was left with the unwritable settings
        // file and the store below would fail. A fresh view on settingsPath can save again.
        TearDown();
        SetUp();
        store ({ makePreset ("a", "Morning"), makePreset ("b", "Evening") });
        view->applyUserPreset (view->presets[0]);
        // Gives the update case a value that differs from the stored one. If the failed update
        // were kept, the preset would hold 0.1 and not the default strength.
        view->strengthSlider.setValue (0.1, juce::sendNotificationSync);
        auto const before = view->settingsFile->getValue ("userPresets");
        breakSettingsFile();
        view->statusLabel.setText ({}, juce::dontSendNotification);

        c.run (*view);
        EXPECT_EQ (namesOf (view->presets).joinIntoString ("|"), "Morning|Evening");
        EXPECT_DOUBLE_EQ (view->presets[0].settings.strength, Settings().strength);
        // The text held in memory must be put back too; otherwise a later save that succeeds would
        // write the change that was reported as failed.
        EXPECT_EQ (view->settingsFile->getValue ("userPresets"), before);
        EXPECT_EQ (view->appliedPresetId, "a");
        // Four fixed entries and the two presets, so the box was not refilled from a changed list.
        EXPECT_EQ (view->presetBox.getNumItems(), 6);
        EXPECT_EQ (statusText(), c.status);
    }
}

TEST_F (PresetViewTest, FailedSaveInTheDialogKeepsItOpenWithTheReason)
{
    breakSettingsFile();
    view->namePreset (false);
    auto* dialog = ui::frontDialog();
    ASSERT_NE (dialog, nullptr);
    ui::typeText (*editorIn (*dialog), "Studio");
    ui::click (*ui::findButton (*dialog, "Save"));
    EXPECT_EQ (ui::frontDialog(), dialog);
    EXPECT_NE (ui::findLabel (*dialog, "Could not save presets. Please try again."), nullptr);
    EXPECT_TRUE (view->presets.empty());
    // No presets had been stored, so the failed save must leave the key absent and not present
    // with some value.
    EXPECT_FALSE (view->settingsFile->containsKey ("userPresets"));
}

TEST_F (PresetViewTest, SnapshotLeavesOutPauseRestorationsAndUserPresetIds)
{
    view->session.restoredPauses = { { 1.0, 2.5 }, { 10.0, 14.0 } };
    // Shows that settings() does carry the restorations, so their absence from the snapshot below
    // is the snapshot's doing.
    ASSERT_EQ (view->settings().restoredPauses.size(), 2u);
    // The boxes are set without running their handlers, so the snapshot has to take target, format
    // and pause preset from the boxes' selections.
    view->targetBox.setSelectedId (3, juce::dontSendNotification);
    view->formatBox.setSelectedId (5, juce::dontSendNotification);
    view->pausePresetBox.setSelectedId (2, juce::dontSendNotification);

    auto snapshot = view->snapshotPreset();
    EXPECT_TRUE (snapshot.settings.restoredPauses.empty());
    EXPECT_TRUE (snapshot.settings.protectedRanges.empty());
    EXPECT_TRUE (snapshot.id.isEmpty());
    EXPECT_TRUE (snapshot.name.isEmpty());
    EXPECT_EQ (snapshot.target, LoudnessTarget::Audiobook);
    EXPECT_EQ (snapshot.format, (ExportFormat{ Encoding::mp3, 24, 256 }));
    EXPECT_EQ (snapshot.pauses, PausePreset::TighterPacing);
    EXPECT_EQ (snapshot.processing, ProcessingPreset::Balanced);

    store ({ makePreset ("a", "Morning") });
    // Id 100 is a user preset and no built-in, so the snapshot records no processing preset
    // instead of pointing to the user's one.
    view->presetBox.setSelectedId (100, juce::dontSendNotification);
    EXPECT_EQ (view->snapshotPreset().processing, std::nullopt);

    ASSERT_EQ (view->acceptPresetName ("With cuts", {}, view->snapshotPreset(), false), "");
    EXPECT_TRUE (view->presets.back().settings.restoredPauses.empty());
    EXPECT_EQ (view->session.restoredPauses.size(), 2u) << "the session keeps its own restorations";
}

TEST_F (PresetViewTest, HelperChoicesApplyTheirStartingSettings)
{
    // The expected values come from the same function that defines the built-ins, so this test
    // does not need changing when their numbers do.
    auto const gentle = processingPreset (ProcessingPreset::Gentle, Settings());
    auto const maximum = processingPreset (ProcessingPreset::MaximumLeveling, Settings());
    struct Case
    {
        int scenario;
        bool shorten;
        int processing;
        double strength, naturalness;
        Preservation preservation;
        bool contentAware;
    };
    Case const cases[] = {
        { 1, false, 2, gentle.strength, gentle.naturalness, gentle.preservation, true },
        { 1, true, 2, gentle.strength, gentle.naturalness, gentle.preservation, true },
        { 2, true, 3, maximum.strength, maximum.naturalness, maximum.preservation, false },
        { 4, false, 1, Settings().strength, Settings().naturalness, Settings().preservation, true },
        { 4, true, 1, Settings().strength, Settings().naturalness, Settings().preservation, true },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE ("scenario " + std::to_string (c.scenario) + (c.shorten ? " shortening" : ""));
        store ({ makePreset ("a", "Morning") });
        view->applyUserPreset (view->presets[0]);
        // From here to the toggles the controls are set to something other than the expected
        // result, with both toggles the opposite of what the case wants, so the helper has to set
        // each one itself.
        view->targetBox.setSelectedId (4, juce::sendNotificationSync);
        view->formatBox.setSelectedId (5, juce::sendNotificationSync);
        view->pausePresetBox.setSelectedId (3, juce::sendNotificationSync);
        view->shortenPausesToggle.setToggleState (! c.shorten, juce::sendNotificationSync);
        view->speechAwareToggle.setToggleState (! c.contentAware, juce::sendNotificationSync);

        view->applyHelperChoice (c.scenario, c.shorten);
        EXPECT_TRUE (view->appliedPresetId.isEmpty());
        EXPECT_EQ (view->presetBox.getSelectedId(), c.processing);
        EXPECT_EQ (view->targetBox.getSelectedId(), 1);
        // Still the format chosen above. The helper resets target, processing and pauses but
        // leaves the export format alone.
        EXPECT_EQ (view->formatBox.getSelectedId(), 5);
        EXPECT_EQ (view->pausePresetBox.getSelectedId(), 1);
        auto const s = view->settings();
        EXPECT_DOUBLE_EQ (s.targetLUFS, -16.0);
        EXPECT_DOUBLE_EQ (s.strength, c.strength);
        EXPECT_DOUBLE_EQ (s.naturalness, c.naturalness);
        EXPECT_EQ (s.preservation, c.preservation);
        EXPECT_EQ (s.speechAware, c.contentAware);
        // Speech awareness and music protection move together: both are off for scenario 2 and on
        // for the others.
        EXPECT_EQ (s.protectMusic, c.contentAware);
        EXPECT_EQ (s.shortenPauses, c.shorten);
        EXPECT_DOUBLE_EQ (s.minimumPause, 2.0);
        EXPECT_DOUBLE_EQ (s.retainedPause, 0.6);
        EXPECT_FALSE (view->session.multiTrack);
        EXPECT_EQ (
            statusText(),
            "Starting settings applied. Choose a recording, adjust if needed, then Analyze & Preview.");
    }
}

TEST_F (PresetViewTest, HelperDialogStoresTheStartupChoiceAndApplies)
{
    // Starts on Maximum leveling, so the change to Balanced at the end can only come from applying
    // the helper's choice.
    view->presetBox.setSelectedId (3, juce::sendNotificationSync);
    view->showHelper();
    auto* dialog = ui::frontDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "VANTORELL / Preset helper");
    auto* startup = ui::findButton (*dialog, "Show this on startup");
    ASSERT_NE (startup, nullptr);
    EXPECT_FALSE (startup->getToggleState()) << "the stored choice";

    ui::click (*startup);
    // The preference is written on the click, before anything is applied. The fallback is the
    // opposite of the expected value here and below, so a missing key fails the check.
    EXPECT_TRUE (reread (settingsPath)->getBoolValue ("showHelperOnStartup", false));
    ui::click (*startup);
    EXPECT_FALSE (reread (settingsPath)->getBoolValue ("showHelperOnStartup", true));

    ui::click (*ui::findButton (*dialog, "Let me choose"));
    ui::click (*ui::findButton (*dialog, "Apply settings"));
    ASSERT_TRUE (ui::waitFor ([] { return ui::frontDialog() == nullptr; }));
    EXPECT_EQ (view->presetBox.getSelectedId(), 1);
    EXPECT_EQ (statusText(),
               "Starting settings applied. Choose a recording, adjust if needed, then Analyze & Preview.");
}

TEST_F (PresetViewTest, HelperReportsAStartupChoiceThatCouldNotBeSaved)
{
    breakSettingsFile();
    view->showHelper();
    auto* dialog = ui::frontDialog();
    ASSERT_NE (dialog, nullptr);
    ui::click (*ui::findButton (*dialog, "Show this on startup"));
    EXPECT_EQ (statusText(), "Could not save startup preference.");
    // The failed save went to the blocked path, so this file still holds the false written by
    // SetUp. The fallback of true would show up if the key had been lost.
    EXPECT_FALSE (reread (settingsPath)->getBoolValue ("showHelperOnStartup", true));
}
