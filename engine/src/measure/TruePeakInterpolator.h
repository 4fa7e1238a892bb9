#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vantorell::detail
{

/** The oversampling interpolator behind true-peak detection: a polyphase Kaiser-windowed sinc
    (4x at 44.1 and 48 kHz, 2x from 88.2 kHz, more below 44.1 kHz so that every rate is examined
    at about 176 kHz) that gives the largest magnitude between two neighbouring samples. The limiter
    and the true-peak meter share it, so what one holds under a level the other reads the same way. */
class TruePeakInterpolator
{
public:
    /** @param sampleRate  Hz, above 0
        @param length      samples one interval's interpolation looks at, even: longer filters stay
                           flat closer to the Nyquist frequency
        @param kaiserBeta  the window's shape: larger rejects the images more and rolls off earlier */
    explicit TruePeakInterpolator (double sampleRate, int length = 64, double kaiserBeta = 6.0)
        : taps (length)
        , halfTaps (length / 2)
        , factor (std::clamp ((int) std::ceil (176400.0 / sampleRate - 1e-9), 4, maxFactor))
    {
        // One row per phase; each row is normalised to unity gain at DC so that steady signals are
        // interpolated exactly.
        std::vector<double> kernel ((size_t) (factor * taps));
        auto const besselI0 = [] (double x)
        {
            double term = 1.0, sum = 1.0;
            for (int k = 1; k < 32; ++k)
            {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        for (int phase = 0; phase < factor; ++phase)
        {
            double sum = 0.0;
            for (int k = 0; k < taps; ++k)
            {
                double const t = (double) (k - halfTaps + 1) - (double) phase / factor; // in samples
                double const x = pi * t;
                double const sinc = std::abs (t) < 1e-12 ? 1.0 : std::sin (x) / x;
                double const r = std::min (1.0, std::abs (t) / halfTaps);
                double const w = besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / besselI0 (kaiserBeta);
                kernel[(size_t) (phase * taps + k)] = sinc * w;
                sum += sinc * w;
            }
            double absolute = 0.0;
            for (int k = 0; k < taps; ++k)
            {
                kernel[(size_t) (phase * taps + k)] /= sum;
                absolute += std::abs (kernel[(size_t) (phase * taps + k)]);
            }
            bound = std::max (bound, absolute);
        }
        rows.assign (kernel.begin(), kernel.end());
    }

    /** Largest interpolated magnitude in the interval from window[halfTaps - 1] to
        window[halfTaps] (both samples included), linear. window holds length() samples, oldest
        first. */
    double intervalPeak (float const* window) const noexcept
    {
        // Phases 0..factor: the interval's start, its interior and the next sample (phase 0 one
        // sample on).
        std::array<double, maxFactor + 1> y{};
        for (int phase = 0; phase < factor; ++phase)
            y[(size_t) phase] = std::abs (dot (rows.data() + phase * taps, window, taps));
        y[(size_t) factor] = std::abs (dot (rows.data(), window + 1, taps - 1));

        double peak = 0.0;
        for (int k = 0; k <= factor; ++k)
        {
            double v = y[(size_t) k];
            // Between the oversampled points the crest can be higher: a parabola through the
            // largest point and its neighbours finds it.
            if (k > 0 && k < factor && v >= y[(size_t) (k - 1)] && v >= y[(size_t) (k + 1)])
            {
                double const a = y[(size_t) (k - 1)], b = y[(size_t) (k + 1)];
                double const curvature = a - 2.0 * v + b;
                if (curvature < 0.0)
                    v -= (a - b) * (a - b) / (8.0 * curvature);
            }
            peak = std::max (peak, v);
        }
        return peak;
    }

    /** No interpolated value exceeds the largest |sample| of the window times this. */
    double tapBound() const noexcept { return bound; }

    /** Oversampling factor. */
    int oversampling() const noexcept { return factor; }

    /** Samples one interval's interpolation looks at. */
    int length() const noexcept { return taps; }

    /** The window of an interval starts this many samples before the interval's second sample. */
    int half() const noexcept { return halfTaps; }

private:
    static constexpr double pi = 3.141592653589793;
    static constexpr int maxFactor = 24;

    /** Sum of h[k] x[k] over n terms, in four lanes so that the compiler can use vector registers. */
    static float dot (float const* h, float const* x, int n) noexcept
    {
        float lane[4] = {};
        int k = 0;
        for (; k + 4 <= n; k += 4)
            for (int j = 0; j < 4; ++j)
                lane[j] += h[k + j] * x[k + j];
        for (; k < n; ++k)
            lane[0] += h[k] * x[k];
        return (lane[0] + lane[1]) + (lane[2] + lane[3]);
    }

    int taps, halfTaps, factor;
    std::vector<float> rows; // one row of `taps` per phase
    double bound = 1.0;
};

} // namespace vantorell::detail
