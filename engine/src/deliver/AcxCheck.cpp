/*
 * Judges audio against the ACX limits and words the verdict. acxSettings aims a render at those
 * limits; checkLevels compares measured levels with them, and checkAcx adds the format, for which
 * it needs the written file as well as its analysis. masterStandardText reuses the level check on
 * analyses alone, so its verdict leaves the format out. Targets, checks and text read the same
 * acxDelivery, which keeps them in step.
 */
#include "io/Mp3Frames.h"
#include "vantorell/Delivery.h"

#include <cmath>

namespace vantorell
{

namespace
{
/** "44.1 kHz", "48 kHz". */
juce::String kilohertz (double hz)
{
    double const k = hz / 1000.0;
    // Within 0.05 of a whole number the decimal is dropped: 48000 Hz gives "48", while 44100 Hz is
    // 0.1 away from 44 and gives "44.1".
    return (std::abs (k - std::round (k)) < 0.05 ? juce::String (juce::roundToInt (k))
                                                 : juce::String (k, 1)) +
           " kHz";
}
} // namespace

Settings acxSettings (Settings const& base)
{
    Settings s = base;
    s.targetRmsDb = acxDelivery.rmsTargetDb;
    s.truePeakCeiling = acxDelivery.peakCeilingDb;
    s.outputSampleRate = acxDelivery.sampleRate;
    return s;
}

namespace
{
/** The check of a file's levels, the format still to be judged. Its room tone is that of
    roomToneOf's quietest stretch (nullptr: delivered's own). */
AcxCheck checkLevels (Analysis const& delivered, Analysis const* roomToneOf)
{
    AcxCheck c;
    c.rmsDb = programmeRmsDb (delivered);
    c.peakDb = delivered.samplePeakDb;
    c.noiseFloorDb = noiseFloorDb (delivered, acxDelivery.noiseSeconds);
    // Only this flag looks at roomToneOf; the noise floor reported and judged stays delivered's
    // own. A floor exactly at roomToneLowestDb counts as digital silence.
    c.roomTone = (roomToneOf == nullptr ? c.noiseFloorDb : noiseFloorDb (*roomToneOf, acxDelivery.noiseSeconds)) >
                 roomToneLowestDb;
    c.sampleRate = delivered.sampleRate;
    c.rmsMet = c.rmsDb >= acxDelivery.rmsLowestDb && c.rmsDb <= acxDelivery.rmsHighestDb;
    c.peakMet = c.peakDb <= acxDelivery.peakCeilingDb;
    // Digital silence would pass the upper limit easily, so room tone is required as well.
    c.noiseFloorMet = c.roomTone && c.noiseFloorDb <= acxDelivery.noiseFloorDb;
    return c;
}
} // namespace

AcxCheck checkAcx (Analysis const& delivered, juce::File const& file)
{
    auto c = checkLevels (delivered, nullptr);
    c.mp3 = file.hasFileExtension ("mp3");
    // A rate of 0 fails the format below, and acxText words it as VBR for an MP3.
    c.kbps = c.mp3 ? detail::mp3ConstantBitrate (file) : 0;
    // The sample rate is a double, hence a tolerance of half a hertz instead of equality.
    c.formatMet =
        c.mp3 && c.kbps == acxDelivery.kbps && std::abs (c.sampleRate - acxDelivery.sampleRate) < 0.5;
    return c;
}

juce::String acxText (AcxCheck const& c)
{
    auto const verdict = [] (bool met) { return juce::String (met ? " met" : " not met"); };
    juce::String const dot (juce::CharPointer_UTF8 (" \xc2\xb7 "));
    juce::String format = kilohertz (c.sampleRate) + " ";
    if (! c.mp3)
        format << "WAV";
    else if (c.kbps > 0)
        format << c.kbps << " kbps CBR MP3";
    else
        format << "VBR MP3";
    return "ACX: RMS " + juce::String (c.rmsDb, 1) + " dBFS" + verdict (c.rmsMet) + dot + "peak " +
           juce::String (c.peakDb, 1) + " dBFS" + verdict (c.peakMet) + dot +
           (c.roomTone ? "noise floor " + juce::String (c.noiseFloorDb, 1) + " dBFS"
                       : juce::String ("no room tone (digital silence)")) +
           verdict (c.noiseFloorMet) + dot + format + verdict (c.formatMet);
}

juce::String acxStandardText (AcxCheck const& c)
{
    auto const whole = [] (double db) { return juce::String (juce::roundToInt (db)); };
    return juce::String (c.met() ? "Meets" : "Misses") + " ACX (RMS " + whole (acxDelivery.rmsLowestDb) +
           " to " + whole (acxDelivery.rmsHighestDb) + " dBFS, peak " + whole (acxDelivery.peakCeilingDb) +
           " dBFS, noise floor " + whole (acxDelivery.noiseFloorDb) + " dBFS)";
}

juce::String masterStandardText (Analysis const& original, Analysis const& master, Settings const& settings)
{
    // A set targetRmsDb, as acxSettings leaves it, is what selects the ACX wording over the
    // loudness one.
    if (! settings.targetRmsDb)
        return deliveryStandardText (settings.targetLUFS, master.integratedLufs, master.truePeakDb);
    // Mastering keeps room tone and never makes it from digital silence; only the master's own
    // dither, which the MP3 encoder drops, would look like it. So the room tone is the input's.
    auto check = checkLevels (master, &original);
    // checkLevels leaves the format open and there is no file here to judge, so it is taken as met
    // and the levels decide.
    check.formatMet = true;
    return acxStandardText (check);
}

} // namespace vantorell
