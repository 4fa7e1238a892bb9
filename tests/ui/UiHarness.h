#pragma once

// Helpers for driving real components in tests and snapshots: a message loop to pump, lookups
// by text or id, clicks, typing and key presses that go through the components' own handlers,
// and PNG rendering.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vantorell::ui
{

/** Starts this program again under xvfb-run when no display is set (and it is not listing tests),
    so that component tests need no display attached. Returns only when no restart happened. */
void restartUnderVirtualDisplayIfNeeded (int argc, char** argv);

/** Runs the message loop for the given time, ms. */
void pump (int milliseconds = 20);

/** Runs the message loop until the predicate holds or the time runs out, ms.
    @returns the predicate's last value. */
bool waitFor (std::function<bool()> const& predicate, int timeoutMilliseconds = 5000);

/** Every descendant of root (root included) of type T, depth first in child order. */
template <typename T>
juce::Array<T*> findAll (juce::Component& root)
{
    juce::Array<T*> found;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        if (auto* t = dynamic_cast<T*> (&c))
            found.add (t);
        for (auto* child : c.getChildren())
            visit (*child);
    };
    visit (root);
    return found;
}

/** The first button under root whose text is exactly text, or null. */
juce::Button* findButton (juce::Component& root, juce::String const& text);

/** The first label under root whose text is exactly text, or null. */
juce::Label* findLabel (juce::Component& root, juce::String const& text);

/** The first component under root with this component id, or null. */
juce::Component* findById (juce::Component& root, juce::String const& id);

/** Clicks a button as the user would (through the button's own click handling) and lets the
    messages it posts run. */
void click (juce::Button& button);

/** Types text key by key into the editor, so that its length limit and filters apply. */
void typeText (juce::TextEditor& editor, juce::String const& text);

/** Delivers one key press to the component and, when it does not use it, to its parents, as the
    keyboard focus chain would. @returns true when some component used it. */
bool pressKey (juce::Component& component, juce::KeyPress const& key);

/** The dialog window currently in front (the topmost modal component's window), or null. */
juce::DialogWindow* frontDialog();

/** Renders the component (at its current size) into a PNG file, creating the file's folder.
    @returns false when the file cannot be written. */
bool writeSnapshot (juce::Component& component, juce::File const& file);

/** A mouse event at p (in c's coordinates) from the main mouse source, as a press, drag or release
    there would deliver it to c. */
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = {});

} // namespace vantorell::ui
