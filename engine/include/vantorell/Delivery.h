#pragma once

// Delivery standards measured on the delivered file: whole-file RMS, the noise floor, and the
// audiobook platform ACX's requirements stated one by one as met or not.
//
// Definitions (those of ACX's own check):
// - RMS: the root mean square of every sample of every channel over the whole file, unweighted,
//   silences included, in dBFS (a full-scale square wave is 0 dBFS, a full-scale sine -3 dBFS).
// - Peak: the largest sample, dBFS. The program renders under a true-peak ceiling at the same level,
//   which is stricter (a true peak is never below the sample peak).
// - Noise floor: the RMS of the quietest 0.5 s stretch (five consecutive 100 ms windows), dBFS;
//   a file shorter than the stretch is measured whole. A stretch quieter than roomToneLowestDb is
//   digital silence: the file has no room tone there, which fails the requirement (a listener
//   hears the sound drop out) rather than meeting it with a very low floor.
// - Format: the delivered file is an MP3 whose frames all have the required bitrate (constant
//   bitrate), decoded at the required sample rate.
//
// Nothing here makes a file meet the requirements it cannot meet: leveling sets the RMS and the
// ceiling the peaks, but noise that the recording holds stays in it. The check then says so, and
// the file is still delivered.

#include "vantorell/Catalog.h"
#include "vantorell/MultiTrack.h"
#include "vantorell/Records.h"

#include <memory>
#include <optional>
#include <vector>

namespace vantorell
{

/** Level under which the quietest stretch is digital silence rather than room tone, dBFS: below
    the self-noise of any microphone and preamplifier at recording level (about -90 dBFS) and of
    16-bit dither, so only digital zeros, a gate or a fade to nothing reach it. */
inline constexpr double roomToneLowestDb = -100.0;

/** Whole-file RMS of an analysis's windows (every sample of every channel), dBFS; -100 for silence
    or an analysis without windows. */
double programmeRmsDb (Analysis const& analysis);

/** RMS of the quietest stretch of `seconds` (whole 100 ms windows, at least one), dBFS; the whole
    file when it is shorter; -100 for digital silence or an analysis without windows. */
double noiseFloorDb (Analysis const& analysis, double seconds = acxDelivery.noiseSeconds);

/** base with what the ACX delivery fixes: the RMS target, the true-peak ceiling at ACX's peak
    limit and the 44.1 kHz output rate. It is delivered as an MP3 at acxDelivery.kbps. */
Settings acxSettings (Settings const& base);

/** Each ACX requirement measured on a delivered file, and whether it is met. */
struct AcxCheck
{
    double rmsDb = -100.0;        /**< whole-file RMS, dBFS */
    double peakDb = -100.0;       /**< sample peak, dBFS */
    double noiseFloorDb = -100.0; /**< RMS of the quietest 0.5 s, dBFS */
    bool roomTone = false; /**< the quietest 0.5 s holds sound, not digital silence (roomToneLowestDb) */
    double sampleRate = 0.0;      /**< Hz, as decoded */
    bool mp3 = false;             /**< the file is an MP3 */
    int kbps = 0;                 /**< the bitrate every MP3 frame shares; 0 when they differ or for a WAV */
    bool rmsMet = false;          /**< rmsDb within [acxDelivery.rmsLowestDb, acxDelivery.rmsHighestDb] */
    bool peakMet = false;         /**< peakDb <= acxDelivery.peakCeilingDb */
    bool noiseFloorMet = false;   /**< roomTone and noiseFloorDb <= acxDelivery.noiseFloorDb */
    bool formatMet = false;       /**< an MP3 at acxDelivery.sampleRate and a constant acxDelivery.kbps */

