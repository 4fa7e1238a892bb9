#pragma once

#include "vantorell/Catalog.h"
#include "vantorell/Records.h"

#include <optional>
#include <vector>

namespace vantorell
{

/** Most presets the store keeps. */
inline constexpr int maximumUserPresets = 50;
/** Longest preset name, characters. */
inline constexpr int maximumPresetNameLength = 64;

/** A named set of processing, pause, loudness-target and export choices saved by the user. */
struct UserPreset
{
    juce::String id;   /**< stable identifier, unique in the list (compared exactly) */
    juce::String name; /**< display name, 1 to 64 characters, unique in the list ignoring letter case */
    Settings settings; /**< the stored settings; fields that are not stored keep their defaults */
    /** The loudness target; settings.targetLUFS holds its level (the custom level for Custom). */
    LoudnessTarget target = LoudnessTarget::Podcast;
    /** One of exportFormats; settings.bitDepth follows it. */
    ExportFormat format;
    /** The delivered true-peak ceiling, dBTP (ceilingMinimum..ceilingMaximum); settings.truePeakCeiling
        is not stored (it is the preview's, which an MP3 format lowers). */
    double ceiling = -1.0;
    /** The built-in leveling style the settings came from; none for Custom. */
    std::optional<ProcessingPreset> processing = ProcessingPreset::Balanced;
    /** The built-in pause preset the settings came from; none for Custom. */
    std::optional<PausePreset> pauses = PausePreset::Natural;
};

/** Writes the whole list as the stored JSON document (version 3, presets in list order), with the
    members of each preset in a fixed order, as toJsonText() writes JSON. The document stores the
    choices as numbers: "profile" 1 podcast, 3 audiobook, 4 broadcast, 7 louder, 8 custom; "format"
    by name (exportFormatName(): "wav-24", "mp3-192"; a format the catalogue does not offer is
    stored as the first one);
    "processing" and "pauses" the preset + 1, 4 for Custom. Writes whatever else the records hold, without
   checks. */
juce::String serializeUserPresets (std::vector<UserPreset> const& presets);

/** Rebuilds the list from a stored document of version 1, 2 or 3 (versions 1 and 2 store "format"
    as a position 1..8 in storedFormatsBeforeNames, version 3 by name). Never throws. Entries that are not
    valid are left out one by one; an empty, malformed or unknown document gives an empty list.
    At most 50 presets are returned, in document order; later duplicates of an id or of a name
    (ignoring letter case and surrounding white space) are dropped. Settings that are not stored keep
    their defaults, targetLUFS is the fixed target's level unless the target is Custom, and bitDepth
    follows the format (16 for WAV 16-bit, otherwise 24). "ceiling" (dBTP, -6..-0.1) and
    "outputSampleRate" (one of outputSampleRates) may be absent (older documents: the defaults), and
    so may "noiseReduction" and "humRemoval" (0..3, the enums' values) and "highPassHz" (0 off, or
    highPassMinimum..highPassMaximum). */
std::vector<UserPreset> parseUserPresets (juce::String const& text);

/** parseUserPresets(), with refusals receiving one sentence, in document order, for each entry
    left out ("Preset 2 ("Talk") was left out: "profile" must be a whole number from 1 to 8 (got
    1.5).", "... the name has 70 characters. Use up to 64 characters.") or for a document that holds
    no list ("It has no "presets" list."). Entries past the 50th are not read and not reported.
    Stored choices ("profile", "processing", "pauses", "preservation", and "format" before version
    3) must be whole numbers. */
std::vector<UserPreset> parseUserPresets (juce::String const& text, juce::StringArray& refusals);

/** Starting settings offered by the preset helper: defaults with the Gentle preset for choice 1,
    Maximum leveling without content awareness (speechAware and protectMusic off) for choice 2, and
    Balanced for any other choice; shortenPauses as given. */
Settings helperPreset (int choice, bool shortenPauses);

} // namespace vantorell
