#pragma once

// The window's list ids for the catalogue's choices. The ids belong to the window alone: the engine
// and the stored presets speak in the catalogue's values.

#include "vantorell/Catalog.h"
#include "vantorell/Delivery.h"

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

/** The target box's id of the ACX audiobook delivery: an RMS target that also fixes the format,
    the ceiling and the sample rate. */
inline constexpr int acxTargetId = 9;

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

/** The window's text for the ACX delivery, "Audiobook (ACX)  |  -20 dBFS RMS". */
inline juce::String acxTargetText()
{
    return juce::String (acxDelivery.label) + "  |  " +
           juce::String (juce::roundToInt (acxDelivery.rmsTargetDb)) + " dBFS RMS";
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

/** The preservation box's id of a preservation: its position in preservations + 1 (the default's
    for values outside the enum). */
inline int preservationId (Preservation preservation)
{
    for (size_t i = 0; i < std::size (preservations); ++i)
        if (preservations[i].preservation == preservation)
            return (int) i + 1;
    return preservationId (defaultLevelingStyle.preservation);
}

/** The preservation of a preservation box id (the default for ids the box does not have). */
inline Preservation preservationOfId (int id)
{
    return id >= 1 && id <= (int) std::size (preservations) ? preservations[id - 1].preservation
                                                            : defaultLevelingStyle.preservation;
}

/** The file extension of a format, without the dot: "wav", "flac", "mp3", "m4a" or "opus". */
inline juce::String formatExtension (ExportFormat const& format)
{
    return encodingEntry (format.encoding).extension;
}

/** The true-peak ceiling of the preview for a delivery format under the delivered ceiling (dBTP):
    the ceiling itself for a WAV, lower for an MP3 so that its encoding meets the ceiling at the
    first try. */
inline double previewCeiling (ExportFormat const& format, double ceiling = Settings{}.truePeakCeiling)
{
    Settings delivered;
    delivered.truePeakCeiling = ceiling;
    return previewSettings (delivered, format).truePeakCeiling;
}

/** The ceiling box's id of a ceiling (dBTP): its position in ceilingChoices + 1; 0 when not listed. */
inline int ceilingId (double ceiling)
{
    for (int i = 0; i < (int) std::size (ceilingChoices); ++i)
        if (ceilingChoices[i] == ceiling)
            return i + 1;
    return 0;
}

/** The ceiling (dBTP) of a ceiling box id; the product's default for ids the box does not have. */
inline double ceilingOfId (int id)
{
    return id >= 1 && id <= (int) std::size (ceilingChoices) ? ceilingChoices[id - 1]
                                                             : Settings{}.truePeakCeiling;
}

/** The window's text for a ceiling, e.g. "-1.0 dBTP". */
inline juce::String ceilingText (double ceiling)
{
    return juce::String (ceiling, 1) + " dBTP";
}

/** The sample rate box's id of an output rate (Hz, 0 for the source's): its position in
    outputSampleRates + 1; 0 when not offered. */
inline int sampleRateId (double hz)
{
    for (int i = 0; i < (int) std::size (outputSampleRates); ++i)
        if (outputSampleRates[i].hz == hz)
            return i + 1;
    return 0;
}

/** The output rate (Hz, 0 for the source's) of a sample rate box id; the source's for ids the box
    does not have. */
inline double sampleRateOfId (int id)
{
    return id >= 1 && id <= (int) std::size (outputSampleRates) ? outputSampleRates[id - 1].hz : 0.0;
}

/** The window's text for a format, e.g. "WAV / 24-bit PCM", "FLAC / 24-bit lossless" or "MP3 / 192
    kbps - Default". */
inline juce::String formatText (ExportFormat const& format)
{
    juce::String const label = encodingEntry (format.encoding).label;
    if (format.encoding == Encoding::flac)
        return label + " / " + juce::String (format.bitDepth) + "-bit lossless";
    if (! format.lossy())
        return label + " / " + juce::String (format.bitDepth) + "-bit PCM";
    auto const* note = bitrateNote (format.encoding, format.kbps);
    return label + " / " + juce::String (format.kbps) + " kbps" +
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
