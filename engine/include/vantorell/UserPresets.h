#pragma once

#include "vantorell/Records.h"

#include <vector>

namespace vantorell
{

/** A named set of processing, pause, loudness-target and export choices saved by the user.
    The list ids match the choice lists of the main window. */
struct UserPreset
{
    juce::String id;    /**< stable identifier, unique in the list (compared exactly) */
    juce::String name;  /**< display name, 1 to 64 characters, unique in the list ignoring letter case */
    Settings settings;  /**< the stored settings; fields that are not stored keep their defaults */
    int profile = 1;    /**< loudness target: 1 podcast -16, 3 audiobook -18, 4 broadcast -23, 7 louder -14,
                             8 custom (settings.targetLUFS), all LUFS */
    int format = 1;     /**< export: 1 WAV 24-bit, 2 WAV 16-bit, 3..6 MP3 at 128, 192, 256, 320 kbps */
    int processing = 1; /**< 1 Balanced, 2 Gentle, 3 Maximum leveling, 4 Custom (ProcessingPreset + 1) */
    int pauses = 1;     /**< 1 Natural, 2 Tighter pacing, 3 Compact, 4 Custom (PausePreset + 1) */
};

/** Writes the whole list as the stored JSON document (version 2, presets in list order), with the
    members of each preset in a fixed order. Writes whatever the records hold, without checks. */
juce::String serializeUserPresets (std::vector<UserPreset> const& presets);

/** Rebuilds the list from a stored document of version 1 or 2. Never throws. Entries that are not
    valid are left out one by one; an empty, malformed or unknown document gives an empty list.
    At most 50 presets are returned, in document order; later duplicates of an id or of a name
    (ignoring letter case and surrounding white space) are dropped. Settings that are not stored keep
    their defaults, and bitDepth is 16 for format 2, otherwise 24. */
std::vector<UserPreset> parseUserPresets (juce::String const& text);

/** Starting settings offered by the preset helper: defaults with the Gentle preset for choice 1,
    Maximum leveling without content awareness (speechAware and protectMusic off) for choice 2, and
    Balanced for any other choice; shortenPauses as given. */
Settings helperPreset (int choice, bool shortenPauses);

} // namespace vantorell
