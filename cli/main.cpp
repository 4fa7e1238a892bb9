// vantorell-cli: the command-line front end of the Vantorell engine.

#include "Commands.h"
#include "Progress.h"
#include "TerminalText.h"
#include "vantorell/TemporaryFiles.h"

#include <algorithm>
#include <iostream>

using namespace vantorell;

namespace
{

constexpr char const* helpText = R"(vantorell-cli - offline podcast mastering, from the command line

Usage:
  vantorell-cli analyze FILE [--content] [--windows] [--json]
  vantorell-cli features FILE [--json]
  vantorell-cli master INPUT -o OUTPUT [options] [--json]
  vantorell-cli master INPUT... --out-dir DIR [options] [--json]
  vantorell-cli master --from-list FILE --out-dir DIR [--shard K/N] [options] [--json]
  vantorell-cli stretch INPUT -o OUTPUT --speed S
  vantorell-cli align TRACK... [--offset N=SECONDS ...] [--mute N ...] [--json]
  vantorell-cli mix TRACK... -o OUTPUT [track options] [master options] [--json]
  vantorell-cli presets list [--json]
  vantorell-cli presets export [NAME...] -o FILE
  vantorell-cli presets import FILE
  vantorell-cli report INPUT [--processed OUTPUT] -o REPORT.png [master options] [--json]
  vantorell-cli clean [FOLDER] [--json]
  vantorell-cli COMMAND --help
  vantorell-cli --help | help [COMMAND]
  vantorell-cli --version

analyze FILE     Measure a mono or stereo WAV, MP3, FLAC, Ogg Vorbis, Opus or M4A/AAC
                 file (told by its content): integrated loudness (LUFS),
                 loudness range (LU), true peak (dBTP), sample peak (dBFS), duration,
                 sample rate, channels and seconds of confident speech.
  --content      Also estimate content (speech, music, mixed, effects, quiet, uncertain)
                 and list the content regions with their confidence and protection.
  --windows      With --json: list every 100 ms window (level, loudness, features,
                 content, confidence, allowance, protection ramp, gain). Implies --content.
  --json         Print {"results": [{"input": FILE, ...}]} instead of text: levels in
                 dB/LU rounded to 0.1 (peaks rounded up), times to 0.01 s, content as
                 a word ("quiet") beside its label ("contentLabel": "Quiet / ambience"),
                 and the file's tags (title, artist, album, year, comment, cover as MIME
                 type and byte count, chapters) with what could not be read of them.

features FILE    Print what the content estimation sees in every 100 ms window: the trained
                 model's inputs (cepstrum, harmonicity, voicing, flatness, centroid, flux,
                 syllable-rate modulation and their movement over +-1.5 s) and its raw
                 speech and music probabilities, as a tab-separated table.
  --json         Print one JSON object instead (the training tool reads this).

