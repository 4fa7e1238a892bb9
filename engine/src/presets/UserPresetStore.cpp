#include "vantorell/UserPresetStore.h"
#include "vantorell/FileNames.h"
#include "vantorell/FileReading.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <stdexcept>

namespace vantorell
{

namespace
{
/** The key of the saved presets in the settings file. */
constexpr char const* presetsKey = "userPresets";

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "VANTORELL";
    options.filenameSuffix = "settings";
    options.folderName = "Dunmerrick";
    options.osxLibrarySubFolder = "Application Support";
    // Written at once by saveUserPresets(), never later from a timer.
    options.millisecondsBeforeSaving = -1;
    return options;
}

/** The stored fields of two presets are equal (ids and names aside). */
bool sameChoices (UserPreset a, UserPreset b)
{
    a.id = b.id = {};
    a.name = b.name = {};
    return serializeUserPresets ({ a }) == serializeUserPresets ({ b });
}

juce::String nameKey (juce::String const& name)
{
    return name.trim().toLowerCase();
}
} // namespace

juce::File userSettingsFile()
{
#if JUCE_LINUX || JUCE_BSD
    // The XDG base directory rules: a relative XDG_CONFIG_HOME is invalid and ignored.
    auto const configured = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    auto const base =
        juce::File::isAbsolutePath (configured) ? juce::File (configured) : juce::File ("~/.config");
    auto const file = base.getChildFile ("vantorell").getChildFile ("vantorell.settings");
    // Earlier versions kept the file in ~/Dunmerrick: it is copied once, then left alone.
    auto const legacy = settingsOptions().getDefaultFile();
    if (! file.exists() && legacy.existsAsFile() && file.getParentDirectory().createDirectory().wasOk())
        legacy.copyFileTo (file);
    return file;
#else
    return settingsOptions().getDefaultFile();
#endif
}

std::vector<UserPreset> loadUserPresets (juce::File const& settingsFile)
{
    // A FIFO or a device in its place would block or never end.
    if (! isRegularFile (settingsFile))
        return {};
    juce::PropertiesFile file (settingsFile, settingsOptions());
    return parseUserPresets (file.getValue (presetsKey, {}));
}

void saveUserPresets (juce::File const& settingsFile, std::vector<UserPreset> const& presets)
{
    auto const failed =
        std::runtime_error ("Could not save presets to " + settingsFile.getFullPathName().toStdString());
    if (! settingsFile.getParentDirectory().createDirectory())
        throw failed;
    juce::PropertiesFile file (settingsFile, settingsOptions());
    file.setValue (presetsKey, serializeUserPresets (presets));
    // The properties file writes a temporary file and moves it into place, so a failed save
    // leaves the old file as it was.
    if (! file.save())
        throw failed;
}

std::vector<UserPreset> readUserPresetFile (juce::File const& file, juce::StringArray& refusals)
{
    auto const bytes = readRegularFile (file, maxPresetFileBytes, "presets file");
    // JUCE strings must hold valid UTF-8: a file in another encoding is read as Latin-1.
    return parseUserPresets (
        latin1Reading (textOfBytes (std::string (static_cast<char const*> (bytes.getData()), bytes.getSize()))),
        refusals);
}

std::vector<UserPreset> readUserPresetFile (juce::File const& file)
{
    juce::StringArray refusals;
    return readUserPresetFile (file, refusals);
}

UserPreset const* findUserPreset (std::vector<UserPreset> const& presets, juce::String const& name)
{
    auto const key = nameKey (name);
    for (auto const& p : presets)
        if (nameKey (p.name) == key)
            return &p;
    return nullptr;
}

PresetImport importUserPresets (std::vector<UserPreset> list, std::vector<UserPreset> const& incoming)
{
    PresetImport result;
    for (auto preset : incoming)
    {
        // Already saved: the same choices under this name, or under the name an earlier import
        // gave it ("Name (2)").
        auto const key = nameKey (preset.name);
        auto const saved =
            std::find_if (list.begin(), list.end(),
                          [&] (UserPreset const& p)
                          {
                              auto const k = nameKey (p.name);
                              return (k == key || k.startsWith (key + " (")) && sameChoices (p, preset);
                          });
        if (saved != list.end())
        {
            result.unchanged.add (saved->name);
            continue;
        }
        if ((int) list.size() >= maximumUserPresets)
        {
            result.dropped.add (preset.name);
            continue;
        }
        auto const base = preset.name.trim();
        for (int n = 2; findUserPreset (list, preset.name) != nullptr; ++n)
        {
            auto const suffix = " (" + juce::String (n) + ")";
            preset.name = base.substring (0, maximumPresetNameLength - suffix.length()) + suffix;
        }
        bool idTaken = preset.id.isEmpty();
        for (auto const& p : list)
            idTaken = idTaken || p.id == preset.id;
        if (idTaken)
            preset.id = juce::Uuid().toString();
        result.added.add (preset.name);
        list.push_back (std::move (preset));
    }
    result.presets = std::move (list);
    return result;
}

} // namespace vantorell
