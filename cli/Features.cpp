/*
 * Analyzes one recording and prints, for each window, the content model's inputs next to its
 * speech and music values and the resulting content. A content model named on the command line is
 * put in place before the analysis runs. The analysis and the view made from it are then read side
 * by side by window index, and written as JSON or as a tab-separated table.
 */
#include "Commands.h"
#include "Json.h"
#include "Progress.h"
#include "vantorell/Engine.h"
#include "vantorell/JsonText.h"

#include <iomanip>
#include <iostream>

namespace vantorell::cli
{

int featuresCommand (Args& args)
{
    bool const json = args.flag ("--json");
    auto const model = args.value ("--content-model");
    args.requireNoOthers();
    if (args.positional.size() != 1)
        throw UsageError ("features takes exactly one FILE");

    auto const file = pathArgument (args.positional[0]);
    if (model)
        useContentModel (pathArgument (*model));
    ProgressBar bar;
    auto const a = Engine().analyze (
        file, cancelFlag(), [&] (double f, juce::String const& t) { bar.update (f, t); }, true);
    bar.finish();
    auto const view = contentModelView (a);

    auto& out = std::cout;
    // Nine significant digits are enough to read a float back exactly.
    out << std::setprecision (9);
    if (json)
    {
        out << "{\"file\": " << toJsonText (file.getFullPathName(), true, 6)
            << ", \"sampleRate\": " << a.sampleRate << ", \"channels\": " << a.channels << ", \"names\": [";
        // Names are written without escaping, so they must not contain quotes or backslashes.
        for (size_t k = 0; k < view.names.size(); ++k)
            out << (k ? ", " : "") << '"' << view.names[k] << '"';
        out << "],\n \"windows\": [";
        // The view needs an entry in inputs, speech and music for each window, as i indexes them
        // all.
        for (size_t i = 0; i < a.windows.size(); ++i)
        {
            auto const& w = a.windows[i];
            out << (i ? ",\n  " : "\n  ") << "{\"start\": " << w.start << ", \"rmsDb\": " << w.rmsDb
                << ", \"valid\": " << (w.features.valid ? "true" : "false") << ", \"inputs\": [";
            for (size_t k = 0; k < view.inputs[i].size(); ++k)
                out << (k ? ", " : "") << view.inputs[i][k];
            out << "], \"speech\": " << view.speech[i] << ", \"music\": " << view.music[i]
                << ", \"content\": \"" << json::contentWord (w.content) << "\", \"contentLabel\": \""
                << contentName (w.content) << "\"}";
        }
        out << "\n]}" << std::endl;
        return 0;
    }

    // The header must keep the column order of the rows below, with as many names as each window
    // has inputs.
    out << "start\trmsDb";
    for (auto const& name : view.names)
        out << '\t' << name;
    out << "\tspeech\tmusic\tcontent\n";
    for (size_t i = 0; i < a.windows.size(); ++i)
    {
        auto const& w = a.windows[i];
        out << w.start << '\t' << w.rmsDb;
        for (float v : view.inputs[i])
            out << '\t' << v;
        out << '\t' << view.speech[i] << '\t' << view.music[i] << '\t' << contentName (w.content) << '\n';
    }
    out.flush();
    return 0;
}

} // namespace vantorell::cli
