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
    juce::PropertiesFile::Options options;
    options.applicationName = "VANTORELL";
    options.filenameSuffix = "settings";
    options.folderName = "Dunmerrick";
    juce::PropertiesFile props (f, options);
    props.setValue ("showHelperOnStartup", false);
    for (auto const& key : values.getAllKeys())
        props.setValue (key, values[key]);
    props.saveIfNeeded();
    return f;
}

struct ViewFixture
{
    explicit ViewFixture (juce::StringPairArray values = {})
    {
        writeSettingsFile (settingsPath, values);
        view = std::make_unique<MainView> (settingsPath);
        view->setSize (1144, 1144);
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
            return ! view->busy && ! view->pendingResult && ! view->pendingTracks && ! view->pendingAlignment
                   && view->pendingStatus.isEmpty() && view->pendingMessage.isEmpty();
        };
        return waitFor (settled, timeoutMilliseconds)
               && (pump (150), true);
    }

    juce::String status() const { return view->statusLabel.getText(); }

    test::PrivateTemporaryDirectory temporary;
    juce::File settingsPath = temporary.folder.file ("test.settings");
    std::unique_ptr<MainView> view;
};

} // namespace vantorell::ui
