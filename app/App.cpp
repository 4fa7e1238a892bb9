#include "App.h"

#include "Platform.h"
#include "vantorell/TemporaryFiles.h"

namespace vantorell
{

namespace
{
/** How often the application looks for a termination signal, ms: quick enough to feel immediate. */
constexpr int terminationPollMilliseconds = 100;

/** Room kept for a title bar whose size the desktop has not told yet (X11 tells it only after the
    window is shown), pixels: the tallest of the common desktops' title bars. */
constexpr int assumedTitleBarHeight = 38;
} // namespace

void openCommandLineFiles (MainView& view, juce::StringArray const& arguments)
{
    juce::StringArray files;
    for (auto const& argument : arguments)
        if (argument.isNotEmpty() && ! argument.startsWithChar ('-'))
            files.add (juce::File::getCurrentWorkingDirectory().getChildFile (argument).getFullPathName());
    if (! files.isEmpty())
        view.skipStartHelper();
    if (files.size() == 1)
        view.load (juce::File (files[0]));
    else if (! files.isEmpty())
        view.requestMode (true, files);
}

void SystemBanner::paint (juce::Graphics& g)
{
    Palette const p;
    g.fillAll (p.surface);
    auto const [busy, progress] = activity ? activity() : std::pair<bool, double>{ false, 0.0 };
    float const w = (float) getWidth(), h = (float) getHeight();
    g.setColour (p.line);
    g.drawLine (0.0f, h - 1.0f, w, h - 1.0f);
    g.setColour (busy ? p.accent : p.mutedText);
    g.fillEllipse (16.0f, 28.0f, 6.0f, 6.0f);
    if (busy)
    {
        g.setColour (p.line);
        g.fillRoundedRectangle (28.0f, h - 12.0f, w - 56.0f, 4.0f, 2.0f);
        g.setColour (p.accent);
        g.fillRoundedRectangle (28.0f, h - 12.0f, (float) juce::jlimit (0.0, 1.0, progress) * (w - 56.0f),
                                4.0f, 2.0f);
    }
}

ScrollableMain::ScrollableMain (juce::File const& settingsFile)
{
    viewport.setScrollBarsShown (true, true, false, false);
    mainView = new MainView (settingsFile);
    mainView->relayout = [this]
    {
        resized();
        viewport.setViewPosition (0, 0);
    };
    viewport.setViewedComponent (mainView, true);
    addAndMakeVisible (viewport);
    addAndMakeVisible (banner);
    mainView->banner = &banner;
    banner.addAndMakeVisible (mainView->statusLabel);
    // The primary actions leave the view, so they no longer inherit the view's look.
    for (auto* button : { &mainView->previewButton, &mainView->exportButton, &mainView->cancelButton })
    {
        banner.addAndMakeVisible (button);
        button->setLookAndFeel (&mainView->look);
    }
    // Shown after an export, beside the status that names the file.
    banner.addChildComponent (mainView->showInFolderButton);
    mainView->showInFolderButton.setLookAndFeel (&mainView->look);
    banner.activity = [view = mainView] {
        return std::pair<bool, double>{ view->busy.load(), view->progress.load() };
    };
    setSize (1280, 900);
}

ScrollableMain::~ScrollableMain()
{
    // The view's destructor joins its worker; the label and button it hosts here go with it.
    banner.activity = nullptr;
    banner.removeAllChildren();
    for (auto* button : { &mainView->previewButton, &mainView->exportButton, &mainView->showInFolderButton })
        button->setLookAndFeel (nullptr);
}

void ScrollableMain::resized()
{
    // The actions keep their place at the right even when the window is narrower than the view.
    int const w = std::max (getWidth(), minimumWidth);
    banner.setBounds (0, 0, getWidth(), bannerHeight);
    auto& v = *mainView;
    v.cancelButton.setBounds (w - 112, 22, 88, 36);
    v.exportButton.setBounds (v.cancelButton.getX() - 148, 22, 136, 36);
    v.previewButton.setBounds (v.exportButton.getX() - 188, 22, 176, 36);
    v.showInFolderButton.setBounds (v.previewButton.getX() - 144, 22, 132, 36);
    int const statusRight =
        v.showInFolderButton.isVisible() ? v.showInFolderButton.getX() : v.previewButton.getX();
    v.statusLabel.setBounds (28, 8, statusRight - 44, bannerHeight - 24);
    viewport.setBounds (getLocalBounds().withTrimmedTop (bannerHeight));
    int const viewWidth = std::max (getWidth(), minimumWidth) - 16;
    v.setSize (viewWidth,
               std::max (viewport.getHeight(), MainView::minimumHeight (v.session.multiTrack, viewWidth)));
}

bool ScrollableMain::keyPressed (juce::KeyPress const& key)
{
    if (key == juce::KeyPress ('q', juce::ModifierKeys::commandModifier, 0))
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
        return true;
    }
    return false;
}

