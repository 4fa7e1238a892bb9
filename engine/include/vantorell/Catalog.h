#pragma once

// The product catalogue: every choice the program offers (loudness targets, leveling styles, pause
// presets, export formats, monitoring speeds, the track limit) with the values the engine uses and
// the labels the window and the command line show. The window, the command line and the stored
// presets read these tables; none of them repeats a value. The defaults of Settings (Records.h)
// are read from here too.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace vantorell
{

//==============================================================================
// Loudness targets

/** The loudness targets the program offers; Custom takes its level from Settings::targetLUFS. */
enum class LoudnessTarget
{
    Podcast,
    Louder,
    Audiobook,
    Broadcast,
    Custom
};

/** One fixed loudness target. */
struct LoudnessTargetEntry
{
    LoudnessTarget target;
    char const* name;  /**< the command line's word for it (--target NAME) */
    char const* label; /**< what the window shows before the level */
    double lufs;       /**< integrated-loudness target, LUFS */
};

/** The fixed targets in the order the window lists them (Custom follows them). */
inline constexpr LoudnessTargetEntry loudnessTargets[] = {
    { LoudnessTarget::Podcast, "podcast", "Podcast", -16.0 },
    { LoudnessTarget::Louder, "louder", "Louder", -14.0 },
    { LoudnessTarget::Audiobook, "audiobook", "Audiobook", -18.0 },
    { LoudnessTarget::Broadcast, "broadcast", "Broadcast", -23.0 },
};

/** The target the program starts at. */
inline constexpr LoudnessTarget defaultLoudnessTarget = LoudnessTarget::Podcast;

/** The label of the custom target in lists. */
inline constexpr char const* customTargetLabel = "Custom";

/** Lowest loudness (or RMS) target the engine accepts, LUFS (dBFS). */
inline constexpr double customTargetMinimum = -60.0;
/** Highest loudness (or RMS) target the engine accepts, LUFS (dBFS): louder than this leaves the
    limiter too little room. */
inline constexpr double customTargetMaximum = -6.0;

/** The catalogue entry of a fixed target, or null for Custom (and for values outside the enum). */
constexpr LoudnessTargetEntry const* loudnessTargetEntry (LoudnessTarget target) noexcept
{
    for (auto const& entry : loudnessTargets)
        if (entry.target == target)
            return &entry;
    return nullptr;
}

/** The level of a target, LUFS: the catalogue's for a fixed one, custom for Custom. */
constexpr double targetLevel (LoudnessTarget target, double custom) noexcept
{
    auto const* entry = loudnessTargetEntry (target);
    return entry != nullptr ? entry->lufs : custom;
}

/** The level of the default target, LUFS (Settings::targetLUFS unless chosen otherwise). */
inline constexpr double defaultTargetLufs = loudnessTargetEntry (defaultLoudnessTarget)->lufs;

//==============================================================================
// Delivery standards

/** One delivery standard the read-outs name when a master meets it. */
struct DeliveryStandardEntry
{
    double lufs;            /**< its integrated-loudness target, LUFS (LKFS) */
    double toleranceLu;     /**< how far the measured loudness may lie from lufs, LU */
    double truePeakMaximum; /**< the highest true peak it allows, dBTP */
    char const* meets;      /**< the read-out of a master that meets it */
    char const* misses;     /**< the read-out of a master made for it that does not */
};

/** The delivery standards, one per target level: podcast platforms (-16 LUFS, true peak at most
    -1 dBTP, +-1 LU), EBU R128 (-23 LUFS +-0.5 LU, -1 dBTP) and ATSC A/85 (-24 LKFS +-2 dB, -2 dBTP). */
inline constexpr DeliveryStandardEntry deliveryStandards[] = {
    { -16.0, 1.0, -1.0, "Meets Podcast (-16 LUFS, -1 dBTP)", "Misses Podcast (-16 LUFS, -1 dBTP)" },
    { -23.0, 0.5, -1.0, "Meets EBU R128 (-23 LUFS, -1 dBTP)", "Misses EBU R128 (-23 LUFS, -1 dBTP)" },
    { -24.0, 2.0, -2.0, "Meets ATSC A/85 (-24 LKFS, -2 dBTP)", "Misses ATSC A/85 (-24 LKFS, -2 dBTP)" },
};

/** The read-out for a target that no delivery standard uses. */
inline constexpr char const* noDeliveryStandard = "No delivery standard at this target";

/** Targets within this of a standard's level are made for it, LU (custom levels are typed). */
inline constexpr double standardTargetMatchLu = 0.05;

/** The delivery standard a loudness target (LUFS) is made for, or null when none uses it. */
constexpr DeliveryStandardEntry const* deliveryStandardFor (double targetLufs) noexcept
{
    for (auto const& entry : deliveryStandards)
        if (targetLufs >= entry.lufs - standardTargetMatchLu &&
            targetLufs <= entry.lufs + standardTargetMatchLu)
            return &entry;
    return nullptr;
}

/** The read-out naming the delivery standard of a master made for targetLufs that measured
    integratedLufs (LUFS) and truePeakDb (dBTP): the standard's "Meets ..." when both its loudness
    tolerance and its true-peak rule hold, its "Misses ..." when not, and noDeliveryStandard for a
    target that no standard uses. */
constexpr char const* deliveryStandardText (double targetLufs, double integratedLufs,
                                            double truePeakDb) noexcept
{
    auto const* entry = deliveryStandardFor (targetLufs);
    if (entry == nullptr)
        return noDeliveryStandard;
    bool const loudness = integratedLufs >= entry->lufs - entry->toleranceLu &&
                          integratedLufs <= entry->lufs + entry->toleranceLu;
    return loudness && truePeakDb <= entry->truePeakMaximum ? entry->meets : entry->misses;
}

//==============================================================================
// Content types and their colours

/** Content estimate of a window or region. Stored as an int-compatible enumeration. */
enum class ContentType : int
{
    Speech = 0,
    Music = 1,
    Mixed = 2,
    Effects = 3,
    Quiet = 4,
    Uncertain = 5
};

/** The colour of each content type in the timeline and the loudness report, 0xAARRGGBB, indexed by
    ContentType (speech, music, mixed, effects, quiet, uncertain). */
inline constexpr juce::uint32 contentColours[] = { 0xff41936b, 0xff9376c9, 0xff5c94c7,
                                                   0xffca9158, 0xffb1bbb6, 0xffd6dcd8 };

/** The colour of a content type, 0xAARRGGBB; values outside the enum get Uncertain's. */
constexpr juce::uint32 contentColour (ContentType type) noexcept
{
    auto const index = (int) type;
    return contentColours[index >= 0 && index < 6 ? index : (int) ContentType::Uncertain];
}

//==============================================================================
// Leveling styles and pause presets

/** How much of mixed and uncertain content leveling may change. The enum's values are the
    numbers stored presets hold; every word, label and effect is in the preservations table. */
enum class Preservation : int
{
    High = 0,
    Balanced = 1,
    MaximumConsistency = 2
};

/** One mix preservation choice. */
struct PreservationEntry
{
    Preservation preservation;
    char const* name;          /**< the command line's word for it (--preservation NAME) */
    char const* label;         /**< what the window shows */
    double mixedAllowance;     /**< share of full leveling a Mixed window receives, 0..1 */
    double uncertainAllowance; /**< share an Uncertain window (or unprotected music) receives, 0..1 */
};

/** The preservation choices in list order (the enum's order). Mixed windows carry a voice over
    a bed, so they get more leveling than uncertain ones, whose voice is in doubt; High gives them
    under a tenth of full leveling, Maximum consistency up to about a third. */
inline constexpr PreservationEntry preservations[] = {
    { Preservation::High, "high", "High preservation", 0.08, 0.03 },
    { Preservation::Balanced, "balanced", "Balanced preservation", 0.18, 0.08 },
    { Preservation::MaximumConsistency, "maximum", "Maximum consistency", 0.30, 0.15 },
};

/** The catalogue entry of a preservation, or null for values outside the enum. */
constexpr PreservationEntry const* preservationEntry (Preservation preservation) noexcept
{
    for (auto const& entry : preservations)
        if (entry.preservation == preservation)
            return &entry;
    return nullptr;
}

/** The preservation a stored preset's number names (0 High, 1 Balanced, 2 Maximum consistency),
    or nothing for another number. */
constexpr std::optional<Preservation> preservationOfStoredNumber (int number) noexcept
{
    for (auto const& entry : preservations)
        if ((int) entry.preservation == number)
            return entry.preservation;
    return std::nullopt;
}

/** The number stored presets hold for a preservation (its enum value). */
constexpr int storedPreservationNumber (Preservation preservation) noexcept
{
    return (int) preservation;
}

/** Built-in leveling styles; their labels and command-line names are in levelingStyles. */
enum class ProcessingPreset
{
    Balanced = 0,
    Gentle = 1,
    MaximumLeveling = 2
};

/** One built-in leveling style with the values processingPreset() gives. The strength is the share
    of a level difference between voices that is closed: Balanced leaves about a tenth of it,
    Gentle about a quarter, Maximum none (within its wider gain range). */
struct LevelingStyleEntry
{
    ProcessingPreset preset;
    char const* name;          /**< the command line's word for it (--preset NAME) */
    char const* label;         /**< what the window shows */
    double strength;           /**< Settings::strength, 0..1 */
    double naturalness;        /**< Settings::naturalness, 0..100 */
    Preservation preservation; /**< Settings::preservation */
};

/** The built-in leveling styles in list order (the enum's order). */
inline constexpr LevelingStyleEntry levelingStyles[] = {
    { ProcessingPreset::Balanced, "balanced", "Balanced - Default", 0.9, 70.0, Preservation::Balanced },
    { ProcessingPreset::Gentle, "gentle", "Gentle", 0.75, 90.0, Preservation::High },
    { ProcessingPreset::MaximumLeveling, "maximum", "Maximum leveling", 1.0, 0.0, Preservation::MaximumConsistency },
};

/** The leveling style the program starts with: its values are the defaults of Settings. */
inline constexpr LevelingStyleEntry defaultLevelingStyle = levelingStyles[0];

/** Built-in pause presets; their labels and command-line names are in pausePresets. */
enum class PausePreset
{
    Natural = 0,
    TighterPacing = 1,
    Compact = 2
};

/** One built-in pause preset with the values pausePreset() gives. */
struct PausePresetEntry
{
    PausePreset preset;
    char const* name;     /**< the command line's word for it (--pause-preset NAME) */
    char const* label;    /**< what the window shows */
    double minimumPause;  /**< shortest quiet gap that is shortened, s */
    double retainedPause; /**< pause length kept, s */
};

/** The built-in pause presets in list order (the enum's order). */
inline constexpr PausePresetEntry pausePresets[] = {
    { PausePreset::Natural, "natural", "Natural - Default", 2.0, 0.6 },
    { PausePreset::TighterPacing, "tighter", "Tighter pacing", 1.5, 0.4 },
    { PausePreset::Compact, "compact", "Compact", 1.0, 0.3 },
};

/** The pause preset the program starts with: its lengths are the defaults of Settings. */
inline constexpr PausePresetEntry defaultPausePreset = pausePresets[0];

/** One strength of multi-track bleed reduction (Settings::bleedReduction holds its strength). */
struct BleedReductionEntry
{
    int strength;      /**< Settings::bleedReduction, 0 (off) .. 3 */
    char const* name;  /**< the command line's word for it (--bleed NAME) */
    char const* label; /**< what the window shows */
};

/** The bleed reduction strengths in list order; Off is the default. */
inline constexpr BleedReductionEntry bleedReductions[] = {
    { 0, "off", "Off" },
    { 1, "gentle", "Gentle" },
    { 2, "balanced", "Balanced" },
    { 3, "strong", "Strong" },
};

/** The bleed reduction strength unless chosen otherwise (Off). */
inline constexpr int defaultBleedReduction = bleedReductions[0].strength;

/** Share of the programme, 0..1, past which a pause plan is flagged before export: beyond it the
    cuts change the pacing of the whole episode, not only its long silences. */
inline constexpr double largeCutShare = 0.15;

/** The label of leveling or pause settings that match no built-in preset. */
inline constexpr char const* customPresetLabel = "Custom";

//==============================================================================
// Export formats

/** WAV bit depths the program writes, smallest first. */
inline constexpr int wavBitDepths[] = { 16, 24 };
/** The bit depth of the verified preview and of WAV exports unless chosen otherwise. */
inline constexpr int defaultWavBitDepth = 24;

/** What a delivered file is encoded as. Stored presets name it (EncodingEntry::name). */
enum class Encoding
{
    wav,  /**< PCM WAV: the verified master itself */
    flac, /**< lossless FLAC of the master's samples */
    mp3,  /**< constant-bitrate MP3 (LAME) */
    aac,  /**< AAC in an M4A file (FFmpeg's own encoder) */
    opus  /**< Opus in an Ogg file (libopus) */
};

/** One encoding with its words and files. */
struct EncodingEntry
{
    Encoding encoding;
    char const* name;      /**< the command line's word for it (--format NAME) */
    char const* label;     /**< what the window and the messages call it */
    char const* extension; /**< the extension of its files, without the dot */
    char const* alsoRead;  /**< other extensions an output name may end in ("" for none) */
    bool lossy;            /**< encoded at a bitrate from a 24-bit preview; else PCM at a bit depth */
    double sampleRate;     /**< the rate it is always delivered at, Hz; 0 for any */
};

/** The encodings the program delivers, in the order the command line lists them. */
inline constexpr EncodingEntry encodings[] = {
    { Encoding::wav, "wav", "WAV", "wav", "wave", false, 0.0 },
    { Encoding::mp3, "mp3", "MP3", "mp3", "", true, 0.0 },
    { Encoding::flac, "flac", "FLAC", "flac", "", false, 0.0 },
    { Encoding::aac, "aac", "AAC", "m4a", "", true, 0.0 },
    // Opus codes only 48 kHz (and fractions of it): the master is rendered and verified at 48 kHz.
    { Encoding::opus, "opus", "Opus", "opus", "", true, 48000.0 },
};

/** The catalogue entry of an encoding (the first entry for values outside the enum). */
constexpr EncodingEntry const& encodingEntry (Encoding encoding) noexcept
{
    for (auto const& entry : encodings)
        if (entry.encoding == encoding)
            return entry;
    return encodings[0];
}

/** One bitrate of a lossy encoding with the window's note on it. */
struct BitrateEntry
{
    Encoding encoding;
    int kbps;         /**< constant (MP3) or average bitrate, kbit/s */
    char const* note; /**< what the window shows after the bitrate */
    bool byDefault;   /**< the encoding's bitrate unless another is chosen */
};

/** The bitrates of each lossy encoding, lowest first. */
inline constexpr BitrateEntry bitrates[] = {
    { Encoding::mp3, 128, "Smaller file", false },  { Encoding::mp3, 192, "Default", true },
    { Encoding::mp3, 256, "High quality", false },  { Encoding::mp3, 320, "Highest quality", false },
    { Encoding::aac, 96, "Smaller file", false },   { Encoding::aac, 128, "Default", true },
    { Encoding::aac, 192, "High quality", false },  { Encoding::aac, 256, "Highest quality", false },
    { Encoding::opus, 64, "Smaller file", false },  { Encoding::opus, 96, "Default", true },
    { Encoding::opus, 128, "High quality", false }, { Encoding::opus, 192, "Highest quality", false },
};

/** The window's note on a bitrate of an encoding, or null when the catalogue does not offer it. */
constexpr char const* bitrateNote (Encoding encoding, int kbps) noexcept
{
    for (auto const& entry : bitrates)
        if (entry.encoding == encoding && entry.kbps == kbps)
            return entry.note;
    return nullptr;
}

/** The bitrate of an encoding used unless another is chosen, kbit/s; 0 for WAV and FLAC. */
constexpr int defaultBitrate (Encoding encoding) noexcept
{
    for (auto const& entry : bitrates)
        if (entry.encoding == encoding && entry.byDefault)
            return entry.kbps;
    return 0;
}

/** The MP3 bitrate used unless another is chosen, kbit/s. */
inline constexpr int defaultMp3Bitrate = defaultBitrate (Encoding::mp3);

/** What an export writes: a WAV or a FLAC at a bit depth, or a lossy encoding at a bitrate. */
struct ExportFormat
{
    Encoding encoding = Encoding::wav;
    int bitDepth = defaultWavBitDepth; /**< PCM bits of the verified preview (and of a WAV or FLAC): 16 or
                                            24; 24 for a lossy encoding */
    int kbps = 0;                      /**< bitrate of a lossy encoding, kbit/s (bitrates); 0 for WAV and FLAC */

    /** True for an encoding at a bitrate (MP3, AAC, Opus). */
    constexpr bool lossy() const noexcept { return encodingEntry (encoding).lossy; }

    constexpr bool operator== (ExportFormat const& o) const noexcept
    {
        return encoding == o.encoding && bitDepth == o.bitDepth && kbps == o.kbps;
    }
    constexpr bool operator!= (ExportFormat const& o) const noexcept { return ! (*this == o); }
};

/** Every export format the program offers, in the order the window lists them: WAV 24-bit, WAV
    16-bit, MP3 at each bitrate, FLAC 24-bit and 16-bit, AAC and Opus at each bitrate (lossy
    encodings from a 24-bit preview). */
inline constexpr ExportFormat exportFormats[] = {
    { Encoding::wav, 24, 0 },         { Encoding::wav, 16, 0 },
    { Encoding::mp3, 24, 128 },       { Encoding::mp3, 24, 192 },
    { Encoding::mp3, 24, 256 },       { Encoding::mp3, 24, 320 },
    { Encoding::flac, 24, 0 },        { Encoding::flac, 16, 0 },
    { Encoding::aac, 24, 96 },        { Encoding::aac, 24, 128 },
    { Encoding::aac, 24, 192 },       { Encoding::aac, 24, 256 },
    { Encoding::opus, 24, 64 },       { Encoding::opus, 24, 96 },
    { Encoding::opus, 24, 128 },      { Encoding::opus, 24, 192 },
};

/** The export formats in the order presets of versions 1 and 2 stored them (by position, 1..8),
    kept so that those presets read as they were written. */
inline constexpr ExportFormat storedFormatsBeforeNames[] = {
    { Encoding::wav, 24, 0 },   { Encoding::wav, 16, 0 },   { Encoding::mp3, 24, 128 }, { Encoding::mp3, 24, 192 },
    { Encoding::mp3, 24, 256 }, { Encoding::mp3, 24, 320 }, { Encoding::flac, 24, 0 },  { Encoding::flac, 16, 0 },
};

/** The extensions of the files the program reads (the content decides the decoder), for file
    choosers and drops: "wav;mp3;...". */
inline constexpr char const* readableExtensions = "wav;wave;mp3;flac;ogg;oga;opus;m4a;aac";

/** The formats the program reads, as its messages list them ("select a ... file"); the same
    formats as readableExtensions. */
inline constexpr char const* readableFormats = "WAV, MP3, FLAC, Ogg Vorbis, Opus or M4A/AAC";

/** Number of entries in exportFormats. */
inline constexpr std::size_t exportFormatCount = sizeof (exportFormats) / sizeof (exportFormats[0]);

/** Index of a format in exportFormats, or nothing when the catalogue does not offer it. */
constexpr std::optional<std::size_t> exportFormatIndex (ExportFormat const& format) noexcept
{
    for (std::size_t i = 0; i < exportFormatCount; ++i)
        if (exportFormats[i] == format)
            return i;
    return std::nullopt;
}

/** The name stored presets give a format: the encoding's name and its bit depth or bitrate,
    e.g. "wav-24", "flac-16", "mp3-192", "opus-96". */
inline juce::String exportFormatName (ExportFormat const& format)
{
    return juce::String (encodingEntry (format.encoding).name) + "-" +
           juce::String (format.lossy() ? format.kbps : format.bitDepth);
}

/** The offered format of a name exportFormatName() gives (letter case ignored), if any. */
inline std::optional<ExportFormat> exportFormatOfName (juce::String const& name)
{
    for (auto const& format : exportFormats)
        if (name.trim().equalsIgnoreCase (exportFormatName (format)))
            return format;
    return std::nullopt;
}

/** The encoding whose files end in extension (without the dot, any letter case), if any. */
inline std::optional<Encoding> encodingOfExtension (juce::String const& extension)
{
    for (auto const& entry : encodings)
        if (extension.equalsIgnoreCase (entry.extension) ||
            (*entry.alsoRead != 0 && extension.equalsIgnoreCase (entry.alsoRead)))
            return entry.encoding;
    return std::nullopt;
}

//==============================================================================
// Delivery: ceiling, sample rate and the audiobook delivery standard

/** Lowest true-peak ceiling the program offers, dBTP: lower gives nothing a platform asks for. */
inline constexpr double ceilingMinimum = -6.0;
/** Highest true-peak ceiling, dBTP: closer to full scale than this, a decoder's overshoot clips. */
inline constexpr double ceilingMaximum = -0.1;

/** The ceilings the window lists, dBTP, highest first (the command line takes any in the range). */
inline constexpr double ceilingChoices[] = { -0.1, -0.5, -1.0, -1.5, -2.0, -3.0, -6.0 };

/** The true-peak ceiling unless chosen otherwise, dBTP: the podcast platforms' limit. */
inline constexpr double defaultCeiling = deliveryStandards[0].truePeakMaximum;

/** One output sample rate: 0 keeps the source's. */
struct SampleRateEntry
{
    double hz;         /**< Hz; 0 for the source's rate */
    char const* name;  /**< the command line's word for it (--sample-rate NAME) */
    char const* label; /**< what the window shows */
};

/** The output sample rates the program offers, the source's first (the default). */
inline constexpr SampleRateEntry outputSampleRates[] = {
    { 0.0, "source", "Source rate" },
    { 44100.0, "44100", "44.1 kHz" },
    { 48000.0, "48000", "48 kHz" },
};

/** The output sample rate unless chosen otherwise, Hz: 0, the source's. */
inline constexpr double defaultOutputSampleRate = outputSampleRates[0].hz;

/** The audiobook platform ACX's technical requirements, and the settings that meet them. */
struct AcxRequirements
{
    char const* name;     /**< the command line's word for it (--delivery NAME) */
    char const* label;    /**< what the window shows */
    double rmsTargetDb;   /**< whole-file RMS aimed at, dBFS: the middle of the accepted range */
    double rmsLowestDb;   /**< lowest accepted whole-file RMS, dBFS */
    double rmsHighestDb;  /**< highest accepted whole-file RMS, dBFS */
    double peakCeilingDb; /**< highest accepted sample peak, dBFS (rendered as a true-peak ceiling) */
    double noiseFloorDb;  /**< highest accepted noise floor (RMS of the quietest 0.5 s), dBFS */
    double noiseSeconds;  /**< length of the stretch the noise floor is measured over, s */
    double sampleRate;    /**< delivered sample rate, Hz */
    int kbps;             /**< delivered constant MP3 bitrate, kbit/s */
};

/** The "Audiobook (ACX)" delivery preset. */
inline constexpr AcxRequirements acxDelivery{ "acx", "Audiobook (ACX)", -20.0, -23.0, -18.0, -3.0, -60.0,
                                              0.5,   44100.0,           192 };

//==============================================================================
// Monitoring and sessions

/** One monitoring speed with its label. */
struct SpeedStep
{
    double speed;      /**< playback rate, 1 = as recorded */
    char const* label; /**< what the window shows */
};

/** The monitoring speeds the player offers, slowest first (pitch is preserved). */
inline constexpr SpeedStep speedSteps[] = {
    { 0.75, "0.75x" }, { 1.0, "1x" }, { 1.25, "1.25x" }, { 1.5, "1.5x" }, { 2.0, "2x" },
};
/** The speed a session starts at. */
inline constexpr double defaultSpeed = 1.0;

/** Most voice tracks in one multi-track session. */
inline constexpr int maximumTracks = 32;

//==============================================================================
// Noise and hum

/** Broadband noise reduction strength; labels, command-line names and the reduction each gives in
    pauses are in noiseReductions. */
enum class NoiseReduction : int
{
    Off = 0,
    Light = 1,
    Medium = 2,
    Strong = 3
};

/** Mains hum removal: off, found in the pauses (50 Hz, 60 Hz or none), or forced to one mains
    frequency; labels and command-line names are in humRemovals. */
enum class HumRemoval : int
{
    Off = 0,
    Auto = 1,
    Mains50 = 2,
    Mains60 = 3
};

/** One strength of broadband noise reduction. */
struct NoiseReductionEntry
{
    NoiseReduction strength;
    char const* name;   /**< the command line's word for it (--denoise NAME) */
    char const* label;  /**< what the window shows */
    double reductionDb; /**< how far the noise in pauses is lowered, dB */
};

/** The noise reduction strengths in list order (the enum's order); Off, the first, is the default. */
inline constexpr NoiseReductionEntry noiseReductions[] = {
    { NoiseReduction::Off, "off", "Off", 0.0 },
    { NoiseReduction::Light, "light", "Light", 6.0 },
    { NoiseReduction::Medium, "medium", "Medium", 12.0 },
    { NoiseReduction::Strong, "strong", "Strong", 18.0 },
};

/** The noise reduction unless chosen otherwise. */
inline constexpr NoiseReduction defaultNoiseReduction = noiseReductions[0].strength;

/** One mains hum choice. */
struct HumRemovalEntry
{
    HumRemoval mode;
    char const* name;  /**< the command line's word for it (--dehum NAME) */
    char const* label; /**< what the window shows */
    double mainsHz;    /**< the forced mains frequency, Hz; 0 for Off and Auto */
};

/** The hum choices in list order (the enum's order); Off, the first, is the default. */
inline constexpr HumRemovalEntry humRemovals[] = {
    { HumRemoval::Off, "off", "Off", 0.0 },
    { HumRemoval::Auto, "auto", "Auto", 0.0 },
    { HumRemoval::Mains50, "50", "50 Hz", 50.0 },
    { HumRemoval::Mains60, "60", "60 Hz", 60.0 },
};

/** The hum removal unless chosen otherwise. */
inline constexpr HumRemoval defaultHumRemoval = humRemovals[0].mode;

/** The high-pass corner offered first, Hz: under every voice's fundamental, over most rumble. */
inline constexpr double highPassDefaultHz = 80.0;
/** Lowest high-pass corner, Hz: lower takes nothing audible away. */
inline constexpr double highPassMinimum = 20.0;
/** Highest high-pass corner, Hz: higher thins a low voice. */
inline constexpr double highPassMaximum = 300.0;
/** The high-pass corners the window lists, Hz; 0 is off (the default). */
inline constexpr double highPassChoices[] = { 0.0, 60.0, 80.0, 100.0, 120.0 };
/** The high-pass corner unless chosen otherwise, Hz: 0, off. */
inline constexpr double defaultHighPassHz = highPassChoices[0];

/** The catalogue entry of a strength, or null for values outside the enum. */
constexpr NoiseReductionEntry const* noiseReductionEntry (NoiseReduction strength) noexcept
{
    for (auto const& entry : noiseReductions)
        if (entry.strength == strength)
            return &entry;
    return nullptr;
}

/** The catalogue entry of a hum choice, or null for values outside the enum. */
constexpr HumRemovalEntry const* humRemovalEntry (HumRemoval mode) noexcept
{
    for (auto const& entry : humRemovals)
        if (entry.mode == mode)
            return &entry;
    return nullptr;
}

/** True for a high-pass corner the settings may hold: 0 (off) or highPassMinimum..highPassMaximum Hz. */
constexpr bool validHighPass (double hz) noexcept
{
    return hz == 0.0 || (hz >= highPassMinimum && hz <= highPassMaximum);
}

} // namespace vantorell
