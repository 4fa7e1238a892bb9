#pragma once

#include "vantorell/Records.h"

namespace vantorell::json
{

/** Field-for-field JSON views of the engine records (field names as in the records), with numbers
    rounded as below (spectral features are left whole) and each content type as its word
    ("content") beside its label ("contentLabel"). */
juce::var toVar (SpectralFeatures const& f);
juce::var toVar (Window const& w);
juce::var toVar (Region const& r);
juce::var toVar (TimeRange const& r);
juce::var toVar (LimitingReport const& l);
juce::var toVar (Settings const& s);
/** Noise and hum reduction of a run: the three settings by their command-line words ("denoise",
    "dehum", "highPassHz"), whether it ran, the pause floors before and after (dBFS), the hum removed
    (mains and tracked frequency, Hz; number of harmonics) and the pause seconds learnt from. */
juce::var toVar (NoiseReport const& n, Settings const& s);
juce::var toVar (Cut const& c);
juce::var toVar (EditSpan const& s);
juce::var toVar (EditPlan const& p);
juce::var toVar (Chapter const& c);

/** The tags; the cover as {"mime", "bytes" (its size)} or null, never its bytes. */
juce::var toVar (Tags const& t);

/** The analysis; the window list and overview only when asked for (they can be long). */
juce::var toVar (Analysis const& a, bool withWindows, bool withOverview = false);

/** Rounded to what a reader can use, as every report prints them: levels to 0.1 dB or LU. */
double decibels (double x);
/** Peak levels rounded up to the next 0.1 dB (less than 0.001 dB over a step counts as on it), so
    that a report never reads under a meter. */
double peakDecibels (double x);
/** Times and durations to 0.01 s. */
double seconds (double x);
/** Fractions 0..1 (confidence, probabilities, allowances) to 0.01. */
double fraction (double x);

/** The command line's word for a content type: speech, music, mixed, effects, quiet or uncertain. */
char const* contentWord (ContentType type) noexcept;

/** Pretty-printed JSON text of v. */
juce::String format (juce::var const& v);

} // namespace vantorell::json
