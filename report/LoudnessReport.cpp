#include "LoudnessReport.h"

#include "vantorell/Catalog.h"
#include "vantorell/Delivery.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantorell
{

namespace
{
/** A true peak counts as over the ceiling beyond this, dB: the verification's own allowance. */
constexpr double overAllowanceDb = 0.01;

/** The end of window i of a, s. */
double windowEnd (Analysis const& a, size_t i)
{
    return i + 1 < a.windows.size() ? a.windows[i + 1].start : a.duration;
}

/** The window of a holding time t (s), clamped to the first and the last. */
size_t windowAt (Analysis const& a, double t)
{
    auto const it = std::upper_bound (a.windows.begin(), a.windows.end(), t,
                                      [] (double x, Window const& w) { return x < w.start; });
    return it == a.windows.begin() ? 0 : (size_t) (it - a.windows.begin()) - 1;
}

/** The length of the short-term loudness measurement, s (EBU R128). */
constexpr double shortTermSeconds = 3.0;

/** Whether the master's short-term loudness at source time t still reaches across a cut, so that
    it measures audio from before the cut that the input's does not. */
bool reachesAcrossCut (EditPlan const* edits, double t)
{
    if (edits == nullptr || edits->spans.empty())
        return false;
    return std::any_of (edits->cuts.begin(), edits->cuts.end(),
                        [t] (Cut const& c)
                        { return c.active && c.end <= t && c.end > t - shortTermSeconds; });
}

/** Whether source time t survived the cuts (true for a plan without spans). */
bool kept (EditPlan const* edits, double t)
{
    if (edits == nullptr || edits->spans.empty())
        return true;
    return std::any_of (edits->spans.begin(), edits->spans.end(),
                        [t] (EditSpan const& s) { return t >= s.sourceStart && t <= s.sourceEnd; });
}

/** The stretches of a whose window true peaks are above ceiling, each window's span taken through
    toInput to the input's timeline; neighbouring windows join into one stretch. */
template <typename Map>
std::vector<PeakOver> oversOf (Analysis const& a, double ceiling, Map toInput)
{
    std::vector<PeakOver> overs;
    for (size_t i = 0; i < a.windows.size(); ++i)
    {
        double const peak = a.windows[i].truePeakDb;
        if (! (peak > ceiling + overAllowanceDb))
            continue;
        double const start = toInput (a.windows[i].start), end = toInput (windowEnd (a, i));
        if (! overs.empty() && start <= overs.back().end + 1e-9)
        {
            overs.back().end = std::max (overs.back().end, end);
            overs.back().peakDb = std::max (overs.back().peakDb, peak);
        }
        else
            overs.push_back ({ start, end, peak });
    }
    return overs;
}
} // namespace

LoudnessReport makeLoudnessReport (juce::String const& name, Analysis const& original,
                                   Analysis const& processed, EditPlan const* edits, Settings const& settings)
{
    bool const mapped = edits != nullptr && ! edits->spans.empty();
    if (! mapped && std::abs (processed.duration - original.duration) > sameTimelineSeconds)
        throw std::runtime_error (
            ("The master lasts " + juce::String (processed.duration, 1) + " s and the input " +
             juce::String (original.duration, 1) +
             " s: a report compares the same moments of both (were pauses shortened or edges trimmed?); "
             "report the input without a processed file to see the master made with the same options")
                .toStdString());

    LoudnessReport r;
    r.name = name;
    r.duration = original.duration;
    r.regions = original.regions;
    r.targetLufs = settings.targetLUFS;
    r.ceilingDb = settings.truePeakCeiling;
    r.integratedBefore = original.integratedLufs;
    r.integratedAfter = processed.integratedLufs;
    r.truePeakBefore = original.truePeakDb;
    r.truePeakAfter = processed.truePeakDb;
    r.standard = masterStandardText (original, processed, settings);

    auto const n = original.windows.size();
    r.times.reserve (n);
    r.before.reserve (n);
    r.after.reserve (n);
    r.gain.reserve (n);
    for (size_t i = 0; i < n; ++i)
    {
        double const end = windowEnd (original, i);
        double const middle = 0.5 * (original.windows[i].start + end);
        double const before = original.windows[i].shortTermLufs;
        std::optional<double> after;
        if (! processed.windows.empty() && kept (edits, middle))
            after = processed.windows[windowAt (processed, mapped ? edits->toOutput (middle) : middle)]
                        .shortTermLufs;
        r.times.push_back (end);
        r.before.push_back (before);
        r.after.push_back (after);
        if (after && *after > gainFloorLufs && before > gainFloorLufs && ! reachesAcrossCut (edits, middle))
            r.gain.push_back (*after - before);
        else
            r.gain.push_back (std::nullopt);
    }

    r.oversBefore = oversOf (original, r.ceilingDb, [] (double t) { return t; });
    r.oversAfter =
        oversOf (processed, r.ceilingDb,
                 [&] (double t) { return mapped ? edits->toSource (t) : std::min (t, r.duration); });
    return r;
}

LoudnessReport makeLoudnessReport (juce::String const& name, Result const& result)
{
    auto report = makeLoudnessReport (name, result.original, result.processed, &result.edits, result.settings);
    report.noise = result.noise;
    report.limiting = result.limiting;
    return report;
}

juce::String limitingLine (LimitingReport const& l)
{
    if (! l.heavy)
        return "Limiting: " + limitingText (l);
    return "Heavy limiting: " + limitingText (l) + ". Try " + l.hint + ".";
}

juce::String noiseText (NoiseReport const& noise)
{
    if (! noise.applied)
        return {};
    return "Noise floor " + juce::String (noise.floorBeforeDb, 1) + " -> " + juce::String (noise.floorAfterDb, 1) +
           " dBFS in pauses, " +
           (noise.humHz > 0.0 ? "hum " + juce::String (noise.humFundamentalHz, 2) + " Hz (" +
                                    juce::String (noise.humHarmonics) + " harmonics) removed"
                              : juce::String ("no hum removed"));
}

} // namespace vantorell
