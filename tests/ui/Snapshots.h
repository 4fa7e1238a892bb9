#pragma once

// The components the snapshot tool renders. Each file under snapshots/ registers its cases with a
// static SnapshotCase; the tool renders every case once in the light and once in the dark theme.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vantorell::ui
{

/** One picture: a name (the PNG file's stem; the theme is appended) and a function that builds
    the component at its final size, with whatever content it should show. It may pump messages
    (to let a job finish, for instance) before returning. */
struct SnapshotCase
{
    SnapshotCase (juce::String name, std::function<std::unique_ptr<juce::Component>()> make);

    juce::String name;
    std::function<std::unique_ptr<juce::Component>()> make;
};

/** Every registered case, in registration order. */
std::vector<SnapshotCase const*>& snapshotCases();

} // namespace vantorell::ui
