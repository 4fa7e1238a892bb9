// libFuzzer target for the user preset store: any text must parse without crashing into at most 50
// presets, and a parsed list written back and read again must give the same list.

#include "vantorell/UserPresets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
/** juce::JSON writes doubles with 16 significant digits, which is not always enough to give back the
    same double, so stored numbers are compared to that precision; everything else must match exactly. */
bool sameNumber (double a, double b)
{
    return std::abs (a - b) <= 1.0e-15 * std::max (1.0, std::abs (a));
}

bool sameRanges (std::vector<vantorell::TimeRange> const& a, std::vector<vantorell::TimeRange> const& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].end != b[i].end)
            return false;
    return true;
}

bool sameSettings (vantorell::Settings const& a, vantorell::Settings const& b)
{
    return sameNumber (a.targetLUFS, b.targetLUFS) && a.truePeakCeiling == b.truePeakCeiling &&
           sameNumber (a.strength, b.strength) && a.maxBoostDb == b.maxBoostDb && a.maxCutDb == b.maxCutDb &&
           a.attackSeconds == b.attackSeconds && a.releaseSeconds == b.releaseSeconds &&
           a.compressThresholdDb == b.compressThresholdDb && a.compressRatio == b.compressRatio &&
           a.compress == b.compress && a.speechAware == b.speechAware && a.protectMusic == b.protectMusic &&
           sameNumber (a.naturalness, b.naturalness) && a.preservation == b.preservation &&
           sameRanges (a.protectedRanges, b.protectedRanges) && a.bitDepth == b.bitDepth &&
           a.bleedReduction == b.bleedReduction && a.shortenPauses == b.shortenPauses &&
           a.trimEdges == b.trimEdges && sameNumber (a.minimumPause, b.minimumPause) &&
           sameNumber (a.retainedPause, b.retainedPause) && a.pauseThresholdDb == b.pauseThresholdDb &&
           sameRanges (a.restoredPauses, b.restoredPauses);
}

bool samePresets (std::vector<vantorell::UserPreset> const& a, std::vector<vantorell::UserPreset> const& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].target != b[i].target ||
            a[i].format != b[i].format || a[i].processing != b[i].processing || a[i].pauses != b[i].pauses ||
            ! sameSettings (a[i].settings, b[i].settings))
            return false;
    return true;
}

/** The bytes as text up to the first NUL: UTF-8 when they are valid UTF-8, otherwise one character per
    byte (a juce::String must hold valid UTF-8). */
juce::String textOf (uint8_t const* data, size_t size)
{
    auto const length = static_cast<int> (strnlen (reinterpret_cast<char const*> (data), size));
    auto const* bytes = reinterpret_cast<char const*> (data);
    if (juce::CharPointer_UTF8::isValidString (bytes, length))
        return juce::String::fromUTF8 (bytes, length);
    std::vector<juce::juce_wchar> wide (data, data + length);
    wide.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (wide.data()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (uint8_t const* data, size_t size)
{
    auto const presets = vantorell::parseUserPresets (textOf (data, size));
    if (presets.size() > 50)
        __builtin_trap();
    if (presets.empty())
        return 0;
    auto const again = vantorell::parseUserPresets (vantorell::serializeUserPresets (presets));
    if (! samePresets (presets, again))
        __builtin_trap();
    return 0;
}
