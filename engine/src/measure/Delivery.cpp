/*
 * Turns the per-window levels of an Analysis into whole-programme RMS and noise floor figures, and
 * judges them against the limits in acxDelivery. Both figures average linear power weighted by
 * window length, and return to dB only at the end. checkAcx gathers the measurements and verdicts
 * in an AcxCheck, which the text functions turn into wording. masterStandardText adjusts such a
 * check before wording it.
 */
#include "vantorell/Delivery.h"
#include "io/Mp3Frames.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantorell
{

namespace
{
/** Length of an analysis window, s (Analysis::windows). */
constexpr double windowSeconds = 0.1;

/** Level (dBFS) of a mean power; -100 for none. */
double powerDb (double power)
{
    return power > 1e-20 ? 10.0 * std::log10 (power) : -100.0;
}

/** Each window's mean power (linear) and its length (s): the windows are 100 ms, the last one
    may be shorter. */
struct WindowPowers
{
    // Parallel arrays: index i in both belongs to window i of the analysis.
    std::vector<double> power, seconds;
};

WindowPowers windowPowers (Analysis const& a)
{
    WindowPowers w;
    auto const& windows = a.windows;
    for (size_t i = 0; i < windows.size(); ++i)
    {
        // A window ends where the next one starts, and the last at the duration: starts 0, 0.1 and
        // 0.2 with duration 0.25 give lengths 0.1, 0.1 and 0.05.
        double const end =
            i + 1 < windows.size() ? windows[i + 1].start : std::max (a.duration, windows[i].start);
        w.seconds.push_back (std::max (0.0, end - windows[i].start));
        // A level of -100 or lower becomes exactly zero power, so silence adds no energy while its
        // length still counts in the mean.
        w.power.push_back (windows[i].rmsDb > -100.0 ? std::pow (10.0, windows[i].rmsDb / 10.0) : 0.0);
    }
    return w;
}

/** Mean power over windows [first, last), weighted by their lengths. */
double meanPower (WindowPowers const& w, size_t first, size_t last)
{
    double energy = 0.0, seconds = 0.0;
    for (size_t i = first; i < last; ++i)
    {
        energy += w.power[i] * w.seconds[i];
        seconds += w.seconds[i];
    }
    // No windows, or only zero-length ones, give 0 rather than a division by zero; powerDb turns
    // that into -100.
    return seconds > 0.0 ? energy / seconds : 0.0;
}

/** "44.1 kHz", "48 kHz". */
juce::String kilohertz (double hz)
{
    double const k = hz / 1000.0;
    return (std::abs (k - std::round (k)) < 0.05 ? juce::String (juce::roundToInt (k))
                                                 : juce::String (k, 1)) +
           " kHz";
}
} // namespace

double programmeRmsDb (Analysis const& analysis)
{
    auto const w = windowPowers (analysis);
    // Averaging power, not dB, matters: half the time at -20 dBFS and half silent gives 0.005,
    // about -23 dBFS.
    return powerDb (meanPower (w, 0, w.power.size()));
}

double noiseFloorDb (Analysis const& analysis, double seconds)
{
    auto const w = windowPowers (analysis);
    if (w.power.empty())
        return -100.0;
    // At least one window and at most all of them: 0.5 s asks for 5 windows, and a shorter
    // recording is measured whole.
    auto const span =
        std::min (w.power.size(), (size_t) std::max (1L, std::lround (seconds / windowSeconds)));
    double quietest = meanPower (w, 0, span);
    // The span slides by one window and stays full length: 7 windows with a span of 5 start at 0,
    // 1 and 2.
    for (size_t first = 1; first + span <= w.power.size(); ++first)
        quietest = std::min (quietest, meanPower (w, first, first + span));
    return powerDb (quietest);
}

Settings acxSettings (Settings const& base)
{
    Settings s = base;
    // Setting an RMS target also makes masterStandardText choose the ACX wording over the loudness
    // one.
    s.targetRmsDb = acxDelivery.rmsTargetDb;
    s.truePeakCeiling = acxDelivery.peakCeilingDb;
    s.outputSampleRate = acxDelivery.sampleRate;
    return s;
}

AcxCheck checkAcx (Analysis const& delivered, juce::File const& file)
{
    AcxCheck c;
    c.rmsDb = programmeRmsDb (delivered);
    c.peakDb = delivered.samplePeakDb;
    c.noiseFloorDb = noiseFloorDb (delivered, acxDelivery.noiseSeconds);
    // A floor at or below roomToneLowestDb counts as digital silence, so it fails noiseFloorMet
    // however low it is.
    c.roomTone = c.noiseFloorDb > roomToneLowestDb;
    c.sampleRate = delivered.sampleRate;
    c.mp3 = file.hasFileExtension ("mp3");
    // For an MP3, acxText words a rate of 0 as VBR.
    c.kbps = c.mp3 ? detail::mp3ConstantBitrate (file) : 0;
    c.rmsMet = c.rmsDb >= acxDelivery.rmsLowestDb && c.rmsDb <= acxDelivery.rmsHighestDb;
    c.peakMet = c.peakDb <= acxDelivery.peakCeilingDb;
    c.noiseFloorMet = c.roomTone && c.noiseFloorDb <= acxDelivery.noiseFloorDb;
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
    if (! settings.targetRmsDb)
        return deliveryStandardText (settings.targetLUFS, master.integratedLufs, master.truePeakDb);
    // Mastering keeps room tone and never makes it from digital silence; only the master's own
    // dither, which the MP3 encoder drops, would look like it. So the room tone is the input's.
    auto check = checkAcx (master, juce::File());
    check.roomTone = noiseFloorDb (original) > roomToneLowestDb;
    // Recomputed because checkAcx based this verdict on the master's own room tone.
    check.noiseFloorMet = check.roomTone && check.noiseFloorDb <= acxDelivery.noiseFloorDb;
    // The empty File has no mp3 extension, so checkAcx set this to false; the format is not judged
    // here.
    check.formatMet = true;
    return acxStandardText (check);
}

} // namespace vantorell
