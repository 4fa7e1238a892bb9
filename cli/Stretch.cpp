#include "Commands.h"
#include "Progress.h"
#include "TerminalText.h"
#include "vantorell/Engine.h"
#include "vantorell/PitchPreview.h"

#include <iostream>

namespace vantorell::cli
{

/** vantorell-cli stretch INPUT -o OUTPUT --speed S

    Writes a copy of INPUT played at speed S (0.5 to 2) with its pitch kept, as a 32-bit float WAV
    at the input's sample rate and channel count, round(length / S) samples long. OUTPUT must end
    in .wav and must not exist; it is created exclusively and removed again on any failure.

    @returns 0 on success
    @throws UsageError for a command line it cannot use; std::runtime_error with the engine's
            message when the output exists or the stretch or the copy fails. */
int stretchCommand (Args& args)
{
    auto const output = args.value ("-o");
    auto const speed = args.number ("--speed", 0.5, 2.0);
    args.requireNoOthers();

    if (args.positional.size() != 1)
        throw UsageError ("stretch takes exactly one INPUT");
    if (! output)
        throw UsageError ("stretch needs -o OUTPUT");
    if (! speed)
        throw UsageError ("stretch needs --speed S, from 0.5 to 2");

    auto const input = pathArgument (args.positional[0]);
    auto const destination = pathArgument (*output);
    if (! destination.hasFileExtension ("wav"))
        throw UsageError ("stretch writes WAV: OUTPUT must end in .wav");
    // Checked before the render so that a taken name is refused at once; the copy below creates
    // the file exclusively, which also covers a file appearing in the meantime.
    checkOutputFolder (destination);

    ProgressBar bar;
    auto const stretched = pitchPreview (input, *speed, cancelFlag(),
                                         [&] (double f, juce::String const& t) { bar.update (0.95 * f, t); });

    copyToNewFile (stretched->file, destination, cancelFlag(),
                   [&] (double f, juce::String const&) { bar.update (0.95 + 0.05 * f, "Saving"); });
    bar.finish();

    if (! talkative())
        return 0;
    auto const written = audioFileInfo (destination);
    std::cout << printable (input.getFileName()) << " -> " << printable (destination.getFullPathName())
              << "\n"
              << "  " << juce::String ((double) written.frames / written.sampleRate, 3) << " s at "
              << juce::String (*speed) << "x speed, pitch preserved (" << written.sampleRate << " Hz, "
              << written.channels << (written.channels == 1 ? " channel" : " channels")
              << ", 32-bit float WAV)\n";
    std::cout.flush();
    return 0;
}

} // namespace vantorell::cli
