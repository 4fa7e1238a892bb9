#include "level/NaturalSettings.h"

#include <juce_core/juce_core.h>

namespace vantorell
{

namespace
{
constexpr double naturalnessRange = 100.0;   // naturalness value that maps to the full effect
constexpr double strengthReduction = 0.5;    // share of the strength removed at full naturalness
constexpr double boostReduction = 0.5;       // share of the boost limit removed at full naturalness
constexpr double cutReduction = 0.4;         // share of the cut limit removed at full naturalness
constexpr double attackGrowth = 1.5;         // attack time added, as a share, at full naturalness
constexpr double compressionReduction = 0.7; // share of the ratio above 1:1 removed at full naturalness
} // namespace

Settings naturalSettings (Settings const& settings)
{
    double const x = juce::jlimit (0.0, 1.0, settings.naturalness / naturalnessRange);
    Settings s = settings;
    s.strength = settings.strength * (1.0 - strengthReduction * x);
    s.maxBoostDb = settings.maxBoostDb * (1.0 - boostReduction * x);
    s.maxCutDb = settings.maxCutDb * (1.0 - cutReduction * x);
    s.attackSeconds = settings.attackSeconds * (1.0 + attackGrowth * x);
    s.releaseSeconds = settings.releaseSeconds * (1.0 + x);
    s.compressRatio = 1.0 + (settings.compressRatio - 1.0) * (1.0 - compressionReduction * x);
    return s;
}

} // namespace vantorell
