/*
 * Gives long jobs nested progress and cancellation by polling: a slice keeps its own copy of the
 * parent callback, and a set flag becomes a thrown Cancelled.
 */
#include "core/Progress.h"
#include "core/Cancellation.h"

namespace vantorell::detail
{

ProgressCallback progressSlice (ProgressCallback const& progress, double offset, double width,
                                juce::String const& prefix)
{
    if (! progress)
        return {};
    return [=] (double f, juce::String const& text) { progress (offset + width * f, prefix + text); };
}

void throwIfCancelled (std::atomic<bool> const& cancel)
{
    if (cancel.load())
        throw Cancelled();
}

} // namespace vantorell::detail
