// vantorell-snapshots OUTPUT_DIRECTORY [NAME_FILTER]: renders every registered component to
// OUTPUT_DIRECTORY/NAME-light.png and NAME-dark.png (only names containing NAME_FILTER).

#include "LookAndFeel.h"
#include "Platform.h"
#include "Snapshots.h"
#include "UiHarness.h"

#include <cstdio>

namespace vantorell::ui
{

SnapshotCase::SnapshotCase (juce::String n, std::function<std::unique_ptr<juce::Component>()> m)
    : name (std::move (n))
    , make (std::move (m))
{
    // Only the address is stored, so a case has to outlive the run, as a static object does.
    snapshotCases().push_back (this);
}

// The list is built on first use, so a case registered by a static initialiser in another file
// finds it ready whatever order those initialisers run in.
std::vector<SnapshotCase const*>& snapshotCases()
{
    static std::vector<SnapshotCase const*> cases;
    return cases;
}

} // namespace vantorell::ui

int main (int argc, char** argv)
{
    using namespace vantorell;
    ui::restartUnderVirtualDisplayIfNeeded (argc, argv);
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: vantorell-snapshots OUTPUT_DIRECTORY [NAME_FILTER]\n");
        return 2;
    }
    vantorell::prepareNativeDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    auto const out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    juce::String const filter = argc > 2 ? argv[2] : "";
    int failures = 0;
    for (auto const* snapshot : ui::snapshotCases())
    {
        if (filter.isNotEmpty() && ! snapshot->name.contains (filter))
            continue;
        // The theme is set before make() runs, so a component that picks its colours while being
        // built gets the right ones: 3 is saved as dark, 2 as light.
        for (int const theme : { 2, 3 })
        {
            currentTheme = theme;
            auto component = snapshot->make();
            ui::pump (50);
            auto const file = out.getChildFile (snapshot->name + (theme == 3 ? "-dark.png" : "-light.png"));
            // A null component counts as a failed picture; the loop goes on, and the exit code
            // becomes 1.
            bool const ok = component != nullptr && ui::writeSnapshot (*component, file);
            std::printf ("%s %s\n", ok ? "wrote" : "FAILED", file.getFullPathName().toRawUTF8());
            failures += ok ? 0 : 1;
        }
    }
    currentTheme = 1;
    return failures == 0 ? 0 : 1;
}
