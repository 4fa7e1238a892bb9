#pragma once

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace vantorell::detail
{

/** Owns one libebur128 state. Values that cannot be measured come back as -100 (levels) or 0 (range). */
class LoudnessMeter
{
public:
    /** All six measurement modes: momentary, short-term, integrated, range, sample and true peak. */
    static constexpr int allModes = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                                    EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK;

    /** @throws std::runtime_error "Loudness meter allocation failed". */
    LoudnessMeter (unsigned channels, unsigned long sampleRate, int mode = allModes)
        : state (ebur128_init (channels, sampleRate, mode))
    {
        if (state == nullptr)
            throw std::runtime_error ("Loudness meter allocation failed");
    }

    ~LoudnessMeter() { ebur128_destroy (&state); }
    LoudnessMeter (LoudnessMeter const&) = delete;
    LoudnessMeter& operator= (LoudnessMeter const&) = delete;

    /** Feeds interleaved frames. @throws std::runtime_error "Loudness analysis failed". */
    void add (float const* interleaved, size_t frames)
    {
        if (ebur128_add_frames_float (state, interleaved, frames) != EBUR128_SUCCESS)
            throw std::runtime_error ("Loudness analysis failed");
    }

    /** Momentary loudness now, LUFS (-100 when not finite). */
    double momentary() const { return query (ebur128_loudness_momentary); }
    /** Short-term loudness now, LUFS (-100 when not finite). */
    double shortTerm() const { return query (ebur128_loudness_shortterm); }
    /** Channel-weighted mean square of the K-weighted samples of the last ms milliseconds (at most
        the longest window of the meter's modes): the energy E of a loudness of -0.691 + 10 log10 E
        LUFS; 0 for silence or when it cannot be measured. */
    double energy (unsigned ms) const
    {
        double v = 0.0;
        if (ebur128_loudness_window (state, ms, &v) != EBUR128_SUCCESS || ! std::isfinite (v))
            return 0.0;
        return std::pow (10.0, (v + 0.691) / 10.0);
    }

    /** Integrated loudness, LUFS (-100 when not finite). */
    double integrated() const { return query (ebur128_loudness_global); }

    /** Loudness range, LU (0 when it cannot be computed). */
    double range() const
    {
        double v = 0.0;
        if (ebur128_loudness_range (state, &v) != EBUR128_SUCCESS || ! std::isfinite (v))
            return 0.0;
        return v;
    }

    /** Largest true peak over all channels, linear. */
    double truePeak() const { return largest (ebur128_true_peak); }
    /** Largest true peak over all channels of the frames given to the last add(), linear. */
    double lastTruePeak() const { return largest (ebur128_prev_true_peak); }
    /** Largest sample peak over all channels, linear. */
    double samplePeak() const { return largest (ebur128_sample_peak); }

    ebur128_state* get() const { return state; }

private:
    double query (int (*fn) (ebur128_state*, double*)) const
    {
        double v = 0.0;
        if (fn (state, &v) != EBUR128_SUCCESS || ! std::isfinite (v))
            return -100.0;
        return v;
    }

    double largest (int (*fn) (ebur128_state*, unsigned int, double*)) const
    {
        double best = 0.0;
        for (unsigned c = 0; c < state->channels; ++c)
        {
            double v = 0.0;
            if (fn (state, c, &v) == EBUR128_SUCCESS && std::isfinite (v))
                best = std::max (best, v);
        }
        return best;
    }

    ebur128_state* state = nullptr;
};

/** dB of a linear amplitude; -100 when it is not above 1e-12. */
inline double linearToDb (double linear)
{
    return linear > 1e-12 ? 20.0 * std::log10 (linear) : -100.0;
}

} // namespace vantorell::detail
