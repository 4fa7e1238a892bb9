/*
 * Lets tests drive JUCE components without a person or a physical screen. Before JUCE starts, the
 * process can replace itself with one run by xvfb-run. After that, calls belong on the message
 * thread: waitFor repeats pump until its predicate holds, and click builds on both because a JUCE
 * click arrives as a posted message. The lookups walk the tree through findAll, while typeText and
 * pressKey call the components' key handlers directly, so keyboard focus plays no part.
 */
#include "UiHarness.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace vantorell::ui
{

void restartUnderVirtualDisplayIfNeeded (int argc, char** argv)
{
    auto const* display = std::getenv ("DISPLAY");
    if (display != nullptr && *display != 0)
        return;
    // The 18 characters compared are the whole flag, so a form with a value such as
    // --gtest_list_tests=1 matches too.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--gtest_list_tests", 18) == 0)
            return;
    if (std::getenv ("VANTORELL_UNDER_XVFB") != nullptr)
        return; // xvfb-run gave no display: let the program fail with the framework's message
    // Set before execvp so that the new process inherits it; a second launch that still lacks a
    // display then returns above instead of restarting forever.
    setenv ("VANTORELL_UNDER_XVFB", "1", 1);

    // readlink adds no terminator: the zeroed buffer with one byte held back ends the path.
    char self[4096] = {};
    auto const length = readlink ("/proc/self/exe", self, sizeof (self) - 1);
    std::vector<char*> args{ const_cast<char*> ("xvfb-run"), const_cast<char*> ("-a"),
                             const_cast<char*> ("-s"), const_cast<char*> ("-screen 0 1920x1200x24"),
                             length > 0 ? self : argv[0] };
    for (int i = 1; i < argc; ++i)
        args.push_back (argv[i]);
    args.push_back (nullptr);
    execvp ("xvfb-run", args.data());
    // execvp returns only on failure, for example when xvfb-run is not installed.
    std::perror ("xvfb-run");
    std::exit (1);
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool waitFor (std::function<bool()> const& predicate, int timeoutMilliseconds)
{
    auto const end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return predicate();
        pump (10);
    }
    return true;
}

juce::Button* findButton (juce::Component& root, juce::String const& text)
{
    for (auto* b : findAll<juce::Button> (root))
        if (b->getButtonText() == text)
            return b;
    return nullptr;
}

juce::Label* findLabel (juce::Component& root, juce::String const& text)
{
    for (auto* l : findAll<juce::Label> (root))
        if (l->getText() == text)
            return l;
    return nullptr;
}

juce::Component* findById (juce::Component& root, juce::String const& id)
{
    for (auto* c : findAll<juce::Component> (root))
        if (c->getComponentID() == id)
            return c;
    return nullptr;
}

void click (juce::Button& button)
{
    // The click arrives as a posted message; wait until it has been handled (however busy the
    // machine is), then let what it posted run too.
    struct Heard : juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override { heard = true; }
        bool heard = false;
    } heard;
    juce::Component::SafePointer<juce::Button> safe (&button);
    // Read before the click, whose handler may disable the button; a button disabled from the
    // start would never be heard, so it is not waited for.
    bool const enabled = button.isEnabled();
    button.addListener (&heard);
    button.triggerClick();
    if (enabled)
        waitFor ([&] { return heard.heard || safe == nullptr; }, 10000);
    // heard lives on this stack frame, so it must be detached before returning, unless the click
    // deleted the button.
    if (safe != nullptr)
        safe->removeListener (&heard);
    pump (30);
}

void typeText (juce::TextEditor& editor, juce::String const& text)
{
    for (auto const c : text)
        editor.keyPressed (juce::KeyPress (0, juce::ModifierKeys(), c));
    pump (5);
}

bool pressKey (juce::Component& component, juce::KeyPress const& key)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (c->keyPressed (key))
        {
            pump (30);
            return true;
        }
    pump (30);
    return false;
}

juce::DialogWindow* frontDialog()
{
    auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
    if (modal == nullptr)
        return nullptr;
    // The modal component may be the window itself or content inside one.
    if (auto* dialog = dynamic_cast<juce::DialogWindow*> (modal))
        return dialog;
    return modal->findParentComponentOfClass<juce::DialogWindow>();
}

bool writeSnapshot (juce::Component& component, juce::File const& file)
{
    auto const image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so an old picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods)
{
    auto const now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, 1, false);
}

} // namespace vantorell::ui
