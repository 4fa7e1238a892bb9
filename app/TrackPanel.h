#pragma once

#include "LookAndFeel.h"
#include "vantorell/MultiTrack.h"

#include <functional>
#include <vector>

namespace vantorell
{

/** One voice track in the track panel: its name, mute, volume and timing-offset controls, a
    "Remove" button, the clock drift that alignment found (shown only when there is one) and a small overview
   placed on the session timeline. The row keeps a copy of the track only for drawing; every edit goes out
   through the change callback. */
class TrackRow : public juce::Component
{
public:
    /** Builds the row for a track.
        @param sessionEnd  the end of the session timeline, seconds: the overview's scale.
        @param onChange    called with (volume dB, muted, offset s) whenever one of the three changes;
                           may be empty.
        @param onRemove    called when "Remove" is clicked; may be empty. */
    TrackRow (VoiceTrack const& track, double sessionEnd, std::function<void (double, bool, double)> onChange,
              std::function<void()> onRemove);

    /** Detaches the row's own look before anything else goes. */
    ~TrackRow() override;

    /** Replaces the drawn track and the timeline scale without touching the controls, so that a
        control being dragged keeps its state. The caller repaints. */
    void setDisplay (VoiceTrack const& shown, double newSessionEnd);

    /** The track as last given to the row (for drawing). */
    VoiceTrack const& getTrack() const noexcept { return track; }

    /** The end of the session timeline the overview is drawn against, seconds. */
    double getSessionEnd() const noexcept { return sessionEnd; }

    /** Lays out the controls for the row's width; a row is 128 pixels high. */
    void resized() override;

    /** Draws the row surface, the centre line, the overview and the separator. */
    void paint (juce::Graphics&) override;

    /** Keeps the row's look (and so its framework-drawn parts) in the current theme. */
    void lookAndFeelChanged() override;

    /** The drift line for a track: "Drift corrected: +40.0 ppm", empty without drift. */
    static juce::String driftText (VoiceTrack const& track);

private:
    void reportChange();
    void showDrift();

    VantorellLook look;
    VoiceTrack track;
    juce::Label name;
    juce::Label volumeLabel{ {}, "Volume" };
    juce::Label offsetLabel{ {}, "Timing offset" };
    juce::Label driftLabel;
    juce::ToggleButton mute{ "Mute" };
    juce::Slider volumeSlider;
    juce::Slider offsetSlider;
    juce::TextButton remove{ "Remove" };
    double sessionEnd = 0.0;
    std::function<void (double, bool, double)> onChange;
    std::function<void()> onRemoveClicked;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackRow)
};

/** The voice tracks of a multi-track session, one row per track in a vertically scrolling list,
    with the bleed-reduction choice and the alignment buttons above them.

    The panel holds no session state: its owner rebuilds it with setTracks() or refreshes it with
    updateDisplay() and receives every user action through the callbacks, any of which may be
    empty. Message thread only. */
class TrackPanel : public juce::Component
{
public:
    /** Builds the header controls and an empty track list. */
    TrackPanel();

    /** Deletes the rows. */
    ~TrackPanel() override;

    /** Deletes the rows and creates one per track, in list order, against a common timeline. */
    void setTracks (std::vector<VoiceTrack> const& tracks);

    /** Refreshes what the rows draw from the tracks (the first min(rows, tracks) of them) without
        rebuilding the rows or touching their controls. */
    void updateDisplay (std::vector<VoiceTrack> const& tracks);

    /** Number of track rows. */
    int getNumRows() const noexcept { return rows.size(); }

    /** The row at index, or null when out of range. */
    TrackRow* getRow (int index) const noexcept { return rows[index]; }

    /** Lays out the header and the scrolling row list. */
    void resized() override;

    /** Draws the rounded panel surface and, without tracks, the drop hint. */
    void paint (juce::Graphics&) override;

private:
    /** The row list's viewport: the mouse wheel scrolls the page around it first, and the list only
        once the page is at its end (or does not scroll), so that the page never gets stuck on it. */
    class PageFirstViewport : public juce::Viewport
    {
    public:
        void mouseWheelMove (juce::MouseEvent const&, juce::MouseWheelDetails const&) override;
    };

    PageFirstViewport viewport;
    juce::Component rowContainer;
    juce::OwnedArray<TrackRow> rows;
    juce::Label title{ {}, "VOICE TRACKS" };
    juce::Label hint{ {}, "Align shared audio / inspect offsets / update preview to compare" };

public:
    /** Bleed reduction strength: ids 1 "Off" .. 4 "Strong" (strength = id - 1). */
    juce::ComboBox bleedChoice;

private:
    juce::Label bleedLabel{ {}, "Echo / bleed reduction" };

public:
    /** "Align tracks"; public so that the owner can enable it only when alignment is possible. */
    juce::TextButton alignButton{ "Align tracks" };
    /** "Undo alignment"; public so that the owner can enable it only when there is timing to restore. */
    juce::TextButton undoButton{ "Undo alignment" };
    /** Called when "Align tracks" is clicked. */
    std::function<void()> onAlign;
    /** Called when "Undo alignment" is clicked. */
    std::function<void()> onUndoAlignment;
    /** Called when the bleedChoice selection changes. */
    std::function<void()> onBleedChange;
    /** Called with (track index, volume dB, muted, offset s) when a row's control changes. */
    std::function<void (int, double, bool, double)> onTrackChange;
    /** Called with the track index when a row's "Remove" is clicked. */
    std::function<void (int)> onRemove;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackPanel)
};

} // namespace vantorell