master INPUT...  Level, limit and verify each recording and write a new WAV, FLAC, MP3, M4A
                 (AAC) or Opus.
                 An existing output is never overwritten: with -o it is refused, with
                 --out-dir (which writes NAME_VANTORELL.wav for each input, .mp3 for an
                 MP3 input and .flac for a FLAC input unless --format says otherwise) it
                 is skipped and reported while the other inputs go on.
  -o OUTPUT            The output file (one input only): .wav, .flac, .mp3, .m4a or .opus.
  --out-dir DIR        Folder for the outputs of one or more inputs, created when missing.
                       Inputs with the same NAME get NAME_VANTORELL-2.wav, -3 and so on.
                       A skipped input alone does not fail the run; the last line counts
                       the inputs done, skipped and failed.
  --dry-run            List the OUTPUT each INPUT would get (or why it would be skipped)
                       and write nothing.
  --jobs N             Master N inputs at once (default 1; 0: one per core); reports
                       keep the inputs' order.
  --from-list FILE     Inputs from FILE: a path a line, or JSON Lines {"input": PATH,
                       "output": PATH, "tags": {"title": ...}} (output, tags optional);
                       # comments and blank lines skipped. Needs --out-dir.
  --shard K/N          Only the inputs whose position (from 0) mod N is K: N runs share
                       a list; all name the outputs alike.
  --results FILE       Append a JSON line per input finished: input, output, status
                       (done, skipped, failed), figures or error. Runs may share FILE.
  --target LUFS        Loudness target: podcast (-16, default), louder (-14),
                       audiobook (-18), broadcast (-23), or a level from -60 to -6.
  --preset NAME        balanced (default), gentle or maximum leveling, or the name of a
                       preset saved in the window or imported (see presets list).
  --strength X         Leveling strength, 0 to 1 (default 0.9).
  --naturalness X      0 to 100 (default 70): higher levels less and more slowly.
  --preservation NAME  high, balanced (default) or maximum: how much leveling
                       uncertain and mixed content may receive.
  --no-speech-aware    Level every window alike, without content estimation.
  --no-protect-music   Let estimated music and effects be leveled too.
  --protect START-END  Protect this span like music: never leveled, never cut
                       (seconds or m:ss, e.g. 1:05-1:30; repeatable).
  --speech START-END   Treat this span as speech whatever the content estimate says
                       (repeatable).
  --shorten-pauses     Shorten long quiet pauses inside the recording.
  --trim-edges         Trim quiet leading and trailing gaps.
  --pause-preset NAME  natural (default: 2.0 s, keep 0.6 s), tighter (1.5 s, keep 0.4 s)
                       or compact (1.0 s, keep 0.3 s).
  --min-pause S        Shortest pause that is shortened, 1 to 8 s.
  --keep-pause S       Pause length kept, 0.3 to 0.9 s (less than --min-pause).
  --bit-depth N        16 or 24 (default 24).
  --format wav|mp3|flac|aac|opus  Deliver a WAV (default), a FLAC (lossless, at the
                       bit depth), or an MP3, AAC (.m4a) or Opus encoded from the 24-bit
                       verified preview; all but WAV are decoded and measured again
                       before they are kept.
  --bitrate K          MP3: 128, 192 (default), 256 or 320 kbps; AAC: 96, 128 (default),
                       192 or 256; Opus: 64, 96 (default), 128 or 192.
  --ceiling DBTP       True-peak ceiling, -6 to -0.1 dBTP.
  --sample-rate RATE   source (default), 44100 or 48000.
  --delivery acx       Audiobook MP3 for ACX, each requirement checked.
  --denoise NAME       Noise reduction learnt from the pauses: off (default), light,
                       medium or strong (about 6, 12 or 18 dB less noise in pauses).
  --dehum NAME         Mains hum removal: off (default), auto (finds 50 or 60 Hz, or
                       none), 50 or 60.
  --highpass HZ|off    Rumble filter below HZ, 20 to 300 (80 suits most voices);
                       off by default.
  --title TEXT         Title tag of the output (default: the input's).
  --artist TEXT        Artist tag of the output (default: the input's).
  --album TEXT         Album tag of the output (default: the input's).
  --cover IMAGE        Cover art of the output: a JPEG or PNG file (default: the input's).
                       The input's tags (title, artist, album, year, comment, cover,
                       chapters) are kept: ID3v2.4 in MP3, RIFF INFO and bext in WAV.
  --json               Print {"results": [...]} with one entry per input (also for one):
                       input, output, status (ok, skipped, failed or, with --dry-run,
                       planned), both analyses, the limiting, the message, the cuts,
                       the tags written, ceiling and acx; and "summary" with the counts
                       done, skipped and failed.

stretch INPUT    Write a pitch-preserved copy of INPUT played at another speed.
  -o OUTPUT            The new WAV file (32-bit float); an existing file is refused.
  --speed S            0.5 to 2 (1.5 plays one and a half times as fast).

align TRACK...   Estimate the timing offsets and clock drift of participant recordings from
                 the audio they share (anywhere in their overlap, up to 10 minutes from the
                 current offsets) and print each track's offset before and after, its drift
                 (ppm) and confidence, the number aligned and the engine's message.
  --offset N=S         Start offset of track N (from 1, in the order given), seconds,
                       -3600 to 3600; a positive offset delays the track.
  --mute N             Leave track N out of alignment (and of the mix).
  --json               Print the tracks (offsetBefore, offsetAfter: seconds where the track's
                       first sample sits on the session timeline; driftPpm: positive when the
                       track holds more samples than track 1 over the same stretch; confidence
                       0..1), the aligned count and the message as JSON.

mix TRACK...     Level each voice on its own, reduce microphone bleed, mix the voices on
                 a 48 kHz stereo timeline and master the mix like `master`; the verified
                 mix goes to OUTPUT (never overwriting).
  -o OUTPUT            The output file.
  --offset N=S, --mute N  As for align.
  --volume N=DB        Volume of track N in the mix, -24 to 12 dB.
  --bleed NAME         Bleed reduction: off (default), gentle, balanced or strong.
  --align              Align the tracks first (offsets and drift; a drifting track is
                       resampled to keep time).
  All processing options of master apply, and --format, --bitrate, --ceiling,
  --sample-rate, --delivery and the tag options (--title, --artist, --album, --cover)
  as for master.
  --json               Print {"results": [...]} with the mix's entry, shaped as master's.

presets list     List the built-in leveling presets and the presets saved in the window
                 or imported, which --preset NAME takes by name (in any letter case).
  --json               Print {"results": [...]} with each preset's name and settings.
presets export [NAME...] -o FILE
                 Write the saved presets named (all when no NAME is given) to a new JSON
                 file, which presets import and the window's Import button read.
presets import FILE
                 Add the presets of such a file to the saved presets. A name already
                 used by other settings gets a number, like My show (2); a preset saved
                 with the same settings is not added twice. A preset the file holds
                 but that cannot be read is named with why it was left out (exit 1).

report INPUT     Draw a loudness report into a new PNG (1600 x 1000): the short-term
                 loudness of INPUT and of its master every 0.1 s, the target line, the
                 applied gain (master minus input), the content regions in the window's
                 timeline colours and the places whose true peak is over the ceiling. Its
                 heading names the delivery standard the master meets (or misses).
  -o REPORT.png        The new picture; an existing file is refused.
  --processed OUTPUT   The master to compare (made from INPUT without shortened pauses or
                       trimmed edges). Without it, INPUT is mastered with the processing
                       options of master (into a temporary file) and that master is shown.
                       With it, the options give the target, the ceiling and the regions.
  --json               Print {"results": [...]} with one entry holding the series (times,
                       shortTermBefore, shortTermAfter, gainDb, regions, oversBefore,
                       oversAfter, target, ceiling, standard); -o may then be left out.

clean [FOLDER]   Delete what runs that were killed left behind: their temporary files and
                 the hidden unfinished outputs (.NAME.VANTORELL-PID-....part) in the folders
                 recent runs wrote to and in FOLDER, and list them. Every command does this
                 at its start, silently.
  --json               Print {"removed": [...]} with the paths deleted.

Options of every command:
  -q, --quiet          No progress and no text summary of written files; errors still go
                       to stderr, and reports (analyze, align, features, --json) still print.
  -v, --verbose        Also write each stage of the work as a line on stderr with the time
                       it started, e.g. "[   2.41 s] Leveling".
  -h, --help           This help; after a command (vantorell-cli master --help), the help
                       of that command only.
  An option that takes a value takes it as the next word or after '=': --target=-14.

Exit codes: 0 success; 1 the engine refused or failed (its message is on stderr), or
some inputs of a batch failed (retry: done ones are skipped); 2 the command line or list
was not understood (do not retry); 130 cancelled by Ctrl-C (143 by SIGTERM). A progress
bar (a line per running input with --jobs) is drawn on stderr when it is a terminal.
Ctrl-C cancels cleanly and leaves no output or temporary file behind.
)";

} // namespace

namespace
{
/** The "Usage:" block of the help: the synopsis lines of every command. */
juce::StringArray usageLines()
{
    auto const lines = juce::StringArray::fromLines (helpText);
    juce::StringArray usage;
    for (int i = lines.indexOf ("Usage:") + 1; i < lines.size() && lines[i].startsWith ("  "); ++i)
        usage.add (lines[i]);
    return usage;
}

/** The help of one command: its synopsis lines, its section of the help text (the lines from the
    first that starts with its name up to the next that starts with another word), the options of
    every command and the exit codes. Empty for a word that is no command. */
juce::String commandHelp (juce::String const& command)
{
    juce::String out = "Usage:\n";
    bool found = false;
    for (auto const& line : usageLines())
        if (line.startsWith ("  vantorell-cli " + command + " "))
        {
            out << line << "\n";
            found = true;
        }
    if (! found)
        return {};
    out << "\n";
    auto const lines = juce::StringArray::fromLines (helpText);
    // A section starts with a line at the left margin after a blank line and ends before the next.
    auto section = [&] (juce::String const& heading)
    {
        juce::StringArray text;
        bool inside = false;
        for (int i = 0; i < lines.size(); ++i)
        {
            if (lines[i].isNotEmpty() && ! lines[i].startsWith (" ") && (i == 0 || lines[i - 1].isEmpty()))
                inside = lines[i].startsWith (heading);
            if (inside)
                text.add (lines[i]);
        }
        while (text.size() > 0 && text[text.size() - 1].isEmpty())
            text.remove (text.size() - 1);
        return text.joinIntoString ("\n") + "\n";
    };
    out << section (command + " ") << "\n"
        << section ("Options of every command:") << "\n"
        << section ("Exit codes:");
    return out;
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
        auto valueOptions = cli::processingValueOptions();
        valueOptions.addArray (
            { "-o", "--out-dir", "--speed", "--processed", "--jobs", "--from-list", "--shard", "--results" });
        valueOptions.addArray (cli::trackValueOptions());
        valueOptions.addArray (cli::tagValueOptions());
        cli::Args args (argc, argv, 2, valueOptions);
        if (args.flag ("--help") | args.flag ("-h"))
        {
            auto const help = commandHelp (command);
            if (help.isEmpty())
                throw cli::UsageError ("Unknown command: " + command.toStdString() +
                                       " (see vantorell-cli --help)");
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
        throw cli::UsageError ("Unknown command: " + command.toStdString() + " (see vantorell-cli --help)");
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
                  << usageLines().joinIntoString ("\n") << "\n"
                  << "Run vantorell-cli --help for every option, or vantorell-cli COMMAND --help.\n";
        return 2;
    }
    if (command == "--help" || command == "-h" || command == "help")
    {
        auto const topic = argc > 2 ? textOfBytes (argv[2]) : juce::String();
        auto const help = topic.isEmpty() ? juce::String (helpText) : commandHelp (topic);
        if (help.isEmpty())
        {
            std::cerr << "vantorell-cli: Unknown command: " << cli::printable (topic)
                      << " (see vantorell-cli --help)\n";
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
