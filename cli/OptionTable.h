#pragma once

// The command line's own description of itself: every command and every option with its value,
// the commands that take it and its help. The help, the manual page and the bash completion are
// all made from these tables (the last two at build time by vantorell-cli-docs), so none of them
// can say something the program does not do.

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace vantorell::cli
{

/** The command line's words for the entries of a catalogue table, in its order. */
template <typename Table>
juce::StringArray namesOf (Table const& table)
{
    juce::StringArray names;
    for (auto const& entry : table)
        names.add (entry.name);
    return names;
}

/** The formats the program delivers as the help names them: "WAV, MP3, FLAC, M4A (AAC) or Opus". */
juce::String deliveredFormatsText();

/** One command (or action of presets) of the program. */
struct CommandEntry
{
    juce::String name;          /**< "analyze", "presets list" */
    juce::String heading;       /**< its section's first words in the help: "analyze FILE" */
    juce::StringArray synopsis; /**< its usage lines, after "vantorell-cli " */
    juce::String summary;       /**< what it does, one paragraph */
    juce::String after;         /**< a paragraph after its options (may be empty) */
};

/** What the completion offers as the value of an option. */
enum class ValueKind
{
    typed,  /**< a number or text the user types: nothing offered */
    words,  /**< one of OptionEntry::words */
    file,   /**< any file */
    folder, /**< a folder */
    audio,  /**< an audio file the program reads */
    image,  /**< a JPEG or PNG image */
};

/** One option as one command (or the group of shared options) lists it. An option several
    commands take alike is one entry naming them all. */
struct OptionEntry
{
    juce::String name;          /**< "--target", "-o"; a short and a long form: "-q, --quiet" */
    juce::String value;         /**< the value's placeholder ("LUFS"); empty for a flag */
    juce::StringArray commands; /**< the commands that take it */
    juce::String section;       /**< where the help lists it: a command's name, "master options" or
                                     "every command" */
    juce::String help;          /**< what it does, one paragraph */
    ValueKind kind = ValueKind::typed;
    juce::StringArray words = {}; /**< the values offered, for ValueKind::words */
};

/** The commands in the order of the help. */
std::vector<CommandEntry> const& commandTable();

/** The options in the order of the help. */
std::vector<OptionEntry> const& optionTable();

/** The words of an option name ("-q, --quiet" gives "-q" and "--quiet"). */
juce::StringArray optionWords (OptionEntry const& option);

/** Examples of use: what each does, and its command lines (one a line). */
std::vector<std::pair<juce::String, juce::String>> const& exampleTable();

/** The whole --help text. */
juce::String helpText();

/** The help of one command (a first word such as "master" or "presets"): its usage lines, its
    section, the options of every command and the exit codes; empty for a word that is no command. */
juce::String commandHelp (juce::String const& command);

/** The usage lines of every command, as "  vantorell-cli ..." lines. */
juce::StringArray usageLines();

/** The first words of the commands ("analyze", ..., "presets", ...), in the help's order. */
juce::StringArray commandWords();

/** The manual page vantorell-cli(1) in man(7) markup, naming version. */
juce::String manualPage (juce::String const& version);

/** The bash completion script of vantorell-cli. */
juce::String bashCompletion();

} // namespace vantorell::cli
