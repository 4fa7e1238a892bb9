// vantorell-cli: the command-line front end of the Vantorell engine.

#include "Commands.h"
#include "OptionTable.h"
#include "Progress.h"
#include "TerminalText.h"
#include "vantorell/TemporaryFiles.h"

#include <algorithm>
#include <iostream>

using namespace vantorell;

namespace
{
/** The refusal of a word that is no command, with the command it is nearest to. */
std::string unknownCommand (juce::String const& command)
{
    auto const meant = cli::nearest (command, cli::commandWords());
    return "Unknown command: " + command.toStdString() +
           (meant ? " (did you mean " + meant->toStdString() + "?)"
                  : std::string (" (see vantorell-cli --help)"));
}

/** Takes -q/--quiet and -v/--verbose (which may stand anywhere) out of args. @throws UsageError */
void readVerbosity (cli::Args& args)
{
    bool const quiet = args.flag ("-q") | args.flag ("--quiet");
    bool const verbose = args.flag ("-v") | args.flag ("--verbose");
    if (quiet && verbose)
        throw cli::UsageError ("give either -q/--quiet or -v/--verbose, not both");
    cli::verbosity() = quiet     ? cli::Verbosity::quiet
                       : verbose ? cli::Verbosity::verbose
                                 : cli::Verbosity::normal;
}

int run (juce::String const& command, int argc, char** argv)
{
    try
    {
        // Every option that takes a value, whichever command takes it: read as one word with its
        // value, it is refused by a command that does not take it rather than left as a file name.
        juce::StringArray valueOptions;
        for (auto const& option : cli::optionTable())
            if (option.value.isNotEmpty())
                valueOptions.addIfNotAlreadyThere (option.name);
        cli::Args args (argc, argv, 2, valueOptions);
        if (args.flag ("--help") | args.flag ("-h"))
        {
            auto const help = cli::commandHelp (command);
            if (help.isEmpty())
                throw cli::UsageError (unknownCommand (command));
            std::cout << help;
            return 0;
        }
        readVerbosity (args);
        if (command == "analyze")
            return cli::analyzeCommand (args);
        if (command == "features")
            return cli::featuresCommand (args);
        if (command == "master")
            return cli::masterCommand (args);
        if (command == "stretch")
            return cli::stretchCommand (args);
        if (command == "align")
            return cli::alignCommand (args);
        if (command == "mix")
            return cli::mixCommand (args);
        if (command == "presets")
            return cli::presetsCommand (args);
        if (command == "report")
            return cli::reportCommand (args);
        if (command == "clean")
            return cli::cleanCommand (args);
        throw cli::UsageError (unknownCommand (command));
    }
    catch (cli::UsageError const& e)
    {
        cli::finishing().store (true);
        std::cerr << "vantorell-cli: " << cli::printable (e.what(), true) << "\n";
        return 2;
    }
    catch (std::bad_alloc const&)
    {
        cli::finishing().store (true);
        std::cerr << "Out of memory\n";
        return 1;
    }
    catch (Cancelled const& e)
    {
        cli::finishing().store (true);
        std::cerr << cli::printable (e.what(), true) << "\n";
        // A run the user interrupted ends as the shell expects of a signal, whatever step noticed it.
        return cli::cancelFlag().load() ? cli::cancelledExitCode() : 1;
    }
    catch (std::exception const& e)
    {
        cli::finishing().store (true);
        std::cerr << cli::printable (e.what(), true) << "\n";
        return 1;
    }
}
} // namespace

int main (int argc, char** argv)
{
    // Options of every command may also stand before it (vantorell-cli -q master ...): the command
    // moves to the front and they follow it.
    juce::StringArray const everyCommand{ "-q", "--quiet", "-v", "--verbose" };
    int first = 1;
    while (first < argc && everyCommand.contains (argv[first]))
        ++first;
    if (first < argc)
        std::rotate (argv + 1, argv + first, argv + first + 1);
    juce::String const command = first < argc ? textOfBytes (argv[1]) : juce::String();
    if (command.isEmpty())
    {
        std::cerr << "Usage:\n"
                  << cli::usageLines().joinIntoString ("\n") << "\n"
                  << "Run vantorell-cli --help for every option, or vantorell-cli COMMAND --help.\n";
        return 2;
    }
    if (command == "--help" || command == "-h" || command == "help")
    {
        auto const topic = argc > 2 ? textOfBytes (argv[2]) : juce::String();
        auto const help = topic.isEmpty() ? cli::helpText() : cli::commandHelp (topic);
        if (help.isEmpty())
        {
            std::cerr << "vantorell-cli: " << cli::printable (unknownCommand (topic)) << "\n";
            return 2;
        }
        std::cout << help;
        return 0;
    }
    if (command == "--version")
    {
        std::cout << "vantorell-cli " << JUCE_STRINGIFY (VANTORELL_VERSION) << "\n";
        return 0;
    }

    cli::escapeControlCharactersInOutput();
    cli::installCancelHandler();
    if (command != "clean") // which reports what it removes
        removeStaleFiles(); // what killed runs left behind
    int const code = run (command, argc, argv);
    cli::finishing().store (true);
    return code;
}
