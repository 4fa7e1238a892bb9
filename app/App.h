#pragma once

#include "MainView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>

namespace vantorell
{

/** The status strip above the scrolling view: a progress dot and bar for the running job. It
    hosts the view's status label and its primary actions ("Analyze & Preview", "Export" and
    "Cancel"), which stay members of the view, so that they are visible at every window size and
    scroll position. */
class SystemBanner : public juce::Component
{
public:
    /** Reads (a job is running, its progress 0..1); may be empty. Must not block: it reads atomics. */
    std::function<std::pair<bool, double>()> activity;

    void paint (juce::Graphics&) override;
};

/** The window's content: the banner, fixed at the top, over a viewport that scrolls the main
    view. The view keeps its own minimum size (minimumViewWidth, and a height for the session type);
    a larger window widens and lengthens it. */
class ScrollableMain : public juce::Component
{
public:
    /** Height of the banner, pixels. */
    static constexpr int bannerHeight = 88;
    /** The view is never laid out narrower than this, pixels; a narrower window scrolls sideways. */
    static constexpr int minimumViewWidth = MainView::narrowestViewWidth;
    /** The smallest window content the layout is made for: it fits a 1280 x 720 screen with a
        panel and a title bar, pixels. */
    static constexpr int minimumWidth = minimumViewWidth + 16, minimumHeight = 560;

    /** @param settingsFile  the settings file for the view; empty for the per-user default. */
    explicit ScrollableMain (juce::File const& settingsFile = {});
    ~ScrollableMain() override;

    void resized() override;

    /** Ctrl+Q (Cmd+Q on macOS) asks the application to quit. */
    bool keyPressed (juce::KeyPress const&) override;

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
    chosen file would. With files, the start helper does not open by itself. */
void openCommandLineFiles (MainView& view, juce::StringArray const& arguments);

/** The application object: one window, which opens the recordings given on the command line.
    A termination signal (SIGTERM, SIGINT) quits as the window's close button does, so that the
    preview files are removed; what a crashed run left is removed at the next start. */
class App : public juce::JUCEApplication, private juce::Timer
{
public:
    ~App() override;

    juce::String const getApplicationName() override { return "VANTORELL"; }
    juce::String const getApplicationVersion() override { return VANTORELL_VERSION_TEXT; }
    void initialise (juce::String const& commandLine) override;
    void shutdown() override;

    /** The one document window; its close button asks the application to quit. It is resizable
        down to the content's minimum, opens inside the screen's usable area, and puts itself
        back where it was closed (stored as "windowState" in the view's settings file). */
    class Window : public juce::DocumentWindow
    {
    public:
        Window();
        void closeButtonPressed() override;

        /** Stores the window's size and position in the view's settings file. */
        void saveWindowState();

        /** The window's content. */
        ScrollableMain& content() noexcept { return *static_cast<ScrollableMain*> (getContentComponent()); }

        /** Brings the window inside the user area of the display it is on (the display nearest its
            centre), as after a stored state saved on a larger screen was restored. */
        void fitToDisplay();

        /** bounds moved and shrunk to lie inside area, keeping at least minimum (a window never
            gets smaller than its content's minimum, even on a smaller area). frame is the room the
            window's frame takes around bounds (title bar and borders), pixels. */
        static juce::Rectangle<int> fitInside (juce::Rectangle<int> bounds, juce::Rectangle<int> area,
                                               juce::BorderSize<int> frame, juce::Point<int> minimum);
    };

    /** The window, or null before initialise() and after shutdown(). */
    Window* window() noexcept { return mainWindow.get(); }

private:
    void timerCallback() override;

    std::unique_ptr<Window> mainWindow;
};

} // namespace vantorell
