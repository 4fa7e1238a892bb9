// Times Engine::process at default settings against one libebur128 true-peak pass over the same
// file and, when ffmpeg is installed, a two-pass ffmpeg loudnorm of the same file, in one run.

#include "Programme.h"
#include "io/AudioReader.h"
#include "measure/LoudnessMeter.h"

#include <cstdio>
#include <iostream>

using namespace vantorell;

namespace
{
// The denominator for the process and leveler ratios: one read of the file with the meter in
// true-peak mode alone, returning the peak in dB.
double truePeakPass (juce::File const& file)
{
    auto input = detail::reader (file);
    int const channels = (int) input->numChannels;
    auto const length = input->lengthInSamples;
    detail::LoudnessMeter meter ((unsigned) channels, (unsigned long) input->sampleRate,
                                 EBUR128_MODE_TRUE_PEAK);
    juce::AudioBuffer<float> buffer (channels, 8192);
    std::vector<float> interleaved ((size_t) channels * 8192);
    for (juce::int64 pos = 0; pos < length; pos += 8192)
    {
        int const n = (int) std::min<juce::int64> (8192, length - pos);
        input->read (&buffer, 0, n, pos, true, true);
        // Reorders the separate channel arrays into frames, left then right for stereo, as the
        // meter is fed interleaved samples.
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t) (i * channels + c)] = buffer.getSample (c, i);
        meter.add (interleaved.data(), (size_t) n);
    }
    return detail::linearToDb (meter.truePeak());
}

/** Runs a shell command and returns what it printed on stdout and stderr. */
juce::String run (juce::String const& command)
{
    juce::String out;
    // popen captures standard output alone, and ffmpeg writes its log and the loudnorm figures to
    // standard error, hence the redirection. If the pipe cannot be opened, the result is an empty
    // string.
    if (FILE* pipe = popen ((command + " 2>&1").toRawUTF8(), "r"))
    {
        char line[4096];
        // fgets returns at most 4095 characters at a time; a longer line arrives in pieces that
        // join up again in out.
        while (std::fgets (line, sizeof (line), pipe) != nullptr)
            out << line;
        // Waits for the command to end, so its output file is complete when run returns.
        pclose (pipe);
    }
    return out;
}

/** Two-pass loudnorm: measure, then normalise linearly with the measured values. */
bool ffmpegLoudnorm (juce::File const& input, juce::File const& output)
{
    // The first pass discards the audio and is run for the measurements that loudnorm prints as
    // JSON.
    auto const first = run ("ffmpeg -hide_banner -nostats -i " + input.getFullPathName().quoted() +
                            " -af loudnorm=I=-16:TP=-1:LRA=11:print_format=json -f null -");
    // The JSON sits inside ordinary log text, so the part from the last opening brace to the last
    // closing brace is cut out, both braces included.
    auto const json = first.fromLastOccurrenceOf ("{", true, false).upToLastOccurrenceOf ("}", true, false);
    auto const v = juce::JSON::parse (json);
    // Without figures, for instance when ffmpeg failed, there is nothing to put into the second
    // pass, so it is not started.
    if (! v.isObject())
        return false;
    auto const filter = "loudnorm=I=-16:TP=-1:LRA=11:measured_I=" + v["input_i"].toString() +
                        ":measured_TP=" + v["input_tp"].toString() +
                        ":measured_LRA=" + v["input_lra"].toString() +
                        ":measured_thresh=" + v["input_thresh"].toString() +
                        ":offset=" + v["target_offset"].toString() + ":linear=true";
    // -y stops ffmpeg from asking before it overwrites a file. The rate is set explicitly because
    // loudnorm may otherwise deliver 192 kHz, which would change the encoding work.
    run ("ffmpeg -hide_banner -nostats -y -i " + input.getFullPathName().quoted() + " -af " + filter +
         " -ar 48000 -c:a pcm_s24le " + output.getFullPathName().quoted());
    // Success is judged by the file's presence, so the caller must delete any earlier output
    // first, or a failed run would pass for a good one.
    return output.existsAsFile();
}
} // namespace

int main (int argc, char** argv)
{
    int const minutes = argc > 1 ? std::max (1, std::atoi (argv[1])) : 60;
    auto const file = bench::programme (minutes);
    bench::warmCache (file);
    auto const dir = file.getParentDirectory();

    double peak = 0.0;
    double const baseline = bench::seconds ([&] { peak = truePeakPass (file); });

    auto const output = dir.getChildFile ("process-output.wav");
    output.deleteFile();
    std::atomic<bool> cancel{ false };
    Result result;
    double const process =
        bench::seconds ([&] { result = Engine().process (file, output, Settings(), cancel, {}); });
    // Taken before the envelope runs and the ffmpeg comparison, so it reflects the true-peak pass
    // and Engine::process.
    double const rss = bench::peakResidentMiB();
    output.deleteFile();

    std::printf ("programme: %d min, 48 kHz stereo (%.2f dBTP)\n", minutes, peak);
    std::printf ("(b) libebur128 true-peak pass: %7.2f s\n", baseline);
    std::printf ("(a) Engine::process:           %7.2f s   (a)/(b) = %.2f (target <= 3)\n", process,
                 process / baseline);
    std::printf ("    output %.2f LUFS, %.2f dBTP: %s\n", result.processed.integratedLufs,
                 result.processed.truePeakDb, result.message.toRawUTF8());
    std::printf ("    peak resident memory %.1f MiB; window list %.1f MiB\n", rss,
                 (double) (result.original.windows.capacity() * sizeof (Window)) / (1024.0 * 1024.0));

    // The leveler's own share: building the gain envelope from the analysis (phrases, their
    // loudness, the target, the gains and their transitions). The render applies any envelope alike.
    constexpr int envelopeRuns = 20; // enough runs to time a step that takes milliseconds
    // A copy made before the clock starts, so the repeated envelope runs leave the result's own
    // analysis alone and the copying is not timed.
    auto analysis = result.original;
    // The total is divided by the number of runs: 100 ms for 20 runs gives 5 ms each.
    double const envelope = bench::seconds (
                                [&]
                                {
                                    for (int i = 0; i < envelopeRuns; ++i)
                                        Engine::makeEnvelope (analysis, Settings());
                                }) /
                            envelopeRuns;
    // Expressed in the same unit as (a)/(b): 5 ms against a 10 s baseline is 0.0005 of that ratio.
    std::printf ("    leveler (gain envelope): %.1f ms = %.4f of the ratio (target <= 0.2)\n", 1000.0 * envelope,
                 envelope / baseline);

    // Only this path is checked, so an ffmpeg installed elsewhere counts as not installed.
    if (juce::File ("/usr/bin/ffmpeg").existsAsFile())
    {
        auto const loudnorm = dir.getChildFile ("loudnorm-output.wav");
        loudnorm.deleteFile();
        bool ok = false;
        // Covers both passes, including starting ffmpeg twice and parsing the figures.
        double const ffmpeg = bench::seconds ([&] { ok = ffmpegLoudnorm (file, loudnorm); });
        loudnorm.deleteFile();
        // This ratio is the other way up from (a)/(b), so higher is better: 30 s against 10 s
        // prints 3.00.
        if (ok)
            std::printf ("(c) ffmpeg two-pass loudnorm:  %7.2f s   (c)/(a) = %.2f (target >= 2.5)\n", ffmpeg,
                         ffmpeg / process);
        else
            std::printf ("(c) ffmpeg loudnorm failed\n");
    }
    else
    {
        std::printf ("(c) ffmpeg not installed: skipped\n");
    }
    return 0;
}
