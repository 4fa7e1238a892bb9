#pragma once

#include "MainView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>

namespace vantorell
{

/** The status strip above the scrolling view: a progress dot and bar for the running job. It
    hosts the view's status label and "Cancel" button, which stay members of the view. */
class SystemBanner : public juce::Component
{
public:
    /** Reads (a job is running, its progress 0..1); may be empty. Must not block: it reads atomics. */
    std::function<std::pair<bool, double>()> activity;

    void paint (juce::Graphics&) override;
};

/** The window's content: the banner, fixed at the top, over a viewport that scrolls the main
    view. */
class ScrollableMain : public juce::Component
{
public:
    /** @param settingsFile  the settings file for the view; empty for the per-user default. */
    explicit ScrollableMain (juce::File const& settingsFile = {});
    ~ScrollableMain() override;

    void resized() override;

    /** The view (owned by the viewport). */
    MainView& view() noexcept { return *mainView; }

    juce::Viewport viewport;
    SystemBanner banner;

private:
    MainView* mainView = nullptr;
};

/** Opens the recordings named on the program's command line, as a desktop "Open with" passes
    them: one file becomes the recording, several become the tracks of a multi-track session.
    Relative paths are taken from the working directory; arguments that start with '-' are not
    files and are ignored. A file the view cannot open leaves its message on the status line, as a
    chosen file would. */
void openCommandLineFiles (MainView& view, juce::StringArray const& arguments);

/** The application object: one window, which opens the recordings given on the command line. */
class App : public juce::JUCEApplication
{
public:
    ~App() override;

    juce::String const getApplicationName() override { return "VANTORELL"; }
    juce::String const getApplicationVersion() override { return VANTORELL_VERSION_TEXT; }
    void initialise (juce::String const& commandLine) override;
    void shutdown() override;

    /** The one document window; its close button asks the application to quit. */
    class Window : public juce::DocumentWindow
    {
    public:
        Window();
        void closeButtonPressed() override;

        /** The window's content. */
        ScrollableMain& content() noexcept { return *static_cast<ScrollableMain*> (getContentComponent()); }
    };

    /** The window, or null before initialise() and after shutdown(). */
    Window* window() noexcept { return mainWindow.get(); }

private:
    std::unique_ptr<Window> mainWindow;
};

} // namespace vantorell
