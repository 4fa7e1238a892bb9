/*
 * Saves presets to a settings file and reads them back, looks one up by name, and merges an
 * imported list into a saved one. The first test works in a temporary folder, so it covers the
 * whole way to disk and back. The import test is a table: each row gives a saved and an incoming
 * list, the names expected in the result, and those reported as added, unchanged or dropped. The
 * presets built here vary in id, name and strength, so strength alone decides whether two have the
 * same settings.
 */
#include "vantorell/UserPresetStore.h"
#include "Fixtures.h"

#include <juce_data_structures/juce_data_structures.h>

using namespace vantorell;
using test::TempDir;

namespace
{
UserPreset preset (juce::String const& id, juce::String const& name, double strength)
{
    UserPreset p;
    p.id = id;
    p.name = name;
    p.settings.strength = strength;
    return p;
}

juce::StringArray namesOf (std::vector<UserPreset> const& list)
{
    juce::StringArray names;
    for (auto const& p : list)
        names.add (p.name);
    return names;
}
} // namespace

TEST (UserPresetStore, SavingKeepsTheOtherSettingsAndLoadingReadsThePresetsBack)
{
    TempDir tmp;
    auto const file = tmp.file ("config/VANTORELL.settings");
    EXPECT_TRUE (loadUserPresets (file).empty()) << "a missing file holds none";

    // The window's other values survive a save from the command line.
    file.getParentDirectory().createDirectory();
    {
        juce::PropertiesFile window (file, {});
        window.setValue ("theme", 2);
        ASSERT_TRUE (window.save());
    }
    // The window's PropertiesFile is gone by now, so "theme" can reach the check below only if
    // this save keeps what the file already holds.
    saveUserPresets (file, { preset ("a", "My show", 0.4), preset ("b", "Late news", 0.8) });
    auto const loaded = loadUserPresets (file);
    EXPECT_EQ (namesOf (loaded), juce::StringArray ({ "My show", "Late news" }));
    EXPECT_DOUBLE_EQ (loaded[1].settings.strength, 0.8);
    EXPECT_EQ (juce::PropertiesFile (file, {}).getIntValue ("theme"), 2);

    // A folder that cannot be made is reported, and nothing is written.
    auto const blocked = tmp.file ("plain");
    // A plain file stands where the parent folder would have to be, so the folder cannot be made.
    blocked.replaceWithText ("a file, not a folder");
    EXPECT_THROW (saveUserPresets (blocked.getChildFile ("VANTORELL.settings"), loaded), std::runtime_error);
    EXPECT_EQ (blocked.loadFileAsString(), "a file, not a folder");
}

TEST (UserPresetStore, FindingIgnoresLetterCaseAndSurroundingSpace)
{
    std::vector<UserPreset> const list{ preset ("a", "My show", 0.4) };
    for (auto const* name : { "My show", "my SHOW", "  My show " })
        EXPECT_NE (findUserPreset (list, name), nullptr) << name;
    EXPECT_EQ (findUserPreset (list, "My shows"), nullptr);
    EXPECT_EQ (findUserPreset ({}, "My show"), nullptr);
}

TEST (UserPresetStore, ImportAddsWithoutChangingWhatIsSaved)
{
    struct Case
    {
        char const* what;
        std::vector<UserPreset> saved, incoming;
        juce::StringArray names, added, unchanged, dropped;
    };
    auto const show = preset ("a", "My show", 0.4);
    std::vector<UserPreset> full;
    for (int i = 0; i < maximumUserPresets; ++i)
        full.push_back (preset ("id" + juce::String (i), "Preset " + juce::String (i), 0.5));
    // In the fourth row both incoming names clash with "My show" when case is ignored. The first
    // becomes "my show (2)" in its own spelling, and the second finds that taken and becomes "My
    // show (3)". Its incoming id "a" is taken too, so the import has to give that preset another
    // id.
    Case const cases[] = {
        { "into an empty list", {}, { show }, { "My show" }, { "My show" }, {}, {} },
        { "the same preset again", { show }, { show }, { "My show" }, {}, { "My show" }, {} },
        { "the same settings under another letter case",
          { show },
          { preset ("z", "MY SHOW", 0.4) },
          { "My show" },
          {},
          { "My show" },
          {} },
        { "other settings under a taken name",
          { show },
          { preset ("a", "my show", 0.9), preset ("c", "My show", 0.1) },
          { "My show", "my show (2)", "My show (3)" },
          { "my show (2)", "My show (3)" },
          {},
          {} },
        { "into a full list", full, { show }, namesOf (full), {}, {}, { "My show" } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto const result = importUserPresets (c.saved, c.incoming);
        EXPECT_EQ (namesOf (result.presets), c.names);
        EXPECT_EQ (result.added, c.added);
        EXPECT_EQ (result.unchanged, c.unchanged);
        EXPECT_EQ (result.dropped, c.dropped);
        // Saved presets come first, unchanged; every id and name stays unique.
        for (size_t i = 0; i < c.saved.size(); ++i)
            EXPECT_EQ (result.presets[i].id, c.saved[i].id);
        juce::StringArray ids, names;
        for (auto const& p : result.presets)
        {
            EXPECT_FALSE (ids.contains (p.id)) << p.id;
            EXPECT_FALSE (names.contains (p.name, true)) << p.name;
            ids.add (p.id);
            names.add (p.name);
        }
        // What was added still reads back.
        EXPECT_EQ (parseUserPresets (serializeUserPresets (result.presets)).size(), result.presets.size());
    }

    // A renamed preset keeps within the name limit.
    auto const longName = juce::String::repeatedString ("x", maximumPresetNameLength);
    // The name already fills the limit, so the four characters of " (2)" have to take the place of
    // its last four.
    auto const renamed =
        importUserPresets ({ preset ("a", longName, 0.4) }, { preset ("b", longName, 0.9) }).presets.back();
    EXPECT_EQ (renamed.name.length(), maximumPresetNameLength);
    EXPECT_TRUE (renamed.name.endsWith (" (2)"));
}
