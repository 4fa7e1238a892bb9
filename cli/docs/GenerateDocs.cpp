// vantorell-cli-docs VERSION MANUAL COMPLETION: writes the manual page and the bash completion of
// vantorell-cli from its own tables of commands and options, at build time.

#include "../OptionTable.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "Usage: vantorell-cli-docs VERSION MANUAL COMPLETION\n";
        return 2;
    }
    auto const write = [] (char const* path, juce::String const& text)
    {
        if (! juce::File (path).replaceWithText (text, false, false, "\n"))
        {
            std::cerr << "vantorell-cli-docs: cannot write " << path << "\n";
            return false;
        }
        return true;
    };
    using namespace vantorell::cli;
    return write (argv[2], manualPage (argv[1])) && write (argv[3], bashCompletion()) ? 0 : 1;
}
