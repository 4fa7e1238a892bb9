/*
 * Delivers an already rendered file by copying it, with no re-encoding or new measurement. The two
 * exportPreview() overloads pass the same checks before copyIntoPlace() runs and differ only in
 * the tagging step; copyToNewFile() takes any source and has no replace option.
 */
#include "core/Cancellation.h"
#include "deliver/Exports.h"
#include "io/PendingOutput.h"
#include "tags/TagWriter.h"
#include "vantorell/Engine.h"

namespace vantorell::detail
{

namespace
{
/** The preview of result, once it may be exported to destination. */
juce::File exportablePreview (Result const& result, juce::File const& destination, CancelFlag& cancel,
                              Replace replace)
{
    throwIfCancelled (cancel);
    auto const& source = result.previewFile;
    // A result with no preview file fails here. Comparing the paths before looking at replace
    // means that even Replace::existing cannot aim the preview at itself.
    if (! source.existsAsFile() || source == destination)
        throw std::runtime_error ("Create a verified preview and choose a new output filename");
    // Only Replace::existing lets a destination that is already there through, subject to
    // checkReplaceable(); otherwise a folder of that name is refused as well as a file.
    if (replace == Replace::existing)
        checkReplaceable (destination, source);
    else if (destination.exists())
        throw std::runtime_error ("Export failed or destination already exists; choose a new filename");
    return source;
}
} // namespace

void exportPreview (Result const& result, juce::File const& destination, CancelFlag& cancel,
                    ProgressCallback progress, Replace replace)
{
    auto const source = exportablePreview (result, destination, cancel, replace);
    copyIntoPlace (source, destination, cancel, progress, "Saving verified preview", {}, replace);
}

void exportPreview (Result const& result, juce::File const& destination, Tags const& tags, CancelFlag& cancel,
                    ProgressCallback progress, Replace replace)
{
    auto const source = exportablePreview (result, destination, cancel, replace);
    auto const duration = result.processed.duration;
    // The tags go into the file handed to the callback, not into source, so the preview can be
    // exported again with other tags. The callback holds tags and duration by reference and must
    // run before this call returns.
    copyIntoPlace (
        source, destination, cancel, progress, "Saving verified preview",
        [&] (juce::File const& copy) { writeTags (copy, tags, duration); }, replace);
}

} // namespace vantorell::detail

namespace vantorell
{

void copyToNewFile (juce::File const& source, juce::File const& destination, CancelFlag& cancel,
                    ProgressCallback progress)
{
    detail::throwIfCancelled (cancel);
    // This also refuses an existing source given as its own destination.
    if (destination.exists())
        throw std::runtime_error ("Export failed or destination already exists; choose a new filename");
    detail::copyIntoPlace (source, destination, cancel, progress, "Saving");
}

} // namespace vantorell
