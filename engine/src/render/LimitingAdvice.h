#pragma once

#include "vantorell/Records.h"

namespace vantorell::detail
{

/** Reduction from which limiting is heavy, dB: deeper limiting audibly flattens plosives and
    laughter. */
inline constexpr double heavyLimitingDb = 6.0;

/** Share of the programme, 0..1, that may be limited by more than 3 dB before limiting counts as
    heavy: beyond it the limiter shapes the sound rather than catching stray peaks. */
inline constexpr double heavyLimitingShare = 0.01;

/** True when limiting is heavy: deeper than heavyLimitingDb, or past 3 dB for more than
    heavyLimitingShare of durationSeconds. */
bool heavyLimiting (LimitingReport const& limiting, double durationSeconds) noexcept;

/** Sets limiting.heavy and limiting.hint for a programme of durationSeconds delivered with settings:
    heavy past heavyLimitingDb or heavyLimitingShare of the programme, with the lower target that
    would keep the deepest reduction at heavyLimitingDb. */
void judgeLimiting (LimitingReport& limiting, double durationSeconds, Settings const& settings);

/** The user's sentences about peaks the limiter has to take (empty when there are none worth
    saying): protected music or effects whose peaks pass the ceiling by more than peakReachDb at the
    delivered loudness (leveled: the analysis with its envelope gains, source time; loudnessGainDb:
    the static gain after the envelope), and limiting past heavyLimitingDb or heavyLimitingShare of
    durationSeconds, each with what would help. */
juce::StringArray limitingWarnings (Analysis const& leveled, double loudnessGainDb,
                                    LimitingReport const& limiting, double durationSeconds,
                                    Settings const& settings);

} // namespace vantorell::detail
