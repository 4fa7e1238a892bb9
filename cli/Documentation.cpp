// The help, the manual page and the bash completion, made from the command and option tables.

#include "OptionTable.h"
#include "vantorell/Catalog.h"

namespace vantorell::cli
{

namespace
{
/** Width of the help's lines. */
constexpr int helpWidth = 100;
/** Column where a command's summary starts in the help. */
constexpr int summaryColumn = 17;
/** Column where an option's help starts in the help. */
constexpr int optionColumn = 23;

/** The sections of the help that follow the commands, in man(7)'s words too. */
constexpr char const* valueNote =
    "An option that takes a value takes it as the next word or after '=': --target=-14.";
// manualPage() splits this text at its semicolons and takes the first word of each piece as the
// status. A semicolon may therefore stand only between two statuses, and each piece must begin
// with its number.
constexpr char const* exitCodes =
    "0 success; 1 the engine refused or failed (its message is on stderr), or some inputs of a batch "
    "failed (retry: done ones are skipped); 2 the command line or list was not understood (do not "
    "retry); 3 every file was delivered, but one misses a requirement of its delivery (--delivery acx: "
    "its ACX line says which); 130 cancelled by Ctrl-C (143 by SIGTERM).";
constexpr char const* progressNote =
    "A progress bar (a line per running input with --jobs) is drawn on stderr when it is a terminal. "
    "Ctrl-C cancels cleanly and leaves no output or temporary file behind.";

/** text broken into lines of at most helpWidth characters: the first after first (which is
    padded to indent), the others indented by indent. */
juce::String wrapped (juce::String const& first, juce::String const& text, int indent)
{
    // Text is broken at spaces alone, so a word wider than the line stays whole and runs past
    // helpWidth.
    auto const words = juce::StringArray::fromTokens (text, " ", "");
    // Keeps at least two spaces between first and the text. With an indent of 17, a first of 15
    // characters is padded to 17, while one of 16 gets two spaces and its text starts at 18, past
    // the column.
    juce::String out, line = first.length() + 1 < indent ? first.paddedRight (' ', indent) : first + "  ";
    bool empty = true;
    for (auto const& word : words)
    {
        // The 1 counts the space before the word: a line of 95 characters still takes a word of 4
        // (100 in all), but a word of 5 would make 101 and moves to the next line. The test on
        // empty keeps an overlong word from leaving a blank line before it.
        if (! empty && line.length() + 1 + word.length() > helpWidth)
        {
            out << line.trimEnd() << "\n";
            line = juce::String().paddedRight (' ', indent);
            empty = true;
        }
        line << (empty ? "" : " ") << word;
        empty = false;
    }
    return out + line.trimEnd() + "\n";
}

// The name and its value placeholder form the left column; a pair too long for optionColumn pushes
// its help to the right on the first line only.
juce::String optionLine (OptionEntry const& o)
{
    return wrapped ("  " + o.name + (o.value.isEmpty() ? "" : " " + o.value), o.help, optionColumn);
}

/** The options a section lists. */
std::vector<OptionEntry const*> listedIn (juce::String const& section)
{
    // The pointers refer to entries of optionTable() itself, so that function must hand out one
    // lasting table; with a temporary copy they would dangle. The entries keep the table's order.
    std::vector<OptionEntry const*> found;
    for (auto const& o : optionTable())
        if (o.section == section)
            found.push_back (&o);
    return found;
}

// Joins the heading and summary, the command's own options, the shared ones if asked, and the
// closing note. helpText() sets withShared for master alone, so the shared options appear once
// there; commandHelp() sets it for each command, so that its text is complete by itself.
juce::String commandSection (CommandEntry const& c, bool withShared)
{
    auto out = wrapped (c.heading, c.summary, summaryColumn);
    for (auto const* o : listedIn (c.name))
        out << optionLine (*o);
    // An entry's commands list decides who takes a shared option; bashCompletion() filters by the
    // same list, so a change to it shows in both.
    if (withShared)
        for (auto const* o : listedIn ("master options"))
            if (o->commands.contains (c.name) && (c.name == "master" || o->section != c.name))
                out << optionLine (*o);
    if (c.after.isNotEmpty())
        out << wrapped ("", c.after, 2);
    return out;
}

// Shared by helpText() and commandHelp(). It ends in a newline, as wrapped() does, and the callers
// add their blank lines on that basis.
juce::String everyCommand()
{
    juce::String out = "Options of every command:\n";
    for (auto const* o : listedIn ("every command"))
        out << optionLine (*o);
    return out + wrapped ("", valueNote, 2);
}

//==============================================================================
// man(7)

/** text with what roff would read as markup escaped: backslashes, minus signs, and a leading dot
    or quote. */
juce::String roff (juce::String const& text)
{
    // Backslashes must be escaped first: "--json" becomes "\-\-json", but in the other order the
    // backslashes just added would be escaped again and show up on the page.
    auto out = text.replace ("\\", "\\e").replace ("-", "\\-");
    // A line that starts with a dot or a quote would be taken as a request; "\&" prints nothing
    // and prevents that. Only the start of the text is tested, so callers pass one output line at
    // a time.
    if (out.startsWith (".") || out.startsWith ("'"))
        out = "\\&" + out;
    return out;
}

/** A paragraph as roff lines, one sentence a line (as man pages are written). */
juce::String roffParagraph (juce::String const& text)
{
    juce::String out;
    juce::String sentence;
    for (auto const& word : juce::StringArray::fromTokens (text, " ", ""))
    {
        sentence << (sentence.isEmpty() ? "" : " ") << word;
        // A final dot ends the sentence unless the word is an ellipsis form such as "INPUT..." or
        // has at most two characters. "e.g." also breaks the line, which does no harm because roff
        // fills the lines together again.
        if (word.endsWithChar ('.') && word.length() > 2 && ! word.endsWith ("..."))
        {
            out << roff (sentence) << "\n";
            sentence.clear();
        }
    }
    // Text without a closing dot, such as the exit statuses whose dot manualPage() trims, is still
    // written.
    if (sentence.isNotEmpty())
        out << roff (sentence) << "\n";
    return out;
}

// .TP takes the next line as the tag of the paragraph. .BI joins its arguments without a space, so
// the space goes inside the second one: --speed with the value S gives .BI "\-\-speed" " S".
juce::String roffOption (OptionEntry const& o)
{
    juce::String out = ".TP\n";
    if (o.value.isEmpty())
        out << ".B " << roff (o.name) << "\n";
    else
        out << ".BI " << roff (o.name).quoted() << " " << (" " + roff (o.value)).quoted() << "\n";
    return out + roffParagraph (o.help);
}
} // namespace

juce::String helpText()
{
    juce::String out = "vantorell-cli - offline podcast mastering, from the command line\n\nUsage:\n";
    out << usageLines().joinIntoString ("\n") << "\n";
    for (auto const& c : commandTable())
        out << "\n" << commandSection (c, c.name == "master");
    // With an indent of 0, wrapped() puts two spaces after the label; the replacement leaves one.
    out << "\n"
        << everyCommand() << "\n"
        << wrapped ("Exit codes:", exitCodes, 0).replace ("Exit codes:  ", "Exit codes: ");
    out << wrapped ("", progressNote, 0) << "\nExamples:\n";
    for (auto const& [what, how] : exampleTable())
    {
        out << wrapped ("", what, 2);
        for (auto const& line : juce::StringArray::fromLines (how))
            out << "    " << line << "\n";
    }
    return out;
}

// Matches the full name or its first word, so "presets" gathers the sections of all commands whose
// names begin with that word. An unknown command gives an empty string.
juce::String commandHelp (juce::String const& command)
{
    juce::String usage, sections;
    for (auto const& c : commandTable())
        if (c.name == command || c.name.upToFirstOccurrenceOf (" ", false, false) == command)
        {
            for (auto const& s : c.synopsis)
                usage << "  vantorell-cli " << s << "\n";
            sections << (sections.isEmpty() ? "" : "\n") << commandSection (c, true);
        }
    if (usage.isEmpty())
        return {};
    return "Usage:\n" + usage + "\n" + sections + "\n" + everyCommand() + "\n" +
           wrapped ("Exit codes:", exitCodes, 0).replace ("Exit codes:  ", "Exit codes: ");
}

// Text from the tables passes through roff(), directly or by way of roffParagraph(), while the
// literal requests are written as they stand. The version goes unescaped into a quoted argument of
// .TH, so it must not contain a double quote.
juce::String manualPage (juce::String const& version)
{
    juce::String out;
    out << ".\\\" Manual page for vantorell-cli, made by vantorell-cli-docs from the program's own tables "
           "of\n"
        << ".\\\" commands and options (as its --help is): edit those, not this page.\n"
        << ".TH VANTORELL-CLI 1 \"\" \"Vantorell " << version << "\" \"User Commands\"\n"
        << ".\\\" Options are words: neither hyphenated at line ends nor spread to both margins.\n.nh\n.ad "
           "l\n"
        << ".SH NAME\nvantorell-cli \\- offline podcast mastering, from the command line\n"
        << ".SH SYNOPSIS\n";
    bool first = true;
    // Each usage line must contain "vantorell-cli ", since fromFirstOccurrenceOf() returns an
    // empty string when the text is not found. The .br before all but the first keeps roff from
    // running the lines together.
    for (auto const& line : usageLines())
    {
        // The program's name as it is typed (the name of the page, unescaped, as man(7) pages write it).
        out << (first ? "" : ".br\n") << ".B vantorell-cli "
            << roff (line.trim().fromFirstOccurrenceOf ("vantorell-cli ", false, false)) << "\n";
        first = false;
    }
    // The paragraph starts in lower case because it continues the sentence that the bold program
    // name begins.
    out << ".SH DESCRIPTION\n.B vantorell-cli\n"
        << roffParagraph (
               "is the command-line front end of Vantorell, an offline podcast-mastering program. It "
               "measures " +
               juce::String (readableFormats) +
               " recordings (EBU R128 loudness, loudness range, true and sample peak), levels speech towards "
               "a "
               "loudness target while leaving music and effects alone, keeps the result under a true-peak "
               "ceiling checked by measurement, and delivers a verified " +
               deliveredFormatsText() + ". Everything runs locally.")
        << ".PP\n"
        << roffParagraph (
               "An existing output file is never overwritten unless --overwrite asks for it. Results "
               "are written under a hidden temporary name next to the final one and take the final "
               "name only when complete and verified, so the final name never shows a partial file.")
        << ".SH COMMANDS\n";
    for (auto const& c : commandTable())
    {
        out << ".TP\n.B " << roff (c.heading) << "\n" << roffParagraph (c.summary);
        auto const own = listedIn (c.name);
        // .RS and .RE nest the options under their command and must stay paired, or what follows
        // would remain indented. The shared options are not repeated here; they have a section of
        // their own.
        if (! own.empty())
        {
            out << ".RS\n";
            for (auto const* o : own)
                out << roffOption (*o);
            out << ".RE\n";
        }
        if (c.after.isNotEmpty())
            out << ".IP\n" << roffParagraph (c.after);
    }
    out << ".SH MASTER OPTIONS\n"
        << roffParagraph (
               "Options of master and mix (report takes those of processing: not --format, --bitrate, "
               "--overwrite or the tags). Out-of-range values are refused before any work, naming "
               "the option and its range.");
    for (auto const* o : listedIn ("master options"))
        out << roffOption (*o);
    out << ".SH OPTIONS OF EVERY COMMAND\n";
    for (auto const* o : listedIn ("every command"))
        out << roffOption (*o);
    out << ".PP\n" << roffParagraph (valueNote) << ".SH EXIT STATUS\n";
    // The last piece, for example, becomes the tag 130 and the text "cancelled by Ctrl-C (143 by
    // SIGTERM)", without its dot.
    for (auto const& code : juce::StringArray::fromTokens (exitCodes, ";", ""))
    {
        auto const c = code.trim();
        out << ".TP\n.B " << c.upToFirstOccurrenceOf (" ", false, false) << "\n"
            << roffParagraph (c.fromFirstOccurrenceOf (" ", false, false).trimCharactersAtEnd ("."));
    }
    out << ".SH NOTES\n" << roffParagraph (progressNote) << ".SH EXAMPLES\n";
    for (auto const& [what, how] : exampleTable())
    {
        // .EX turns filling off, so the example keeps its line breaks; each line is escaped
        // separately because roff() guards only the start of its text.
        out << roffParagraph (what) << ".PP\n.RS\n.EX\n";
        for (auto const& line : juce::StringArray::fromLines (how))
            out << roff (line) << "\n";
        out << ".EE\n.RE\n.PP\n";
    }
    out << ".SH SEE ALSO\nThe window application,\n.BR vantorell (1),\n"
        << "does the same work interactively; it opens the recordings named on its command line.\n";
    return out;
}

// The generated function tries the cases from the most specific to the most general, returning at
// the first that applies: the command word, the action of presets or the topic of help, the value
// of the preceding option, words after "--", option names, and finally paths.
juce::String bashCompletion()
{
    juce::String out;
    out << "# bash completion for vantorell-cli, made by vantorell-cli-docs from the program's own tables "
           "of\n"
           "# commands and options: commands, their options, the values of options that take a word from a\n"
           "# list, the actions of presets, and the audio files it reads for inputs. Needs nothing from the\n"
           "# bash-completion package.\n\n";
    // Writes a bash function that offers folders, so the user can descend into them, and files
    // matching patterns. The name is lowercased before the match, so patterns must be in lower
    // case. Reading line by line keeps names with spaces whole.
    auto const filesLike = [&] (char const* function, char const* patterns)
    {
        out << function << "()\n{\n    local cur=$1 f\n    compopt -o filenames 2>/dev/null\n"
            << "    while IFS= read -r f; do\n        if [[ -d $f ]]; then\n            COMPREPLY+=(\"$f\")\n"
            << "        else\n            case \"${f,,}\" in\n            " << patterns
            << ") COMPREPLY+=(\"$f\") ;;\n            esac\n        fi\n    done < <(compgen -f -- "
               "\"$cur\")\n}\n\n";
    };
    juce::StringArray audio;
    for (auto const& e : juce::StringArray::fromTokens (readableExtensions, ";", ""))
        audio.add ("*." + e);
    // The temporary string behind toRawUTF8() lives until the call ends, which is enough because
    // filesLike() writes the patterns out at once.
    filesLike ("_vantorell_cli_audio_files", audio.joinIntoString (" | ").toRawUTF8());
    filesLike ("_vantorell_cli_image_files", "*.jpg | *.jpeg | *.png");

    out << "_vantorell_cli()\n{\n    local cur=${COMP_WORDS[COMP_CWORD]}\n    local "
           "prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
        << "    local commands=\"" << commandWords().joinIntoString (" ") << " help\"\n    COMPREPLY=()\n\n"
        << "    if ((COMP_CWORD == 1)); then\n        COMPREPLY=($(compgen -W \"$commands --help --version\" "
           "-- \"$cur\"))\n"
        << "        return\n    fi\n\n";
    // The command: its first word, and for presets its action.
    out << "    local command=${COMP_WORDS[1]}\n"
        << "    if [[ $command == presets ]]; then\n        if ((COMP_CWORD == 2)); then\n"
        << "            COMPREPLY=($(compgen -W \"list export import\" -- \"$cur\"))\n            return\n   "
           "     fi\n"
        << "        command=\"presets ${COMP_WORDS[2]}\"\n    fi\n"
        << "    if [[ $command == help ]]; then\n        COMPREPLY=($(compgen -W \""
        << commandWords().joinIntoString (" ")
        << "\" -- \"$cur\"))\n        return\n    fi\n\n    local options\n    case \"$command\" in\n";
    for (auto const& c : commandTable())
    {
        // The case label is the table's full name, quoted because it may contain a space; the
        // script builds "presets ACTION" to match it. Duplicate words are dropped, so an option
        // listed twice for a command is offered once.
        juce::StringArray words;
        for (auto const& o : optionTable())
            if (o.commands.contains (c.name))
                for (auto const& w : optionWords (o))
                    words.addIfNotAlreadyThere (w);
        out << "    \"" << c.name << "\") options=\"" << words.joinIntoString (" ") << "\" ;;\n";
    }
    out << "    *) return ;;\n    esac\n\n    case \"$prev\" in\n";
    // An option's value: the same kind of value wherever the option is taken.
    std::map<juce::String, OptionEntry const*> valued;
    // emplace() leaves an existing key alone, so if several entries share a name, the first in the
    // table decides how its value is completed.
    for (auto const& o : optionTable())
        if (o.value.isNotEmpty())
            valued.emplace (o.name, &o);
    for (auto const& [name, o] : valued)
    {
        out << "    " << name << ") ";
        // Each branch must write its own "return ;;", or the script would go on and add option
        // names or input files to the value's choices.
        switch (o->kind)
        {
            case ValueKind::words:
                out << "COMPREPLY=($(compgen -W \"" << o->words.joinIntoString (" ")
                    << "\" -- \"$cur\")); return ;;\n";
                break;
            case ValueKind::file:
                out << "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
                break;
            case ValueKind::folder:
                out << "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
                break;
            case ValueKind::audio:
                out << "_vantorell_cli_audio_files \"$cur\"; return ;;\n";
                break;
            case ValueKind::image:
                out << "_vantorell_cli_image_files \"$cur\"; return ;;\n";
                break;
            // COMPREPLY is still empty here, so nothing is suggested, rather than audio files
            // where a free value is expected.
            case ValueKind::typed:
                out << "return ;; # typed by the user\n";
                break;
        }
    }
    // The search for "--" comes before the dash test because a word after it is an input even if
    // it starts with a dash. It stops short of the word being typed, so a "--" under the cursor
    // still completes to option names.
    out << "    esac\n\n"
        << "    local i\n    for ((i = 2; i < COMP_CWORD; i++)); do\n"
        << "        [[ ${COMP_WORDS[i]} == -- ]] && { _vantorell_cli_audio_files \"$cur\"; return; }\n    "
           "done\n"
        << "    if [[ $cur == -* ]]; then\n        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        << "    elif [[ $command == clean ]]; then\n        compopt -o filenames 2>/dev/null\n"
        << "        COMPREPLY=($(compgen -d -- \"$cur\"))\n"
        << "    elif [[ $command == \"presets import\" ]]; then\n        compopt -o filenames 2>/dev/null\n"
        << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        << "    else\n        _vantorell_cli_audio_files \"$cur\"\n    fi\n}\n\ncomplete -F _vantorell_cli "
           "vantorell-cli\n";
    return out;
}

} // namespace vantorell::cli
