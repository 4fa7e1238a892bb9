#pragma once

#include "vantorell/Records.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vantorell
{

/** A stretch of the input's timeline where the true peak is above the ceiling. */
struct PeakOver
{
    double start = 0.0;     /**< seconds on the input's timeline */
    double end = 0.0;       /**< seconds on the input's timeline */
    double peakDb = -100.0; /**< largest true peak in the stretch, dBTP */
};

/** What leveling did to one recording, as series on the input's timeline: short-term loudness
    before and after every 100 ms, the gain that changed one into the other, the content regions and
    the places whose true peak is above the ceiling. Plain data: drawn by ReportPicture and printed
    as JSON by the command line. */
struct LoudnessReport
{
    juce::String name;     /**< what the report is about: the recording's file name */
    double duration = 0.0; /**< the input's length, s */

    std::vector<double> times;  /**< the end of each 100 ms window of the input, s */
    std::vector<double> before; /**< the input's short-term loudness at each time, LUFS (-100 unmeasurable) */
    /** The master's short-term loudness at the same moment of the recording, LUFS (-100
        unmeasurable); nothing where a shortened pause removed that moment. */
    std::vector<std::optional<double>> after;
    /** after minus before, dB; nothing where either is missing or below gainFloorLufs, and for 3 s
        after a shortened pause (where the master's measurement still holds audio from before it). */
    std::vector<std::optional<double>> gain;

    std::vector<Region> regions;       /**< the input's content regions */
    std::vector<PeakOver> oversBefore; /**< the input's true peaks above the ceiling */
    std::vector<PeakOver> oversAfter;  /**< the master's, mapped to the input's timeline */

    double targetLufs = -16.0;        /**< the loudness target, LUFS */
    double ceilingDb = -1.0;          /**< the true-peak ceiling, dBTP */
    double integratedBefore = -100.0; /**< LUFS */
    double integratedAfter = -100.0;  /**< LUFS */
    double truePeakBefore = -100.0;   /**< dBTP */
    double truePeakAfter = -100.0;    /**< dBTP */
    juce::String standard;            /**< the delivery standard read-out (Catalog.h) */
    NoiseReport noise;                /**< noise and hum reduction before leveling (not applied: none) */
    /** What the limiter did to the master, when the report comes from a preview's result (a master
        measured on its own does not say). */
    std::optional<LimitingReport> limiting;
};

/** The one-line read-out of limiting, for the window and the report: "Limiting: at most 2.4 dB,
    3.1 s over 0.5 dB", or when heavy the reason with the hint, "Heavy limiting: at most 8.2 dB, 4.7 s
    over 0.5 dB. Try a loudness target about 3 LU lower (-19 LUFS)." (the result's warnings say why). */
juce::String limitingLine (LimitingReport const& limiting);

/** The report's line on noise and hum, e.g. "Noise floor -52.0 -> -66.3 dBFS in pauses, hum 50.02 Hz
    (6 harmonics) removed"; empty when no noise or hum reduction ran. */
juce::String noiseText (NoiseReport const& noise);

/** Loudness below this on either side gives no gain value: silence has no meaningful change, LUFS. */
inline constexpr double gainFloorLufs = -60.0;

/** A master may differ from its input by this much in length and still share its timeline, s
    (decoders and encoders may add or drop a few milliseconds). */
inline constexpr double sameTimelineSeconds = 0.5;

/** The report of a master whose processed analysis covers the input's timeline through edits
    (null or without spans: the same timeline).

    @param original   the input, analysed with content (its regions are taken as they are)
    @param processed  the master, analysed (with window true peaks)
    @param edits      the pause cuts that made processed from original, or null
    @param settings   the target and the ceiling
    @throws std::runtime_error "The master lasts X s and the input Y s: ..." when processed is not on
            the input's timeline and no edits say how it maps. */
LoudnessReport makeLoudnessReport (juce::String const& name, Analysis const& original,
                                   Analysis const& processed, EditPlan const* edits,
                                   Settings const& settings);

/** The report of a verified preview: its input, its master, its cuts and its settings. */
LoudnessReport makeLoudnessReport (juce::String const& name, Result const& result);

} // namespace vantorell
