// The whole window content (banner and main view) after real previews: one recording, and a
// two-track session.

#include "App.h"
#include "Fixtures.h"
#include "Snapshots.h"
#include "ViewFixture.h"

namespace vantorell::ui
{
namespace
{
using test::makeSpeech;
using test::writeWav;

/** Owns the files the window works on, so that they outlive it. */
struct WindowShot : juce::Component
{
    // The theme has to be in the settings file before ScrollableMain is constructed from it. No
    // size is set here; fitToView() does the layout, as this struct has no resized().
    WindowShot()
    {
        juce::StringPairArray values;
        values.set ("theme", juce::String (currentTheme));
        writeSettingsFile (folder.file ("test.settings"), values);
        content = std::make_unique<ScrollableMain> (folder.file ("test.settings"));
        addAndMakeVisible (*content);
    }
    ~WindowShot() override { content.reset(); }

    // Call this after the mode is chosen, since the height depends on session.multiTrack. The
    // content's bounds are set by hand and would not follow a later resize.
    void fitToView()
    {
        auto& view = content->view();
        int const height = ScrollableMain::bannerHeight + MainView::minimumHeight (view.session.multiTrack);
        setSize (1280, height);
        content->setBounds (getLocalBounds());
        pump (100);
    }

    // Calls start at once on the calling thread, then waits until the view is idle; returns what
    // waitFor reports. The idle condition also holds before a job has begun, hence the pump
    // between starting and waiting.
    bool runJob (std::function<void (MainView&)> const& start)
    {
        auto& view = content->view();
        start (view);
        pump (100);
        return waitFor (
            [&view]
            {
                // The lock is taken afresh for each check and released after it, so the job can
                // take it between checks.
                std::lock_guard<std::mutex> lock (view.jobLock);
                // Not being busy is not enough: a result or a set of tracks may still be waiting
                // to be taken over by the view.
                return ! view.busy && ! view.pendingResult && ! view.pendingTracks;
            },
            300000);
    }

    // Declared before content, so it is also destroyed after it.
    test::TempDir folder;
    std::unique_ptr<ScrollableMain> content;
};

// Speech, a quiet gap long enough to be shortened, a music-like chord, more speech.
juce::File episode (juce::File const& dir)
{
    auto const a =
        makeSpeech (dir.getChildFile ("a.wav"), "Welcome back to the show. Today we talk about "
                                                "gardening in small spaces and what grows on a balcony.");
    auto const b = makeSpeech (dir.getChildFile ("b.wav"),
                               "That was our theme tune. Now, the first question "
                               "from a listener, about tomatoes in pots.",
                               48000, 2, "en+f3");
    // A failed makeSpeech is passed on as an empty File, before anything is read.
    if (a == juce::File() || b == juce::File())
        return {};
    auto const first = test::readAll (a), second = test::readAll (b);
    juce::int64 const gap = 48000 * 4, chord = 48000 * 6;
    // Adds 4 s of silence, 6 s of chord and 2 s of silence, 576000 samples in all, to the two
    // recordings. Samples are copied without resampling, so both have to be at 48 kHz.
    auto const total = (juce::int64) first[0].size() + gap + chord + gap / 2 + (juce::int64) second[0].size();
    return writeWav (
        dir.getChildFile ("episode.wav"), 48000.0, 2, total,
        [&] (int channel, juce::int64 i) -> float
        {
            // Each section subtracts the length of the one before, so i always counts from the
            // start of the current section. For example, i = n1 + 200000 passes the 192000-sample
            // gap and lands 8000 samples, about 0.17 s, into the chord.
            auto const n1 = (juce::int64) first[0].size();
            // Halved, so the first voice is about 6 dB below its recording while the second keeps
            // its level.
            if (i < n1)
                return first[(size_t) channel][(size_t) i] * 0.5f;
            i -= n1;
            if (i < gap)
                return 0.0f;
            i -= gap;
            if (i < chord)
            {
                double const t = (double) i / 48000.0;
                // The weights add up to 3.5, so the chord never exceeds 0.28. Both channels get
                // the same signal.
                return (float) (0.08 * (std::sin (6.2832 * 220.0 * t) + std::sin (6.2832 * 277.2 * t) +
                                        std::sin (6.2832 * 329.6 * t) + 0.5 * std::sin (6.2832 * 55.0 * t)));
            }
            i -= chord;
            if (i < gap / 2)
                return 0.0f;
            i -= gap / 2;
            // Needs no bounds check, because total ends exactly with the last sample of the second
            // recording.
            return second[(size_t) channel][(size_t) i];
        },
        24);
}

SnapshotCase const singlePreview{ "window-single-preview",
                                  []() -> std::unique_ptr<juce::Component>
                                  {
                                      auto shot = std::make_unique<WindowShot>();
                                      auto const input = episode (shot->folder.dir);
                                      auto& view = shot->content->view();
                                      view.load (input);
                                      // The synchronous notification runs the toggle's listeners
                                      // before this call returns, so they have finished when the
                                      // preview begins.
                                      view.shortenPausesToggle.setToggleState (true,
                                                                               juce::sendNotificationSync);
                                      shot->runJob ([] (MainView& v) { v.beginPreview(); });
                                      shot->fitToView();
                                      return shot;
                                  } };

SnapshotCase const twoTrackPreview{
    "window-two-track-preview",
    []() -> std::unique_ptr<juce::Component>
    {
        auto shot = std::make_unique<WindowShot>();
        auto const dir = shot->folder.dir;
        auto const host =
            makeSpeech (dir.getChildFile ("host.wav"),
                        "Hello and welcome. I am the host, and with me today is our guest.", 48000, 1);
        auto const guest =
            makeSpeech (dir.getChildFile ("guest.wav"),
                        "Thank you for having me. It is a pleasure to be here.", 48000, 1, "en+f3");
        auto& view = shot->content->view();
        view.startMode (true);
        // Tracks arrive through a job, so this wait has to end before tracks[1] below can be used.
        // Capturing by reference works because runJob calls the lambda before it returns.
        shot->runJob (
            [&] (MainView& v) {
                v.addTracks ({ host.getFullPathName(), guest.getFullPathName() });
            });
        view.session.tracks[1].offset = 4.5;
        view.session.tracks[1].volumeDb = -2.0;
        // The offset and volume were written straight into the session, so the panel and the view
        // are told about them before the preview starts.
        view.trackPanel.setTracks (view.session.tracks);
        view.editsChanged();
        shot->runJob ([] (MainView& v) { v.beginPreview(); });
        shot->fitToView();
        return shot;
    }
};
} // namespace
} // namespace vantorell::ui