    /** All four requirements are met. */
    bool met() const noexcept { return rmsMet && peakMet && noiseFloorMet && formatMet; }
};

/** Checks a delivered file against ACX's requirements.
    @param delivered  the analysis of the delivered file as decoded (Delivered::delivered)
    @param file       the delivered file, read for its MP3 frames' bitrates (a WAV fails the format) */
AcxCheck checkAcx (Analysis const& delivered, juce::File const& file);

/** The compliance line, e.g. "ACX: RMS -20.1 dBFS met · peak -3.2 dBFS met · noise floor -64.2
    dBFS met · 44.1 kHz 192 kbps CBR MP3 met" (UTF-8 middle dots; "not met" where a requirement
    fails; "no room tone (digital silence) not met" in place of the noise floor without room tone). */
juce::String acxText (AcxCheck const& check);

/** The standard line of an ACX delivery: "Meets ACX (RMS -23 to -18 dBFS, peak -3 dBFS, noise
    floor -60 dBFS)" when every requirement is met, "Misses ACX (...)" when one is not. */
juce::String acxStandardText (AcxCheck const& check);

/** The standard line of a master measured before its delivery encodes it (a preview, or the master
    a report makes): with the RMS target that only the ACX delivery sets, acxStandardText() of the
    master's levels, with the format counted as the delivery fixes it and the room tone that of
    original (the master's own dither would pass for it, and the encoder drops it); else
    deliveryStandardText() of settings' loudness target. */
juce::String masterStandardText (Analysis const& original, Analysis const& master, Settings const& settings);

//==============================================================================
// One delivery request

/** The standard a delivery is checked against beyond its loudness target and ceiling. */
enum class DeliveryStandard
{
    none, /**< the target's own read-out only (deliveryStandardText()) */
    acx   /**< the audiobook platform ACX: acxSettings(), an MP3 at acxDelivery.kbps, checkAcx() */
};

/** Whether a delivery may give its name to a new file when a file already has it. */
enum class Replace
{
    never,    /**< an existing name is refused and left as it is (the default of every delivery) */
    existing, /**< at the user's explicit request: an existing regular file (never a folder, a
                   symbolic link or the input) gives its name to the complete, verified new file in
                   one step (a rename over it), so a failure or a cancel leaves it as it was */
};

/** Everything one delivery needs: what to master, how, and where the verified file goes. */
struct DeliveryRequest
{
    juce::File input;                      /**< the recording; unused with tracks or preview */
    std::vector<VoiceTrack> tracks;        /**< when not empty: these voices are mixed instead of input */
    /** When set: a verified preview made with previewSettings() for this format; only its
        export runs, and the preview is left as it is. */
    std::shared_ptr<Result> preview;
    Settings settings;          /**< processing; truePeakCeiling is what the delivered file must
                                     meet, outputSampleRate its rate, tags its tags (unset: the
                                     input's, or the preview's) */
    ExportFormat format;        /**< one of the catalogue's exportFormats */
    DeliveryStandard standard = DeliveryStandard::none;
    juce::File output;          /**< the delivered file; must not exist unless replace says so */
    /** Replace::existing: an existing output (checkReplaceable()) gives its name to the verified
        delivery; Replace::never refuses it. */
    Replace replace = Replace::never;
};

/** What a delivery delivered. */
struct Delivered
{
    std::shared_ptr<Result> result; /**< the master (the request's preview when one was given) */
    Analysis delivered;  /**< the delivered file as decoded and measured (levels only) */
    double ceiling = -1.0;      /**< the true-peak ceiling the delivered file had to meet, dBTP */
    std::optional<AcxCheck> acx; /**< with DeliveryStandard::acx: the delivered file's check */
    juce::String standard;      /**< deliveryStandardText() of the delivered file's measurements */
};

/** The settings the verified preview of a delivery in format is rendered with: format's bit depth
    (24 bits for a lossy encoding), the encoding's own sample rate where it has one (Opus: 48 kHz),
    and for a lossy encoding a true-peak ceiling lowered by what encoding at its bitrate usually
    adds to the peaks, so that the first encoding meets settings.truePeakCeiling and no loudness is
    given up to retries. */
Settings previewSettings (Settings settings, ExportFormat const& format);

/** What a delivery says when its output's name is taken: "Choose a new MP3 filename; existing files
    are never overwritten" (the encoding's label; "output" for a WAV). */
juce::String outputTakenMessage (Encoding encoding);

} // namespace vantorell
