// vantorell-cli: the command-line front end of the Vantorell engine.

#include "Commands.h"
#include "Progress.h"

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
  vantorell-cli stretch INPUT -o OUTPUT --speed S
  vantorell-cli align TRACK... [--offset N=SECONDS ...] [--mute N ...] [--json]
  vantorell-cli mix TRACK... -o OUTPUT [track options] [master options] [--json]
  vantorell-cli report INPUT [--processed OUTPUT] -o REPORT.png [master options] [--json]
  vantorell-cli --help | help
  vantorell-cli --version

analyze FILE     Measure a mono or stereo WAV or MP3 file: integrated loudness (LUFS),
                 loudness range (LU), true peak (dBTP), sample peak (dBFS), duration,
                 sample rate, channels and seconds of confident speech.
  --content      Also estimate content (speech, music, mixed, effects, quiet, uncertain)
                 and list the content regions with their confidence and protection.
  --windows      With --json: list every 100 ms window (level, loudness, features,
                 content, confidence, allowance, protection ramp, gain). Implies --content.
  --json         Print one JSON object instead of text.

features FILE    Print what the content estimation sees in every 100 ms window: the trained
                 model's inputs (cepstrum, harmonicity, voicing, flatness, centroid, flux,
                 syllable-rate modulation and their movement over +-1.5 s) and its raw
                 speech and music probabilities, as a tab-separated table.
  --json         Print one JSON object instead (the training tool reads this).

master INPUT...  Level, limit and verify each recording and write a new WAV. An existing
                 output is never overwritten: with -o it is refused, with --out-dir
                 (which writes NAME_VANTORELL.wav for each input) it is skipped and
                 reported while the other inputs go on.
  -o OUTPUT            The output file (one input only).
  --out-dir DIR        Folder for the outputs of one or more inputs.
  --target LUFS        Loudness target: podcast (-16, default), louder (-14),
                       audiobook (-18), broadcast (-23), or a level from -60 to -6.
  --preset NAME        balanced (default), gentle or maximum leveling.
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
  --format wav|mp3     Deliver a WAV (default) or an MP3 encoded from the 24-bit
                       verified preview, decoded and measured again before it is kept.
  --bitrate K          MP3 bitrate: 128, 192 (default), 256 or 320 kbps.
  --json               Print the result summary as JSON (an array for several inputs):
                       both analyses, the limiting, the message and the cuts.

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
  All processing options of master apply, and --format/--bitrate as for master.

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
  --json               Print the series as JSON (times, shortTermBefore, shortTermAfter,
                       gainDb, regions, oversBefore, oversAfter, target, ceiling, standard);
                       -o may then be left out.

Exit codes: 0 success; 1 the engine refused or failed (its message is on stderr), or
some inputs of a batch did not succeed; 2 the command line was not understood.
A progress bar is drawn on stderr when it is a terminal. Ctrl-C cancels cleanly and
leaves no output or temporary file behind.
)";

} // namespace

namespace
{
int run (juce::String const& command, int argc, char** argv)
{
    try
    {
        auto valueOptions = cli::processingValueOptions();
        valueOptions.addArray ({ "-o", "--out-dir", "--speed", "--processed" });
        valueOptions.addArray (cli::trackValueOptions());
        cli::Args args (argc, argv, 2, valueOptions);
        if (args.flag ("--help"))
        {
            std::cout << helpText;
            return 0;
        }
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
        if (command == "report")
            return cli::reportCommand (args);
        throw cli::UsageError ("Unknown command: " + command.toStdString() + " (see vantorell-cli --help)");
    }
    catch (cli::UsageError const& e)
    {
        cli::finishing().store (true);
        std::cerr << "vantorell-cli: " << e.what() << "\n";
        return 2;
    }
    catch (std::bad_alloc const&)
    {
        cli::finishing().store (true);
        std::cerr << "Out of memory\n";
        return 1;
    }
    catch (std::exception const& e)
    {
        cli::finishing().store (true);
        std::cerr << e.what() << "\n";
        return 1;
    }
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
    removeStaleTemporaryFiles(); // what killed runs left behind
    int const code = run (command, argc, argv);
    cli::finishing().store (true);
    return code;
}
