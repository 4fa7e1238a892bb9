#pragma once

#include "vantorell/Records.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace vantorell::detail
{

/** Mains hum found in the pauses of a recording: the mains frequency, which harmonics stand above
    the noise, and the fundamental over time (it drifts with the grid's load). */
struct HumProfile
{
    /** One measurement of the fundamental. */
    struct Point
    {
        double seconds = 0.0; /**< centre of the measured stretch, s */
        double hz = 0.0;      /**< fundamental, Hz */
    };

    double mainsHz = 0.0;       /**< 50 or 60; 0 when there is no hum to remove */
    std::vector<int> harmonics; /**< harmonic numbers to remove, ascending (1 is the fundamental) */
    std::vector<Point> track;   /**< fundamental measurements in time order; may be empty */

    /** The fundamental at a time, Hz: linear between measurements, held before the first and after
        the last, mainsHz without any. */
    double fundamentalAt (double seconds) const noexcept;

    /** Mean of the measured fundamentals, Hz (mainsHz without any; 0 without hum). */
    double meanFundamental() const noexcept;
};

/** Finds mains hum in pauses. Each pause is cut into stretches of about 0.7 s whose spectrum is
    searched near every harmonic of 50 and 60 Hz (the fundamental within +-1.2 Hz of the nominal
    frequency); a harmonic counts where its peak stands well above the surrounding noise, and the
    fundamental is measured from the harmonics found, the higher ones weighing more.

    Not thread-safe. */
class HumDetector
{
public:
    /** Highest harmonic number searched. */
    static constexpr int maxHarmonic = 16;

    /** @param sampleRate  Hz, at least 8000 */
    explicit HumDetector (double sampleRate);

    /** Measures one pause: n samples of a mono mix starting at startSeconds. Pauses shorter than
        the analysis stretch's minimum (0.35 s) are ignored. */
    void addPause (double startSeconds, float const* mono, int n);

    /** What the measured pauses say for the chosen mode. Auto gives 50 or 60 Hz where harmonics of
        one of them are found in most of the measured stretches, otherwise no hum; Mains50 and
        Mains60 give that frequency with the harmonics found (the fundamental and the next three
        when none stands out); Off gives no hum. */
    HumProfile finish (HumRemoval mode) const;

    /** Seconds of pause measured so far. */
    double measuredSeconds() const noexcept { return measured; }

private:
    struct Stretch
    {
        double seconds = 0.0;                // centre, s
        std::array<double, 2> fundamental{}; // per mains frequency (50, 60): Hz, 0 unmeasured
        std::array<std::array<bool, maxHarmonic + 1>, 2> present{}; // per mains frequency and harmonic
    };

    void measure (double centreSeconds, float const* x, int n);

    double rate;
    int order;
    juce::dsp::FFT transform;
    std::vector<float> window, spectrum, power;
    std::vector<Stretch> stretches;
    double measured = 0.0;
};

} // namespace vantorell::detail