App::Window::Window()
    : juce::DocumentWindow ("VANTORELL", juce::Colour (0xff141b22), juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new ScrollableMain(), true);
    setResizable (true, false);
    setResizeLimits (ScrollableMain::minimumWidth, ScrollableMain::minimumHeight, 32768, 32768);
    // A first start opens at the preferred size, shrunk to the screen's usable area.
    auto const screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    auto const usable = screen != nullptr ? screen->userArea : juce::Rectangle<int> (0, 0, 1280, 720);
    centreWithSize (
        juce::jlimit (ScrollableMain::minimumWidth,
                      std::max (usable.getWidth() - 40, ScrollableMain::minimumWidth), getWidth()),
        juce::jlimit (ScrollableMain::minimumHeight,
                      std::max (usable.getHeight() - 60, ScrollableMain::minimumHeight), getHeight()));
    auto const stored = content().view().settingsFile->getValue ("windowState");
    if (stored.isNotEmpty())
        restoreWindowStateFromString (stored);
    setVisible (true);
    fitToDisplay(); // the frame's size is known once the window is on the desktop
}

juce::Rectangle<int> App::Window::fitInside (juce::Rectangle<int> bounds, juce::Rectangle<int> area,
                                             juce::BorderSize<int> frame, juce::Point<int> minimum)
{
    auto const room = frame.subtractedFrom (area);
    int const width = std::max (minimum.x, std::min (bounds.getWidth(), room.getWidth()));
    int const height = std::max (minimum.y, std::min (bounds.getHeight(), room.getHeight()));
    // Shifted left and up as far as it must to end inside the area, but never past its top left.
    int const x = std::max (room.getX(), std::min (bounds.getX(), room.getRight() - width));
    int const y = std::max (room.getY(), std::min (bounds.getY(), room.getBottom() - height));
    return { x, y, width, height };
}

void App::Window::fitToDisplay()
{
    auto const& displays = juce::Desktop::getInstance().getDisplays();
    auto const* display = displays.getDisplayForPoint (getBounds().getCentre());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr || isFullScreen() || isMinimised())
        return;
    juce::BorderSize<int> frame (assumedTitleBarHeight, 0, 0, 0);
    if (auto* peer = getPeer())
        if (auto const size = peer->getFrameSizeIfPresent())
            frame = *size;
    auto const fitted = fitInside (getBounds(), display->userArea, frame,
                                   { ScrollableMain::minimumWidth, ScrollableMain::minimumHeight });
    if (fitted != getBounds())
        setBounds (fitted);
}

void App::Window::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void App::Window::saveWindowState()
{
    auto& settings = *content().view().settingsFile;
    settings.setValue ("windowState", getWindowStateAsString());
    settings.saveIfNeeded();
}

App::~App()
{
    mainWindow.reset();
}

void App::initialise (juce::String const&)
{
    removeStaleFiles(); // what killed or crashed runs left behind
    watchTerminationSignals();
    mainWindow = std::make_unique<Window>();
    setVantorellDockIcon();
    openCommandLineFiles (mainWindow->content().view(), getCommandLineParameterArray());
    startTimer (terminationPollMilliseconds);
}

void App::timerCallback()
{
    if (terminationRequested())
    {
        stopTimer();
        systemRequestedQuit();
    }
}

void App::shutdown()
{
    stopTimer();
    if (mainWindow != nullptr)
        mainWindow->saveWindowState();
    mainWindow.reset();     // the view releases its preview files
    removeTemporaryFiles(); // and whatever a job still held
}

} // namespace vantorell
