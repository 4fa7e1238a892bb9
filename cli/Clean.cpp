/*
 * Removes what killed runs left behind, first the stale temporary files and then, if a FOLDER is
 * given, the stale outputs in it, and gathers both in one list from which the JSON or the text
 * report is printed.
 */
#include "Commands.h"
#include "Json.h"
#include "Progress.h"
#include "vantorell/TemporaryFiles.h"

#include <iostream>

namespace vantorell::cli
{

// Returns 0 whether or not there was something to remove; a second positional argument or a FOLDER
// that is not a directory leaves by exception instead.
int cleanCommand (Args& args)
{
    bool const json = args.flag ("--json");
    args.requireNoOthers();
    if (args.positional.size() > 1)
        throw UsageError ("clean takes at most one FOLDER");
    std::vector<juce::File> removed = removeStaleFiles();
    if (args.positional.size() == 1)
    {
        auto const folder = pathArgument (args.positional[0]);
        if (! folder.isDirectory())
            throw std::runtime_error ((folder.exists() ? "Not a folder: " : "Folder does not exist: ") +
                                      folder.getFullPathName().toStdString());
        for (auto const& f : removeStaleOutputs (folder))
            removed.push_back (f);
    }

    if (json)
    {
        juce::Array<juce::var> paths;
        for (auto const& f : removed)
            paths.add (f.getFullPathName());
        juce::DynamicObject::Ptr o (new juce::DynamicObject());
        o->setProperty ("removed", paths);
        std::cout << json::format (o.get()) << std::endl;
        return 0;
    }
    // The JSON report has returned by now, so talkative() silences just the text.
    if (! talkative())
        return 0;
    for (auto const& f : removed)
        std::cout << "Removed " << f.getFullPathName() << "\n";
    std::cout << (removed.empty()
                      ? juce::String ("Nothing to remove: no run that was killed left files behind")
                      : "Removed " + juce::String ((int) removed.size()) +
                            " file(s) left by runs that no longer exist")
              << "\n";
    return 0;
}

} // namespace vantorell::cli
