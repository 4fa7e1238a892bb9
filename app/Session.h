#pragma once

#include "vantorell/MultiTrack.h"
#include "vantorell/Records.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantorell
{

/** One editing session as plain data: the recording or the voice tracks, the latest verified
    preview and its analyses, the planned pause cuts with the user's restorations, the offsets to
    undo an alignment, and the state of a pause review. No component: the main view shows it, runs
    the player and the jobs, and hears of every change through a Listener.

    Message thread only (the view copies what a job needs before it starts). */
class Session
{
public:
    /** What a change touched, so that an observer redoes only what depends on it. */
    enum class Change
    {
        Reset,       /**< a new session or a new recording: everything */
        TrackList,   /**< tracks added, removed or re-timed as a whole */
        TrackValues, /**< one track's volume, mute or offset (the list itself is unchanged) */
        Plan,        /**< the pause plan or the preview's validity */
        Preview      /**< a verified preview was taken over */
    };

    /** Receives every change after it was made. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void sessionChanged (Change what) = 0;
    };

    /** Adds an observer; the session does not own it. Null is ignored. */
    void addListener (Listener* listener);
    /** Removes an observer added before; others are ignored. */
    void removeListener (Listener* listener);

    //==============================================================================
    // Changes (each tells the listeners)

    /** An empty session of the given type (true = multiple tracks): everything is forgotten but the
        settings (less their marked spans). */
    void reset (bool multi);

    /** A new recording for a single-file session: the file, no preview, no plan, no restorations, no
        marked spans. The session type, the tracks and the multi-track mix stay. */
    void openRecording (juce::File const& recording);

    /** Takes the settings the user chose (their restoredPauses, protectedRanges and speechRanges are
        ignored: the session keeps those) and outdates the preview as outdatePreview does. */
    void changeSettings (Settings const& chosen, std::function<void()> const& beforeRelease);

    /** After a change that affects the result: re-plans the pause cuts from the stored analysis with
        jobSettings() (when there is one), and the preview is out of date. beforeRelease (may be empty)
        runs after the state is marked and before the preview's files are released, so that whoever
        plays them can let them go first. */
    void outdatePreview (std::function<void()> const& beforeRelease);

    /** Takes over a verified preview, with the multi-track mix it was made from (null for a single
        file), which then becomes the session's file. */
    void takePreview (std::shared_ptr<Result> result, std::shared_ptr<ComparisonAsset> mix);

    /** Appends voice tracks; the pause restorations are forgotten. */
    void appendTracks (std::vector<VoiceTrack> const& added);

    /** Replaces the tracks with aligned ones, remembering the offsets and drifts before for undoAlignment. */
    void applyAlignment (std::vector<VoiceTrack> aligned);

    /** Restores the offsets and drifts from before the last alignment. @returns false (nothing changes) when
        there is nothing to undo or the tracks changed since. */
    bool undoAlignment();

    /** Sets one track's volume (dB), mute and offset (s). @returns false for an index out of range. */
    bool changeTrack (int index, double volumeDb, bool muted, double offset);

    /** Removes one track; the undo offsets are forgotten. @returns false for an index out of range. */
    bool removeTrack (int index);

    /** Restores the pause cut at index of the plan, or cuts it again when it was restored.
        @returns false for an index out of range. */
    bool togglePause (int index);

    /** Forgets the user's pause restorations (they belong to one mix of the tracks). */
    void forgetRestoredPauses();

    /** Marks a span of the recording (source seconds): "Protect as music" (protect true, kept in
        settings.protectedRanges) or "Treat as speech" (settings.speechRanges). The new mark replaces
        the parts of earlier marks of either kind that it overlaps. The span is clamped to the
        recording; spans shorter than 0.1 s are refused. Then as outdatePreview.
        @returns false (nothing changes) for a refused span. */
    bool markSpan (TimeRange span, bool protect, std::function<void()> const& beforeRelease);

    /** Removes every mark that contains the source time t (seconds), then as outdatePreview.
        @returns false (nothing changes) when no mark contains t. */
    bool unmarkAt (double t, std::function<void()> const& beforeRelease);

    /** The mark that contains the source time t, if any: its span and whether it protects. */
    std::optional<std::pair<TimeRange, bool>> markAt (double t) const;

    //==============================================================================
    // Questions

    /** Whether a preview can be made: tracks in a multi-track session, else an existing file. */
    bool canPreview() const;

    /** Whether the session's file can be listened to: it exists, and in a multi-track session it
        matches the tracks and settings. */
    bool canListen() const;

    /** Whether the session holds audio that "New session" or a type change would clear. */
    bool holdsAudio() const;

    /** What a preview, a plan or an export is made with: settings with the user's pause
        restorations. */
    Settings jobSettings() const;

    //==============================================================================
    // State (read freely; change through the calls above)

    Settings settings; /**< as the user set them, with the marked spans; kept by reset and openRecording */
    bool multiTrack = false; /**< session type: false one recording, true voice tracks */
    bool mixStale = true;    /**< multi-track: file does not match the tracks and settings; no listening */
    juce::File file;         /**< the recording, or (multi-track) the unprocessed mix of the last preview */
    std::vector<VoiceTrack> tracks;        /**< the voice tracks in list order */
    std::vector<double> previousOffsets;   /**< offsets before the last alignment, s; for undo */
    std::vector<double> previousDrifts;    /**< drifts before the last alignment, ppm; for undo */
    std::shared_ptr<Result> currentResult; /**< the verified preview export uses; null when out of date */
    std::shared_ptr<ComparisonAsset> originalMix;     /**< owner of the multi-track mix that file names */
    std::shared_ptr<ComparisonAsset> comparisonAsset; /**< the original with the preview's cuts */
    juce::File previewFile;                           /**< the current result's verified preview */
    Analysis original, processed, comparison;         /**< copies of the last result's analyses */
    EditPlan plan; /**< the pause cuts shown and reviewed; re-planned after every edit */
    std::vector<TimeRange> restoredPauses; /**< pauses the user kept, source seconds */
    bool hasAnalysis = false;              /**< a preview of this session has succeeded */
    /** The figures of the last verified preview (the input's measurement, the preview's without
        windows, settings, limiting and warnings), kept when the preview goes out of date, so that
        the read-outs can show them beside the original's, marked out of date, until the next
        preview, which measures the input again only when it must. Gone with the recording. */
    std::shared_ptr<Result const> lastFigures;
    bool previewReady = false; /**< the preview matches the current settings */
    bool reviewing = false;    /**< the player holds the full-pause review (original only) */
    double reviewEnd = -1.0;   /**< player position at which a pause review stops, s; -1 none */

private:
    void notify (Change what);

    std::vector<Listener*> listeners;
};

} // namespace vantorell
