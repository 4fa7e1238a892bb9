#pragma once

// The window's list ids for the catalogue's choices. The ids belong to the window alone: the engine
// and the stored presets speak in the catalogue's values.

#include "vantorell/Catalog.h"
#include "vantorell/Engine.h"

#include <juce_core/juce_core.h>

#include <iterator>
#include <optional>

namespace vantorell::choices
{

/** A loudness target and its id in the target box, in the box's order. */
struct TargetItem
{
    LoudnessTarget target;
    int id;
};

/** The target box's items; the ids are kept from earlier versions of the window. */
inline constexpr TargetItem targetItems[] = {
    { LoudnessTarget::Podcast, 1 },   { LoudnessTarget::Louder, 7 }, { LoudnessTarget::Audiobook, 3 },
    { LoudnessTarget::Broadcast, 4 }, { LoudnessTarget::Custom, 8 },
};

/** The target box's id of "Custom...". */
inline constexpr int customTargetId = 8;

/** The processing preset box's id of "Custom"; the built-in styles are their enum value + 1. */
inline constexpr int customPresetId = 4;
/** The processing preset box's id of the first stored preset; the others follow in list order. */
inline constexpr int firstUserPresetId = 100;

/** The pause preset box's id of "Custom"; the built-in presets are their enum value + 1. */
inline constexpr int customPauseId = 4;

/** The target box's id of a target. */
inline int targetId (LoudnessTarget target)
{
    for (auto const& item : targetItems)
        if (item.target == target)
            return item.id;
    return targetItems[0].id;
}

/** The target of a target box id; Podcast for ids the box does not have. */
inline LoudnessTarget targetOfId (int id)
{
    for (auto const& item : targetItems)
        if (item.id == id)
            return item.target;
    return LoudnessTarget::Podcast;
}

/** The window's text for a fixed target, e.g. "Podcast  |  -16 LUFS". */
inline juce::String targetText (LoudnessTargetEntry const& entry)
{
    return juce::String (entry.label) + "  |  " + juce::String (juce::roundToInt (entry.lufs)) + " LUFS";
}

/** The window's text for the custom target at a level, LUFS, e.g. "Custom  |  -20.0 LUFS". */
inline juce::String customTargetText (double lufs)
{
    return juce::String (customTargetLabel) + "  |  " + juce::String (lufs, 1) + " LUFS";
}

/** The format box's id of a format: its position in exportFormats + 1 (1 for formats not offered). */
inline int formatId (ExportFormat const& format)
{
    return (int) exportFormatIndex (format).value_or (0) + 1;
}

/** The format of a format box id (WAV 24-bit for ids the box does not have). */
inline ExportFormat formatOfId (int id)
{
    return exportFormats[id >= 1 && id <= (int) exportFormatCount ? id - 1 : 0];
}

/** The file extension of a format, without the dot: "wav", "flac" or "mp3". */
inline juce::String formatExtension (ExportFormat const& format)
{
    return format.mp3 ? "mp3" : format.flac ? "flac" : "wav";
}

/** The true-peak ceiling of the preview for a delivery format, dBTP: the product's ceiling for a
    WAV, lower for an MP3 so that its encoding meets the product's ceiling at the first try. */
inline double previewCeiling (ExportFormat const& format)
{
    return format.mp3 ? mp3PreviewCeiling (format.kbps) : Settings{}.truePeakCeiling;
}

/** The window's text for a format, e.g. "WAV / 24-bit PCM", "FLAC / 24-bit lossless" or "MP3 / 192
    kbps - Default". */
inline juce::String formatText (ExportFormat const& format)
{
    if (format.flac)
        return "FLAC / " + juce::String (format.bitDepth) + "-bit lossless";
    if (! format.mp3)
        return "WAV / " + juce::String (format.bitDepth) + "-bit PCM";
    auto const* note = mp3BitrateNote (format.kbps);
    return "MP3 / " + juce::String (format.kbps) + " kbps" +
           (note != nullptr ? " - " + juce::String (note) : "");
}

/** The preset box's id of a built-in leveling style, or customPresetId for none. */
inline int processingId (std::optional<ProcessingPreset> preset)
{
    return preset ? (int) *preset + 1 : customPresetId;
}

/** The built-in leveling style of a preset box id, or none for Custom and stored presets. */
inline std::optional<ProcessingPreset> processingOfId (int id)
{
    if (id < 1 || id > (int) std::size (levelingStyles))
        return {};
    return levelingStyles[id - 1].preset;
}

/** The pause preset box's id of a built-in pause preset, or customPauseId for none. */
inline int pauseId (std::optional<PausePreset> preset)
{
    return preset ? (int) *preset + 1 : customPauseId;
}

/** The built-in pause preset of a pause preset box id, or none for Custom. */
inline std::optional<PausePreset> pauseOfId (int id)
{
    if (id < 1 || id > (int) std::size (pausePresets))
        return {};
    return pausePresets[id - 1].preset;
}

/** The speed box's id of a monitoring speed (its position in speedSteps + 1), or 0 when not offered. */
inline int speedId (double speed)
{
    for (int i = 0; i < (int) std::size (speedSteps); ++i)
        if (speedSteps[i].speed == speed)
            return i + 1;
    return 0;
}

/** The monitoring speed of a speed box id; ids beyond the box are clamped to its ends. */
inline double speedOfId (int id)
{
    return speedSteps[juce::jlimit (1, (int) std::size (speedSteps), id) - 1].speed;
}

} // namespace vantorell::choices
