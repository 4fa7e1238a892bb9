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
#include "vantorell/Records.h"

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
    limit and the 44.1 kHz output rate. The caller delivers it as an MP3 at acxDelivery.kbps
    (whose preview ceiling is lowered as for every MP3: see mp3PreviewCeiling()). */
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
    @param delivered  the analysis of the delivered file as decoded (e.g. what Engine::exportMP3 returned)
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

} // namespace vantorell
