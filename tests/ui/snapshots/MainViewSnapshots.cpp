// The main window's view at its window sizes: empty, while a file is dragged over it, analysed
// with a finished preview (fitted and zoomed in), and a multi-track session before and after its
// first preview.

#include "MainView.h"
#include "Snapshots.h"
#include "SyntheticEpisode.h"

#include <cmath>

namespace vantorell::ui
{
namespace
{
// Builds the main view in fixed states without running a real analysis. Each case makes a
// ViewHolder, reaches the MainView through get(), writes made-up session data and flags straight
// into it and returns the holder. Because the members are set directly, the refresh calls and
// updateWaveView() have to follow the changes they are meant to show.
int const singleHeight = MainView::minimumHeight (false);
int const multiHeight = MainView::minimumHeight (true);
constexpr int width = 1160;

/** Owns a main view and its private settings folder, which goes with it. */
class ViewHolder : public juce::Component
{
public:
    // The settings file is written before MainView is constructed from it, so the view opens with
    // the current theme. The random folder name keeps holders from sharing settings. setSize()
    // comes last because it calls resized(), which dereferences view.
    explicit ViewHolder (int height)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("vantorell-snapshot-" + juce::Uuid().toString()))
    {
        auto const settings = folder.getChildFile ("view.settings");
        writeViewSettings (settings, currentTheme);
        view = std::make_unique<MainView> (settings);
        addAndMakeVisible (*view);
        setSize (width, height);
    }

    // The view goes first: members are destroyed only after this body, so without the reset the
    // folder would be deleted under a live view.
    ~ViewHolder() override
    {
        view.reset();
        folder.deleteRecursively();
    }

    void resized() override { view->setBounds (getLocalBounds()); }

    MainView& get() { return *view; }

private:
    juce::File folder;
    std::unique_ptr<MainView> view;
};

std::unique_ptr<juce::Component> analysedEpisode (double zoom, double viewStart)
{
    auto holder = std::make_unique<ViewHolder> (singleHeight);
    auto& view = holder->get();
    fillAnalysedEpisode (view);
    view.refreshLists();
    view.refreshButtons();
    // Zoom and start are set after the episode is filled in and before updateWaveView(), which is
    // the last call here.
    view.zoom = zoom;
    view.viewStart = viewStart;
    view.updateWaveView();
    return holder;
}

// Uses fixed formulas and no random numbers, so the tracks are the same on every run. The files
// are only named, not created. Durations are 1800, 1795.5 and 1791 s.
std::vector<VoiceTrack> threeVoices()
{
    std::vector<VoiceTrack> tracks;
    char const* const names[] = { "Host - Maren.wav", "Guest - Tobias (remote).wav", "Room microphone.wav" };
    for (int i = 0; i < 3; ++i)
    {
        VoiceTrack t;
        t.file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (names[i]);
        t.duration = 1800.0 - 4.5 * i;
        t.sampleRate = 48000.0;
        t.channels = i == 2 ? 2 : 1;
        t.offset = i == 1 ? 0.35 : 0.0;
        t.volumeDb = i == 2 ? -6.0 : 0.0;
        for (int k = 0; k < 2048; ++k)
        {
            // Each voice talks in its own turns.
            double const turn = std::sin (k * 0.021 + i * 2.1);
            double const syllables = 0.5 + 0.5 * std::sin (k * 0.9 + i) * std::sin (k * 0.31);
            // syllables stays within 0 to 1, so talking gives 0.2 to 0.8 and silence 0.03 to 0.07.
            // At k = 0, track 0 has turn 0 and gets 0.05, while track 1 has turn 0.86 and gets
            // 0.5.
            t.overview.push_back ((float) (turn > 0.2 ? 0.2 + 0.6 * syllables : 0.03 + 0.04 * syllables));
        }
        tracks.push_back (std::move (t));
    }
    return tracks;
}

std::unique_ptr<juce::Component> multiTrackSession (bool analysed)
{
    auto holder = std::make_unique<ViewHolder> (multiHeight);
    auto& view = holder->get();
    view.startMode (true);
    view.session.tracks = threeVoices();
    // The panel is handed the tracks separately from the session, so both have to be set.
    view.trackPanel.setTracks (view.session.tracks);
    if (analysed)
    {
        fillAnalysedEpisode (view, "VANTORELL combined original.wav");
        // Set after the fill, so that the finished preview counts as matching the tracks.
        view.session.mixStale = false;
    }
    view.refreshLists();
    view.refreshButtons();
    view.updateWaveView();
    return holder;
}

SnapshotCase const empty ("MainView-empty", [] { return std::make_unique<ViewHolder> (singleHeight); });

SnapshotCase const dragHover ("MainView-drop-hover",
                              []
                              {
                                  auto holder = std::make_unique<ViewHolder> (singleHeight);
                                  holder->get().dragHover = true;
                                  return holder;
                              });

SnapshotCase const analysed ("MainView-analysed", [] { return analysedEpisode (1.0, 0.0); });

// 400 .. 625 s: speech, the mixed passage and a shortened pause.
SnapshotCase const zoomed ("MainView-zoomed-8x", [] { return analysedEpisode (8.0, 400.0); });

SnapshotCase const multi ("MainView-multitrack", [] { return multiTrackSession (false); });

SnapshotCase const multiAnalysed ("MainView-multitrack-analysed", [] { return multiTrackSession (true); });

} // namespace
} // namespace vantorell::ui
