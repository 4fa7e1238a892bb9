#include "denoise/HumDetector.h"

#include <algorithm>
#include <cmath>

namespace vantorell::detail
{
namespace
{
constexpr std::array<double, 2> mainsFrequencies{ 50.0, 60.0 };
// Grids hold their frequency to well within this; a wider search would reach the neighbouring
// harmonic of the other mains frequency.
constexpr double driftHz = 1.2;
// The transform spans about 1.2 s of audio, of which a stretch fills the first half (the zero
// padding halves the bin spacing): 0.73 Hz bins at 48 kHz.
constexpr double transformSeconds = 1.2;
constexpr double shortestStretchSeconds = 0.35;
// Noise reference beside each harmonic: bins this far beyond the searched band, on both sides.
constexpr double referenceWidthHz = 15.0;
// Margin between the searched band and the noise reference for the window's main lobe, Hz.
constexpr double lobeMarginHz = 3.0;
// A peak this far over the median of the noise reference is hum: the largest of the ~50 searched
// bins of plain noise lies about 8 dB over the median.
constexpr double presentOverMedianDb = 12.0;
// A harmonic's own estimate agrees with the others' median when its frequency lies this close to
// its number times that median, Hz: well within one bin of the transform.
constexpr double agreementHz = 0.3;
// A harmonic belongs to the hum where it is present in at least this share of the stretches ...
constexpr double presenceShare = 0.5;
// ... or, once the hum is established by those, in this share: a weak harmonic close to the noise
// clears the peak test only in some stretches, while a passing voice harmonic seldom sits on the
// same frequency in a tenth of them.
constexpr double weakPresenceShare = 0.25;
// With the frequency forced but no harmonic standing out, these are removed.
constexpr int forcedHarmonics = 4;
// Hum is only sought below this share of the sample rate, where the remover works.
constexpr double highestShareOfRate = 0.45;

int orderFor (double rate)
{
    int order = 10;
    while ((double) (1 << order) < rate * transformSeconds)
        ++order;
    return order;
}

double median (std::vector<float>& values)
{
    if (values.empty())
        return 0.0;
    auto const middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}
} // namespace

double HumProfile::fundamentalAt (double seconds) const noexcept
{
    if (track.empty())
        return mainsHz;
    if (seconds <= track.front().seconds)
        return track.front().hz;
    if (seconds >= track.back().seconds)
        return track.back().hz;
    auto const next = std::upper_bound (track.begin(), track.end(), seconds,
                                        [] (double t, Point const& p) { return t < p.seconds; });
    auto const previous = next - 1;
    double const span = next->seconds - previous->seconds;
    double const share = span > 0.0 ? (seconds - previous->seconds) / span : 0.0;
    return previous->hz + share * (next->hz - previous->hz);
}

double HumProfile::meanFundamental() const noexcept
{
    if (mainsHz <= 0.0 || track.empty())
        return mainsHz;
    double sum = 0.0;
    for (auto const& p : track)
        sum += p.hz;
    return sum / (double) track.size();
}

HumDetector::HumDetector (double sampleRate)
    : rate (sampleRate)
    , order (orderFor (sampleRate))
    , transform (order)
    , spectrum ((size_t) (2 << order))
    , power ((size_t) ((1 << order) / 2 + 1))
{
}

void HumDetector::addPause (double startSeconds, float const* mono, int n)
{
    int const stretch = (1 << order) / 2;
    int const shortest = (int) std::ceil (shortestStretchSeconds * rate);
    for (int first = 0; first < n; first += stretch)
    {
        int const length = std::min (stretch, n - first);
        if (length < shortest)
            break;
        measure (startSeconds + (first + 0.5 * length) / rate, mono + first, length);
        measured += length / rate;
    }
}

void HumDetector::measure (double centreSeconds, float const* x, int n)
{
    int const size = 1 << order;
    std::fill (spectrum.begin(), spectrum.end(), 0.0f);
    double const step = 2.0 * juce::MathConstants<double>::pi / n;
    for (int i = 0; i < n; ++i)
        spectrum[(size_t) i] = x[i] * (float) (0.5 - 0.5 * std::cos (step * (i + 0.5)));
    transform.performRealOnlyForwardTransform (spectrum.data(), true);
    for (size_t b = 0; b < power.size(); ++b)
        power[b] = spectrum[2 * b] * spectrum[2 * b] + spectrum[2 * b + 1] * spectrum[2 * b + 1] + 1e-30f;

    double const binHz = rate / size;
    int const lastBin = (int) power.size() - 1;
    auto binOf = [&] (double hz) { return juce::jlimit (0, lastBin, (int) std::lround (hz / binHz)); };

    Stretch s;
    s.seconds = centreSeconds;
    std::vector<float> reference;
    std::vector<std::pair<int, double>> estimates; // harmonic number, fundamental it gives (Hz)
    for (size_t m = 0; m < mainsFrequencies.size(); ++m)
    {
        estimates.clear();
        for (int k = 1; k <= maxHarmonic; ++k)
        {
            double const centre = k * mainsFrequencies[m];
            double const search = k * driftHz;
            if (centre + search + lobeMarginHz + referenceWidthHz > highestShareOfRate * rate)
                break;
            int const lo = binOf (centre - search), hi = binOf (centre + search);
            int peak = lo;
            for (int b = lo; b <= hi; ++b)
                if (power[(size_t) b] > power[(size_t) peak])
                    peak = b;

            reference.clear();
            int const innerLo = binOf (centre - search - lobeMarginHz),
                      innerHi = binOf (centre + search + lobeMarginHz);
            int const outerLo = binOf (centre - search - lobeMarginHz - referenceWidthHz),
                      outerHi = binOf (centre + search + lobeMarginHz + referenceWidthHz);
            for (int b = outerLo; b < innerLo; ++b)
                reference.push_back (power[(size_t) b]);
            for (int b = innerHi + 1; b <= outerHi; ++b)
                reference.push_back (power[(size_t) b]);
            double const floor = median (reference);
            if (floor <= 0.0 || 10.0 * std::log10 (power[(size_t) peak] / floor) < presentOverMedianDb ||
                peak == lo || peak == hi || peak == 0)
                continue;

            s.present[m][(size_t) k] = true;
            // The peak between bins, from a parabola through the log powers around it.
            double const a = std::log (power[(size_t) peak - 1]), b = std::log (power[(size_t) peak]),
                         c = std::log (power[(size_t) peak + 1]);
            double const curvature = a - 2.0 * b + c;
            double const offset = curvature < 0.0 ? juce::jlimit (-0.5, 0.5, 0.5 * (a - c) / curvature) : 0.0;
            double const hz = (peak + offset) * binHz / k;
            estimates.push_back ({ k, hz });
        }
        if (estimates.empty())
            continue;
        // A voice's harmonic beside a hum harmonic (a word's tail at the edge of a pause) pulls that
        // one estimate away: the fundamental comes from the harmonics that agree with their median,
        // the higher ones weighing more, since a harmonic's error in Hz is divided by its number.
        std::vector<float> values;
        for (auto const& e : estimates)
            values.push_back ((float) e.second);
        double const middle = median (values);
        double weighted = 0.0, weights = 0.0;
        for (auto const& [k, hz] : estimates)
            if (std::abs (hz - middle) * k <= agreementHz)
            {
                weighted += (double) (k * k) * hz;
                weights += (double) (k * k);
            }
        if (weights > 0.0)
            s.fundamental[m] = weighted / weights;
    }
    stretches.push_back (s);
}

HumProfile HumDetector::finish (HumRemoval mode) const
{
    HumProfile profile;
    if (mode == HumRemoval::Off)
        return profile;

    auto foundAt = [this] (size_t m, double share)
    {
        std::vector<int> harmonics;
        for (int k = 1; k <= maxHarmonic; ++k)
        {
            auto const count = std::count_if (stretches.begin(), stretches.end(),
                                              [&] (Stretch const& s) { return s.present[m][(size_t) k]; });
            if (! stretches.empty() && (double) count >= share * (double) stretches.size())
                harmonics.push_back (k);
        }
        return harmonics;
    };
    std::array<std::vector<int>, 2> found{ foundAt (0, presenceShare), foundAt (1, presenceShare) };

    size_t chosen = 0;
    if (mode == HumRemoval::Auto)
    {
        chosen = found[1].size() > found[0].size() ? 1 : 0;
        auto const& h = found[chosen];
        // Mains hum carries its fundamental, or its second harmonic (the rectifiers' buzz) with more
        // of them; a lone tone, or tones without either, belong to a machine (a fan's blades).
        bool const hum = ! h.empty() && (h.front() == 1 || (h.front() == 2 && h.size() >= 2));
        if (! hum || found[0].size() == found[1].size())
            return profile;
        profile.harmonics = foundAt (chosen, weakPresenceShare);
    }
    else
    {
        chosen = mode == HumRemoval::Mains60 ? 1 : 0;
        profile.harmonics = found[chosen].empty() ? found[chosen] : foundAt (chosen, weakPresenceShare);
        if (profile.harmonics.empty())
            for (int k = 1; k <= forcedHarmonics; ++k)
                if (k * mainsFrequencies[chosen] < highestShareOfRate * rate)
                    profile.harmonics.push_back (k);
    }
    profile.mainsHz = mainsFrequencies[chosen];

    for (auto const& s : stretches)
        if (s.fundamental[chosen] > 0.0)
            profile.track.push_back ({ s.seconds, s.fundamental[chosen] });
    // A stretch with a passing tone near a harmonic can mismeasure: each point becomes the median
    // of itself and its neighbours.
    if (profile.track.size() >= 3)
    {
        auto const measuredTrack = profile.track;
        for (size_t i = 1; i + 1 < measuredTrack.size(); ++i)
        {
            std::array<double, 3> v{ measuredTrack[i - 1].hz, measuredTrack[i].hz, measuredTrack[i + 1].hz };
            std::sort (v.begin(), v.end());
            profile.track[i].hz = v[1];
        }
    }
    return profile;
}

} // namespace vantorell::detail
