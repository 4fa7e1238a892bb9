#pragma once

#include "vantorell/UserPresets.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vantorell
{

/** The per-user settings file the window keeps its settings and saved presets in (under the key
    "userPresets"); the command line reads and imports presets there too. It is the one place that
    names the file, so both front ends always use the same one. On Linux it is
    $XDG_CONFIG_HOME/vantorell/vantorell.settings (~/.config when unset or relative); the file of
    earlier versions (~/Dunmerrick/VANTORELL.settings) is copied there once when it is missing. */
juce::File userSettingsFile();

/** The presets saved in a settings file; empty when the file does not exist or holds none.
    Never throws. */
std::vector<UserPreset> loadUserPresets (juce::File const& settingsFile);

/** Replaces the presets saved in a settings file, keeping its other values; creates the file and
    its folder when missing. @throws std::runtime_error "Could not save presets to PATH" when the
    file cannot be written (the file is then unchanged). */
void saveUserPresets (juce::File const& settingsFile, std::vector<UserPreset> const& presets);

/** The presets of a file written by presets export or the window's Export button, read as
    readRegularFile() reads (a FIFO or a device is refused, and so is a file larger than
    maxPresetFileBytes), as UTF-8 or, where it is not valid UTF-8, as Latin-1. Empty when the file
    holds none.
    @throws std::runtime_error the messages of readRegularFile() for a "presets file". */
std::vector<UserPreset> readUserPresetFile (juce::File const& file);

/** readUserPresetFile(), with refusals receiving one sentence for each entry left out and why
    (see parseUserPresets()). */
std::vector<UserPreset> readUserPresetFile (juce::File const& file, juce::StringArray& refusals);

/** The preset named name (ignoring letter case and surrounding white space), or null. */
UserPreset const* findUserPreset (std::vector<UserPreset> const& presets, juce::String const& name);

/** What importing presets from a file did to a list. */
struct PresetImport
{
    std::vector<UserPreset> presets; /**< the list with the imported presets appended */
    juce::StringArray added;         /**< names of the presets added, as stored */
    juce::StringArray unchanged;     /**< names that were already saved with the same settings */
    juce::StringArray dropped;       /**< names left out because the list was full */
};

/** Appends incoming to list. A preset whose name is taken by a different saved preset is added
    under a new name ("Name (2)", "Name (3)", ...); one whose choices equal those of a saved preset
    of that name, or of one an earlier import renamed ("Name (2)"), is not added again; an id
    already in use is replaced by a new one; presets past maximumUserPresets are dropped. Never
    changes or removes a saved preset. */
PresetImport importUserPresets (std::vector<UserPreset> list, std::vector<UserPreset> const& incoming);

} // namespace vantorell
