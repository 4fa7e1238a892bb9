#pragma once

#include "vantorell/Catalog.h"
#include "vantorell/Tags.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vantorell
{

/** The cancel flag every long call of the engine and the comparison player polls: raised by
    another thread, it makes the call throw Cancelled at its next block. */
using CancelFlag = std::atomic<bool>;

/** Length of one analysis window (Analysis::windows, the leveling envelope's step, the bleed
    detector's decision), s. */
inline constexpr double analysisWindowSeconds = 0.1;

/** Progress report: a fraction from 0 to 1 and a short text. May be empty; called on the worker thread. */
using ProgressCallback = std::function<void (double, juce::String const&)>;

/** One span of the source timeline, in seconds. */
struct TimeRange
{
    double start = 0.0; /**< seconds */
    double end = 0.0;   /**< seconds */
};

/** Everything one processing job needs to know. Defaults are the program's defaults: the choices
    the catalogue offers (Catalog.h) start at its defaults, the leveler's tuning is its own. */
struct Settings
{
    double targetLUFS = defaultTargetLufs;   /**< integrated-loudness target, LUFS (-60..-6, Catalog.h) */
    double truePeakCeiling = defaultCeiling; /**< true-peak ceiling of the output, dBTP (<= 0) */
    double strength = defaultLevelingStyle.strength; /**< share of each phrase's gap to the central speech
                                                          level closed, 0..1 */
    double maxBoostDb = 10.0;                        /**< largest envelope boost, dB */
    double maxCutDb = 12.0;                          /**< largest envelope cut, dB (positive) */
    double attackSeconds = 0.4;         /**< length of a falling gain change inside a phrase, s */
    double releaseSeconds = 1.5;        /**< length of a rising gain change inside a phrase, s */
    /** soft-knee compressor threshold, dBFS for a recording at -23 LUFS: it moves with the
        recording's integrated loudness, so the same recording louder or quieter is compressed
        alike (a silent one keeps it as it stands) */
    double compressThresholdDb = -18.0;
    double compressRatio = 1.5;         /**< compressor ratio */
    bool compress = true;               /**< compressor on */
    bool speechAware = true;            /**< content-aware leveling */
    bool protectMusic = true;           /**< music and effects bypass leveling (with speechAware only) */
    double naturalness =
        defaultLevelingStyle.naturalness; /**< 0..100; higher means gentler, slower leveling */
    Preservation preservation =
        defaultLevelingStyle.preservation;  /**< leveling of mixed and uncertain content */
    std::vector<TimeRange> protectedRanges; /**< spans never leveled and never cut */
    std::vector<TimeRange> speechRanges;    /**< spans labelled speech whatever the content estimate */
    std::vector<TimeRange> bleedRanges;     /**< voice-track spans of other voices only: held as pauses */
    int bitDepth = defaultWavBitDepth;      /**< PCM bits of the verified preview and WAV export: 16 or 24 */
    int bleedReduction = defaultBleedReduction; /**< multi-track bleed reduction strength 0 (off) .. 3 */
    bool shortenPauses = false;                 /**< shorten long quiet interior pauses */
    bool trimEdges = false;                     /**< trim quiet leading and trailing gaps */
    double minimumPause = defaultPausePreset.minimumPause;   /**< shortest quiet gap that is shortened, s */
    double retainedPause = defaultPausePreset.retainedPause; /**< pause length kept where a pause is
                                                                  shortened, s */
    double pauseThresholdDb = -50.0;       /**< RMS level below which a window can count as pause, dB */
    std::vector<TimeRange> restoredPauses; /**< pauses the user chose to keep */
    std::optional<Tags> tags;              /**< tags written into the output; unset: the input's own */
    double outputSampleRate =
        defaultOutputSampleRate; /**< rate of the delivered audio, Hz; 0 keeps the source's */
    /** When set: the whole-file RMS target of the output, dBFS (-60..-6), which replaces targetLUFS. */
    std::optional<double> targetRmsDb;
    /** Broadband noise reduction, learnt from the pauses; applied before leveling. */
    NoiseReduction noiseReduction = defaultNoiseReduction;
    /** Mains hum removal, applied before leveling. */
    HumRemoval humRemoval = defaultHumRemoval;
    /** Corner of the rumble high-pass filter, Hz (see Catalog.h for the range); 0 is off. */
    double highPassHz = defaultHighPassHz;
};

/** Spectral and stereo summary of one analysis window. Ratios are 0..1 of analysed power. */
struct SpectralFeatures
{
    double speechBandRatio = 0.0;      /**< power 100..4000 Hz / analysed power */
    double lowBandRatio = 0.0;         /**< power below 200 Hz / analysed power */
    double highBandRatio = 0.0;        /**< power above 5000 Hz / analysed power */
    double spectralFlatness = 1.0;     /**< geometric over arithmetic mean of bin powers, 0..1 */
    double peakConcentration = 0.0;    /**< eight strongest bins / analysed power */
    double spectralFlux = 0.0;         /**< change of the normalised spectrum per frame */
    double sideEnergyRatio = 0.0;      /**< side / (side + mid) energy, 0..1 */
    std::array<double, 12> cepstrum{}; /**< mean mel cepstrum c1..c12 (natural-log mel energies, DCT-II) */
    double harmonicity = 0.0;          /**< mean autocorrelation peak in the 60..400 Hz pitch range, 0..1 */
    double voicedFraction = 0.0;       /**< share of frames whose harmonicity marks them voiced, 0..1 */
    double centroidHz = 0.0;           /**< mean spectral centroid of the analysed band, Hz */
    double modulation = 0.0; /**< share of the last second's frame-level envelope power at 3..5 Hz, 0..1 */
    bool valid = false;      /**< at least one spectral frame completed in the window */
};

/** One 100 ms analysis window of the source (the last one may be shorter). */
struct Window
{
    double start = 0.0;    /**< seconds */
    double rmsDb = -100.0; /**< RMS over all channels, dBFS; -100 when unmeasurable */
    double gainDb = 0.0;   /**< leveling envelope gain, dB */
    float peak = 0.0f;     /**< largest absolute sample, linear */
    /** largest true peak in the window, dBTP: exact above -6 dBTP, at most -6 below */
    double truePeakDb = -100.0;
    double momentaryLufs = -100.0;                /**< momentary loudness at the window's end, LUFS */
    double shortTermLufs = -100.0;                /**< short-term loudness at the window's end, LUFS */
    SpectralFeatures features;                    /**< spectral summary; defaults when extraction is off */
    ContentType content = ContentType::Uncertain; /**< content estimate */
    double confidence = 0.0;                      /**< confidence of content, 0..1 */
    double speechProbability = 0.0;               /**< smoothed probability that speech is present, 0..1 */
    double musicProbability = 0.0;                /**< smoothed probability that music is present, 0..1 */
    double allowance = 1.0;                       /**< fraction of leveling the window may receive, 0..1 */
    double protectionRamp = 1.0;                  /**< taper next to protected or quiet windows, 0..1 */
    bool isProtected = false;                     /**< in a protected range or protected music/effects */
};

/** A run of consecutive windows with the same content and protection. */
struct Region
{
    double start = 0.0; /**< seconds */
    double end = 0.0;   /**< seconds, never past the file's duration */
    ContentType content = ContentType::Uncertain;
    double confidence = 0.0; /**< smallest window confidence in the run */
    bool isProtected = false;
};

/** Measurements of one audio file. Levels are -100 where nothing could be measured. */
struct Analysis
{
    double integratedLufs = -100.0; /**< EBU R128 integrated loudness, LUFS */
    double loudnessRange = 0.0;     /**< EBU R128 loudness range, LU */
    double truePeakDb = -100.0;     /**< largest true peak, dBTP */
    double samplePeakDb = -100.0;   /**< largest sample peak, dBFS */
    double duration = 0.0;          /**< seconds */
    double sampleRate = 0.0;        /**< Hz */
    int channels = 0;               /**< 1 or 2 */
    std::vector<Window> windows;    /**< one per 100 ms, in time order */
    std::vector<float> overview;    /**< peak of each block of max(1, ceil(length / 4096)) samples */
    std::vector<Region> regions;    /**< content regions */
    double speechSeconds = 0.0;     /**< 0.1 s per confident speech window */
};

/** Confidence from which a Speech window counts as speech time (Analysis::speechSeconds) and gets
    the full leveling allowance, 0..1. */
inline constexpr double confidentSpeech = 0.6;

/** The label of a content type as the window, the report and the command line show it; "Uncertain"
    for values outside the enumeration. */
char const* contentName (ContentType type) noexcept;

/** What a long call throws when its cancel flag was raised: a failure of nothing, so callers can
    tell it from a real one by its type. what() is "Cancelled". */
struct Cancelled : std::runtime_error
{
    Cancelled()
        : std::runtime_error ("Cancelled")
    {
    }
};

/** The format of an audio file as the engine reads it. */
struct AudioFileInfo
{
    double sampleRate = 0.0; /**< Hz */
    int channels = 0;        /**< 1 or 2 */
    juce::int64 frames = 0;  /**< samples per channel */
};

/** Owner of one temporary audio file: the destructor deletes it (and the process stops holding it
    for the cleanup after an interrupt). Always held by shared_ptr. */
struct ComparisonAsset
{
    ComparisonAsset() = default;
    explicit ComparisonAsset (juce::File f)
        : file (std::move (f))
    {
    }
    ~ComparisonAsset();
    ComparisonAsset (ComparisonAsset const&) = delete;
    ComparisonAsset& operator= (ComparisonAsset const&) = delete;

    juce::File file; /**< the owned temporary file */
};

/** One planned pause cut on the source timeline, seconds. Inactive cuts were restored by the user. */
struct Cut
{
    double start = 0.0;
    double end = 0.0;
    bool active = true;
};

/** A kept stretch: source [sourceStart, sourceEnd) plays from outputStart on the output timeline. */
struct EditSpan
{
    double sourceStart = 0.0;
    double sourceEnd = 0.0;
    double outputStart = 0.0;
};

/** The pause cuts planned for one recording. */
struct EditPlan
{
    double sourceDuration = 0.0; /**< seconds */
    double outputDuration = 0.0; /**< seconds after all active cuts */
    std::vector<Cut> cuts;       /**< every planned cut in time order, active or not */
    std::vector<EditSpan> spans; /**< kept stretches in time order */

    /** True when at least one cut is active. */
    bool hasCuts() const noexcept;

    /** Source time (s) of an output time (s); clamped to the plan. */
    double toSource (double outputTime) const noexcept;

    /** Output time (s) of a source time (s); a time inside a cut maps to the junction. */
    double toOutput (double sourceTime) const noexcept;
};

/** What the peak limiter did to a rendered programme. */
struct LimitingReport
{
    double maxReductionDb = 0.0; /**< largest gain reduction, dB (0 = never limited) */
    double limitedSeconds = 0.0; /**< time with more than 0.5 dB of reduction, s */
    double heavySeconds = 0.0;   /**< time with more than 3 dB of reduction, s */
    /** largest reduction of the peak compressor ahead of the limiter, dB (0 = none): it lowers
        the peaks near the ceiling by a fixed ratio, so the limiter only catches what is left */
    double peakCompressionDb = 0.0;
    /** Limiting past the heavy mark (a deepest reduction over 6 dB, or more than 1 % of the
        programme reduced by more than 3 dB): the limiter shapes the sound rather than catching stray
        peaks. Set with the result's warnings. */
    bool heavy = false;
    /** When heavy, what would keep the limiter light, e.g. "a loudness target about 3 LU lower (-19
        LUFS)"; else empty. */
    juce::String hint;
};

/** The user's words for a limiting report, e.g. "at most 2.4 dB, 3.1 s over 0.5 dB" or "none". */
juce::String limitingText (LimitingReport const& report);

/** What noise and hum reduction found and did. Levels are -100 where nothing was measured. */
struct NoiseReport
{
    bool applied = false;           /**< any of noise reduction, hum removal or high-pass ran */
    double floorBeforeDb = -100.0;  /**< RMS of the pauses before noise and hum reduction, dBFS */
    double floorAfterDb = -100.0;   /**< RMS of the same pauses after it, dBFS */
    double humHz = 0.0;             /**< mains frequency removed (50 or 60), 0 when none */
    double humFundamentalHz = 0.0;  /**< mean tracked fundamental of the hum, Hz; 0 when none */
    int humHarmonics = 0;           /**< number of hum harmonics removed (the fundamental counts) */
    double pauseSeconds = 0.0;      /**< length of the pauses the noise was learnt from, s */
};

/** Outcome of one processing run. Move-only: the view keeps it behind a shared_ptr. */
struct Result
{
    Result() = default;
    Result (Result&&) = default;
    Result& operator= (Result&&) = default;
    Result (Result const&) = delete;
    Result& operator= (Result const&) = delete;

    Analysis original;       /**< the input, with content estimates, protection and envelope gains */
    Analysis processed;      /**< the verified preview (levels only) */
    Analysis comparison;     /**< what plays as "Original": the input with the same cuts */
    juce::File previewFile;  /**< the verified preview (16- or 24-bit WAV) */
    juce::String message;    /**< summary for the user */
    EditPlan edits;          /**< planned pause cuts */
    Settings settings;       /**< what the preview was made with */
    LimitingReport limiting; /**< what the limiter did to the verified preview */
    /** Heavy limiting and music the limiter has to take, one sentence each with what would help;
        also at the end of message. */
    juce::StringArray warnings;
    std::shared_ptr<ComparisonAsset> comparisonAsset; /**< edited input; null without cuts */
    std::shared_ptr<ComparisonAsset> previewAsset;    /**< owner of the preview file */
    Tags tags;                     /**< written into the preview (chapters on its timeline) and its exports */
    juce::StringArray tagWarnings; /**< what could not be kept of the tags, one sentence each */
    NoiseReport noise;             /**< noise and hum reduction; not applied when all are off */
};

/** Returns base with speechAware and protectMusic on and, for known presets, strength,
    naturalness and preservation from the preset table. */
Settings processingPreset (ProcessingPreset preset, Settings const& base);

/** Returns base with minimumPause and retainedPause from the preset table; unknown values change nothing. */
Settings pausePreset (PausePreset preset, Settings const& base);

} // namespace vantorell
