#pragma once

// A real main view for tests: its own settings file (with the start-up preset helper switched
// off, so that no dialog opens by itself) in a private folder that is also the engine's
// temporary directory, and helpers to wait for its jobs.

#include "Fixtures.h"
#include "MainView.h"
#include "UiHarness.h"

namespace vantorell::ui
{

/** Writes a settings file with the given values (and the helper off unless given). */
inline juce::File writeSettingsFile (juce::File const& f, juce::StringPairArray values = {})
{
    f.getParentDirectory().createDirectory();
    juce::PropertiesFile props (f, MainView::settingsFileOptions());
    props.setValue ("showHelperOnStartup", false);
    for (auto const& key : values.getAllKeys())
        props.setValue (key, values[key]);
    props.saveIfNeeded();
    return f;
}

/** A 16-bit stereo 48 kHz recording: a 220 Hz tone, then gapSeconds of silence from gapStart (a
    pause to shorten), then noise, all in seconds. */
inline juce::File writeToneGapNoise (juce::File const& f, double seconds, double gapStart, double gapSeconds)
{
    auto const tone = test::sine (220.0, -20.0, 48000.0);
    auto const hiss = test::noise (-24.0, 7);
    return test::writeWav (
        f, 48000.0, 2, (juce::int64) (seconds * 48000.0),
        [&] (int channel, juce::int64 frame)
        {
            double const t = (double) frame / 48000.0;
            if (t >= gapStart && t < gapStart + gapSeconds)
                return 0.0f;
            return t < gapStart ? tone (channel, frame) : hiss (channel, frame);
        },
        16);
}

struct ViewFixture
{
    explicit ViewFixture (juce::StringPairArray values = {})
    {
        writeSettingsFile (settingsPath, values);
        view = std::make_unique<MainView> (settingsPath);
        view->setSize (1144, MainView::minimumHeight (false));
        pump (20);
    }

    ~ViewFixture()
    {
        view.reset();
        pump (20);
    }

    /** Waits (pumping the timer) until no job runs and the hand-over has been taken. */
    bool waitForJob (int timeoutMilliseconds = 120000)
    {
        pump (100);
        auto const settled = [this]
        {
            std::lock_guard<std::mutex> lock (view->jobLock);
            return ! view->busy && ! view->pendingResult && ! view->pendingTracks &&
                   ! view->pendingAlignment && view->pendingStatus.isEmpty() &&
                   view->pendingMessage.isEmpty();
        };
        return waitFor (settled, timeoutMilliseconds) && (pump (150), true);
    }

    juce::String status() const { return view->statusLabel.getText(); }

    test::PrivateTemporaryDirectory temporary;
    juce::File settingsPath = temporary.folder.file ("test.settings");
    std::unique_ptr<MainView> view;
};

} // namespace vantorell::ui
