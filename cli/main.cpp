// vantorell-cli: the command-line front end of the Vantorell engine.

#include "ContentClassifier.h"
#include "Engine.h"
#include "Json.h"
#include "Progress.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

using namespace vantorell;

namespace
{

constexpr char const* helpText = R"(vantorell-cli - offline podcast mastering, from the command line

Usage:
  vantorell-cli analyze FILE [--content] [--windows] [--json]
  vantorell-cli --help | help [COMMAND]
  vantorell-cli --version

Commands:
  analyze FILE   Measure a mono or stereo WAV or MP3 file: integrated loudness (LUFS),
                 loudness range (LU), true peak (dBTP), sample peak (dBFS), duration,
                 sample rate, channels and seconds of confident speech.
      --content  Also estimate content (speech, music, mixed, effects, quiet, uncertain)
                 and list the content regions with their confidence and protection.
      --windows  With --json: list every 100 ms window (level, loudness, features,
                 content, confidence, allowance, protection ramp, gain). Implies --content.
      --json     Print one JSON object instead of text.

Exit codes: 0 success, 1 the engine refused or failed (its message is on stderr),
2 the command line was not understood. Ctrl-C cancels cleanly.
A progress bar is drawn on stderr when it is a terminal.
)";

struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** Splits the arguments of one command into positional values and --flags. */
struct Args
{
    juce::StringArray positional;
    juce::StringArray flags;

    Args (int argc, char** argv, int first)
    {
        for (int i = first; i < argc; ++i)
        {
            juce::String a (juce::CharPointer_UTF8 (argv[i]));
            (a.startsWith ("--") ? flags : positional).add (a);
        }
    }

    /** Removes flag from the list; true when it was given. */
    bool take (char const* flag)
    {
        if (!flags.contains (flag))
            return false;
        flags.removeString (flag);
        return true;
    }

    void requireNoOthers() const
    {
        if (!flags.isEmpty())
            throw UsageError ("Unknown option: " + flags[0].toStdString());
    }
};

juce::String fixed (double v, int places)
{
    return juce::String (v, places);
}

int analyzeCommand (Args args)
{
    bool const json = args.take ("--json");
    bool const windows = args.take ("--windows");
    bool const content = args.take ("--content") || windows;
    args.requireNoOthers();
    if (args.positional.size() != 1)
        throw UsageError ("analyze takes exactly one FILE");

    juce::File const file = juce::File::getCurrentWorkingDirectory().getChildFile (args.positional[0]);
    cli::ProgressBar bar;
    auto const a = Engine().analyze (
        file, cli::cancelFlag(), [&] (double f, juce::String const& t) { bar.update (f, t); }, content);
    bar.finish();

    if (json)
    {
        std::cout << json::format (json::toVar (a, windows)) << std::endl;
        return 0;
    }

    std::cout << "File:                " << file.getFullPathName() << "\n"
              << "Integrated loudness: " << fixed (a.integratedLufs, 1) << " LUFS\n"
              << "Loudness range:      " << fixed (a.loudnessRange, 1) << " LU\n"
              << "True peak:           " << fixed (a.truePeakDb, 1) << " dBTP\n"
              << "Sample peak:         " << fixed (a.samplePeakDb, 1) << " dBFS\n"
              << "Duration:            " << fixed (a.duration, 3) << " s\n"
              << "Sample rate:         " << a.sampleRate << " Hz\n"
              << "Channels:            " << a.channels << "\n"
              << "Speech:              " << fixed (a.speechSeconds, 1) << " s\n";
    if (content)
    {
        std::cout << "Content regions:\n";
        for (auto const& r : a.regions)
            std::cout << "  " << fixed (r.start, 1).paddedLeft (' ', 8) << " - "
                      << fixed (r.end, 1).paddedLeft (' ', 8) << " s  "
                      << juce::String (contentName (r.content)).paddedRight (' ', 17) << " confidence "
                      << fixed (r.confidence, 2) << (r.isProtected ? "  protected" : "") << "\n";
    }
    std::cout.flush();
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    juce::String const command = argc > 1 ? juce::String (juce::CharPointer_UTF8 (argv[1])) : juce::String();
    if (command.isEmpty() || command == "--help" || command == "-h" || command == "help")
    {
        std::cout << helpText;
        return command.isEmpty() ? 2 : 0;
    }
    if (command == "--version")
    {
        std::cout << "vantorell-cli " << JUCE_STRINGIFY (VANTORELL_VERSION) << "\n";
        return 0;
    }

    cli::installCancelHandler();
    try
    {
        Args args (argc, argv, 2);
        if (args.flags.contains ("--help"))
        {
            std::cout << helpText;
            return 0;
        }
        if (command == "analyze")
            return analyzeCommand (args);
        throw UsageError ("Unknown command: " + command.toStdString() + " (see vantorell-cli --help)");
    }
    catch (UsageError const& e)
    {
        std::cerr << "vantorell-cli: " << e.what() << "\n";
        return 2;
    }
    catch (std::bad_alloc const&)
    {
        std::cerr << "Out of memory\n";
        return 1;
    }
    catch (std::exception const& e)
    {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
