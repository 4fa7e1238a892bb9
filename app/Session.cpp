/*
 * Holds the state of one editing session and keeps its parts consistent when the recording,
 * tracks, settings or marks change. Setting and mark changes go through outdatePreview, which
 * re-plans the cuts and drops the current result; takePreview puts a new result in its place.
 * Pause restorations live apart from the settings and are joined to them in jobSettings. Changes
 * are made first and listeners told last, except that togglePause and forgetRestoredPauses only
 * edit the restorations and tell nobody, so the plan follows at the next outdatePreview.
 */
#include "Session.h"

#include "vantorell/Editing.h"
#include "vantorell/Engine.h"

#include <algorithm>
#include <cmath>

namespace vantorell
{

void Session::addListener (Listener* listener)
{
    // A listener added twice is stored once, so it hears each change once.
    if (listener != nullptr && std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void Session::removeListener (Listener* listener)
{
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

void Session::notify (Change what)
{
    // A copy: an observer may remove itself while it is told.
    auto const observers = listeners;
    // A listener removed during this loop is still called if its turn is yet to come, so it has to
    // stay alive until the loop ends.
    for (auto* listener : observers)
        listener->sessionChanged (what);
}

namespace
{
constexpr double shortestMark = analysisWindowSeconds; // a shorter span is a click, not a selection

/** Removes span from every range of list, splitting a range that contains it. */
void subtract (std::vector<TimeRange>& list, TimeRange span)
{
    std::vector<TimeRange> out;
    for (auto const& r : list)
    {
        // Ranges that only touch the span stay whole. Taking 4 to 5 s out of 2 to 8 s leaves 2 to
        // 4 and 5 to 8, as both tests below can hold for one range.
        if (r.end <= span.start || r.start >= span.end)
        {
            out.push_back (r);
            continue;
        }
        if (r.start < span.start)
            out.push_back ({ r.start, span.start });
        if (r.end > span.end)
            out.push_back ({ span.end, r.end });
    }
    list = std::move (out);
}
} // namespace

void Session::reset (bool multi)
{
    settings.protectedRanges.clear();
    settings.speechRanges.clear();
    file = juce::File();
    previewFile = juce::File();
    original = processed = comparison = Analysis();
    currentResult.reset();
    lastFigures.reset();
    comparisonAsset.reset();
    originalMix.reset();
    previewReady = reviewing = hasAnalysis = false;
    reviewEnd = -1.0;
    restoredPauses.clear();
    plan = EditPlan();
    multiTrack = multi;
    // No mix matches the new session yet, so canListen refuses a multi-track session until
    // takePreview brings one.
    mixStale = true;
    tracks.clear();
    previousOffsets.clear();
    previousDrifts.clear();
    notify (Change::Reset);
}

void Session::openRecording (juce::File const& recording)
{
    // State tied to the recording is cleared here and in reset alike, so a new field of that kind
    // has to be added to both.
    settings.protectedRanges.clear();
    settings.speechRanges.clear();
    file = recording;
    previewFile = juce::File();
    original = processed = comparison = Analysis();
    hasAnalysis = previewReady = reviewing = false;
    reviewEnd = -1.0;
    restoredPauses.clear();
    plan = EditPlan();
    comparisonAsset.reset();
    currentResult.reset();
    lastFigures.reset();
    notify (Change::Reset);
}

void Session::changeSettings (Settings const& chosen, std::function<void()> const& beforeRelease)
{
    // Moved out before the assignment overwrites them and put back after it, so the marks survive
    // whatever ranges chosen carries.
    auto protectedRanges = std::move (settings.protectedRanges);
    auto speechRanges = std::move (settings.speechRanges);
    settings = chosen;
    // The restorations in force are in the session's own restoredPauses, which jobSettings writes
    // into a copy.
    settings.restoredPauses.clear();
    settings.protectedRanges = std::move (protectedRanges);
    settings.speechRanges = std::move (speechRanges);
    outdatePreview (beforeRelease);
}

void Session::outdatePreview (std::function<void()> const& beforeRelease)
{
    if (multiTrack)
        mixStale = true;
    if (hasAnalysis)
    {
        // One settings copy serves both calls, so protection and cuts are worked out from the same
        // marks and restorations. Without an analysis the plan stays as it is.
        auto const current = jobSettings();
        applyProtectionPolicy (original, current);
        plan = planSilenceCuts (original, current);
    }
    reviewEnd = -1.0;
    previewReady = reviewing = false;
    previewFile = juce::File();
    processed = Analysis();
    // At this point previewReady is already false and previewFile empty, but comparisonAsset and
    // currentResult still hold their objects.
    if (beforeRelease)
        beforeRelease();
    if (file.existsAsFile())
        comparisonAsset.reset();
    currentResult.reset();
    notify (Change::Plan);
}

// The result must not be null, since it is read through at once. Pause restorations are left as
// they are.
void Session::takePreview (std::shared_ptr<Result> result, std::shared_ptr<ComparisonAsset> mix)
{
    currentResult = std::move (result);
    // The figures only: the files stay with the current result, so that an outdated preview's go.
    auto figures = std::make_shared<Result>();
    figures->original = currentResult->original; // the input's measurement, for the next preview
    figures->processed = currentResult->processed;
    figures->processed.windows = {};
    figures->processed.overview = {};
    figures->settings = currentResult->settings;
    figures->limiting = currentResult->limiting;
    figures->warnings = currentResult->warnings;
    figures->edits = currentResult->edits;
    lastFigures = std::move (figures);
    if (mix != nullptr)
    {
        // The file and mixStale change together because canListen checks both. For a single
        // recording neither is touched.
        originalMix = std::move (mix);
        file = originalMix->file;
        mixStale = false;
    }
    original = currentResult->original;
    processed = currentResult->processed;
    comparison = currentResult->comparison;
    previewFile = currentResult->previewFile;
    comparisonAsset = currentResult->comparisonAsset;
    plan = currentResult->edits;
    previewReady = true;
    reviewing = false;
    hasAnalysis = true;
    notify (Change::Preview);
}

// The saved offsets are left alone: when two tracks were aligned and a third is added, the counts
// are 2 and 3 and undoAlignment refuses.
void Session::appendTracks (std::vector<VoiceTrack> const& added)
{
    tracks.insert (tracks.end(), added.begin(), added.end());
    restoredPauses.clear();
    notify (Change::TrackList);
}

void Session::applyAlignment (std::vector<VoiceTrack> aligned)
{
    previousOffsets.clear();
    previousDrifts.clear();
    // Values are saved by position, so undoing relies on aligned listing the tracks in the same
    // order. A second alignment overwrites them, which leaves one level of undo.
    for (auto const& t : tracks)
    {
        previousOffsets.push_back (t.offset);
        previousDrifts.push_back (t.driftPpm);
    }
    tracks = std::move (aligned);
    restoredPauses.clear();
    notify (Change::TrackList);
}

bool Session::undoAlignment()
{
    if (previousOffsets.size() != tracks.size() || previousDrifts.size() != tracks.size())
        return false;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        tracks[i].offset = previousOffsets[i];
        tracks[i].driftPpm = previousDrifts[i];
    }
    previousOffsets.clear();
    previousDrifts.clear();
    restoredPauses.clear();
    notify (Change::TrackList);
    return true;
}

// Neither marks the mix stale nor re-plans; that takes a call of outdatePreview. The saved offsets
// stay, so a later undoAlignment also replaces an offset set here.
bool Session::changeTrack (int index, double volumeDb, bool muted, double offset)
{
    if (index < 0 || index >= (int) tracks.size())
        return false;
    auto& t = tracks[(size_t) index];
    t.muted = muted;
    t.volumeDb = volumeDb;
    t.offset = offset;
    restoredPauses.clear();
    notify (Change::TrackValues);
    return true;
}

bool Session::removeTrack (int index)
{
    if (index < 0 || index >= (int) tracks.size())
        return false;
    // Without this, removing one track and appending another would bring back the old count, and
    // undoAlignment would put saved values on the wrong tracks.
    previousOffsets.clear();
    previousDrifts.clear();
    tracks.erase (tracks.begin() + index);
    restoredPauses.clear();
    notify (Change::TrackList);
    return true;
}

bool Session::togglePause (int index)
{
    if (index < 0 || index >= (int) plan.cuts.size())
        return false;
    auto const cut = plan.cuts[(size_t) index];
    if (cut.active)
    {
        restoredPauses.push_back ({ cut.start, cut.end });
    }
    else
    {
        // Matched by overlap, not by equal edges, so a restoration of 3.0 to 4.2 s is still found
        // for a cut of 3.1 to 4.2 s. Each restoration that overlaps the cut goes.
        restoredPauses.erase (std::remove_if (restoredPauses.begin(), restoredPauses.end(),
                                              [&] (TimeRange const& r)
                                              { return r.start < cut.end && cut.start < r.end; }),
                              restoredPauses.end());
    }
    return true;
}

void Session::forgetRestoredPauses()
{
    restoredPauses.clear();
}

bool Session::markSpan (TimeRange span, bool protect, std::function<void()> const& beforeRelease)
{
    if (! std::isfinite (span.start) || ! std::isfinite (span.end))
        return false;
    // Without an analysis the length is unknown, so the span's own end is the limit and only
    // negative times are clamped. In a recording of 60 s, a drag from 70 back to 58 becomes 58 to
    // 60.
    double const last = std::max (hasAnalysis ? original.duration : std::max (span.start, span.end), 0.0);
    span = { std::clamp (std::min (span.start, span.end), 0.0, last),
             std::clamp (std::max (span.start, span.end), 0.0, last) };
    // Measured after clamping, so a span wholly outside the recording has shrunk to nothing and is
    // refused.
    if (span.end - span.start < shortestMark)
        return false;
    // Both lists are cut before the new mark goes in, so marks made here never overlap.
    subtract (settings.protectedRanges, span);
    subtract (settings.speechRanges, span);
    auto& list = protect ? settings.protectedRanges : settings.speechRanges;
    list.push_back (span);
    std::sort (list.begin(), list.end(),
               [] (TimeRange const& a, TimeRange const& b) { return a.start < b.start; });
    outdatePreview (beforeRelease);
    return true;
}

bool Session::unmarkAt (double t, std::function<void()> const& beforeRelease)
{
    // The end is excluded: with marks of 2 to 5 s and 5 to 8 s, the time 5 belongs to the second
    // alone.
    auto contains = [t] (TimeRange const& r) { return r.start <= t && t < r.end; };
    bool found = false;
    for (auto* list : { &settings.protectedRanges, &settings.speechRanges })
    {
        auto const before = list->size();
        list->erase (std::remove_if (list->begin(), list->end(), contains), list->end());
        found = found || list->size() != before;
    }
    if (found)
        outdatePreview (beforeRelease);
    return found;
}

std::optional<std::pair<TimeRange, bool>> Session::markAt (double t) const
{
    for (auto const& r : settings.protectedRanges)
        if (r.start <= t && t < r.end)
            return std::pair{ r, true };
    for (auto const& r : settings.speechRanges)
        if (r.start <= t && t < r.end)
            return std::pair{ r, false };
    return std::nullopt;
}

bool Session::canPreview() const
{
    return multiTrack ? ! tracks.empty() : file.existsAsFile();
}

bool Session::canListen() const
{
    return canPreview() && file.existsAsFile() && (! multiTrack || ! mixStale);
}

bool Session::holdsAudio() const
{
    // Looks at both whatever the session type, since openRecording leaves earlier tracks in place.
    return file.existsAsFile() || ! tracks.empty();
}

Settings Session::jobSettings() const
{
    auto s = settings;
    s.restoredPauses = restoredPauses;
    return s;
}

} // namespace vantorell
