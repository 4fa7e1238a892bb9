#include "App.h"

#include "Platform.h"
#include "vantorell/TemporaryFiles.h"

namespace vantorell
{

void openCommandLineFiles (MainView& view, juce::StringArray const& arguments)
{
    juce::StringArray files;
    for (auto const& argument : arguments)
        if (argument.isNotEmpty() && ! argument.startsWithChar ('-'))
            files.add (juce::File::getCurrentWorkingDirectory().getChildFile (argument).getFullPathName());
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
    banner.addAndMakeVisible (mainView->cancelButton);
    // The button left the view, so it no longer inherits the view's look.
    mainView->cancelButton.setLookAndFeel (&mainView->look);
    banner.activity = [view = mainView] {
        return std::pair<bool, double>{ view->busy.load(), view->progress.load() };
    };
    setSize (1160, 900);
}

ScrollableMain::~ScrollableMain()
{
    // The view's destructor joins its worker; the label and button it hosts here go with it.
    banner.activity = nullptr;
    banner.removeAllChildren();
}

void ScrollableMain::resized()
{
    int const w = getWidth();
    banner.setBounds (0, 0, w, 88);
    mainView->statusLabel.setBounds (28, 8, std::max (w, 248) - 148, 62);
    mainView->cancelButton.setBounds (w - 108, 20, 88, 32);
    viewport.setBounds (getLocalBounds().withTrimmedTop (88));
    int const minimumHeight = mainView->session.multiTrack ? 1460 : 1144;
    mainView->setSize (std::max (w, 1076) - 16, std::max (viewport.getHeight(), minimumHeight));
}

App::Window::Window()
    : juce::DocumentWindow ("VANTORELL", juce::Colour (0xff141b22), juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new ScrollableMain(), true);
    setResizable (true, false);
    setResizeLimits (720, 480, 32768, 32768);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void App::Window::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

App::~App()
{
    mainWindow.reset();
}

void App::initialise (juce::String const&)
{
    removeStaleTemporaryFiles(); // what killed runs left behind
    mainWindow = std::make_unique<Window>();
    setVantorellDockIcon();
    openCommandLineFiles (mainWindow->content().view(), getCommandLineParameterArray());
}

void App::shutdown()
{
    mainWindow.reset();
}

} // namespace vantorell
