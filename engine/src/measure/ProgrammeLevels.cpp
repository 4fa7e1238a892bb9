#include "vantorell/Delivery.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantorell
{

namespace
{
constexpr double windowSeconds = analysisWindowSeconds;

/** Level (dBFS) of a mean power; -100 for none. */
double powerDb (double power)
{
    return power > 1e-20 ? 10.0 * std::log10 (power) : -100.0;
}

/** Each window's mean power (linear) and its length (s): the windows are 100 ms, the last one
    may be shorter. */
struct WindowPowers
{
    std::vector<double> power, seconds;
};

WindowPowers windowPowers (Analysis const& a)
{
    WindowPowers w;
    auto const& windows = a.windows;
    for (size_t i = 0; i < windows.size(); ++i)
    {
        double const end =
            i + 1 < windows.size() ? windows[i + 1].start : std::max (a.duration, windows[i].start);
        w.seconds.push_back (std::max (0.0, end - windows[i].start));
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
    return seconds > 0.0 ? energy / seconds : 0.0;
}

} // namespace

double programmeRmsDb (Analysis const& analysis)
{
    auto const w = windowPowers (analysis);
    return powerDb (meanPower (w, 0, w.power.size()));
}

double noiseFloorDb (Analysis const& analysis, double seconds)
{
    auto const w = windowPowers (analysis);
    if (w.power.empty())
        return -100.0;
    auto const span =
        std::min (w.power.size(), (size_t) std::max (1L, std::lround (seconds / windowSeconds)));
    double quietest = meanPower (w, 0, span);
    for (size_t first = 1; first + span <= w.power.size(); ++first)
        quietest = std::min (quietest, meanPower (w, first, first + span));
    return powerDb (quietest);
}

} // namespace vantorell
