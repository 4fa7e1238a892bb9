#pragma once

#include "vantorell/Records.h"

namespace vantorell::json
{

/** Field-for-field JSON views of the engine records (field names as in the records). */
juce::var toVar (SpectralFeatures const& f);
juce::var toVar (Window const& w);
juce::var toVar (Region const& r);
juce::var toVar (TimeRange const& r);
juce::var toVar (LimitingReport const& l);
juce::var toVar (Settings const& s);
juce::var toVar (Cut const& c);
juce::var toVar (EditSpan const& s);
juce::var toVar (EditPlan const& p);
juce::var toVar (Chapter const& c);

/** The tags; the cover as {"mime", "bytes" (its size)} or null, never its bytes. */
juce::var toVar (Tags const& t);

/** The analysis; the window list and overview only when asked for (they can be long). */
juce::var toVar (Analysis const& a, bool withWindows, bool withOverview = false);

/** Pretty-printed JSON text of v. */
juce::String format (juce::var const& v);

} // namespace vantorell::json
