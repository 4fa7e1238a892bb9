// Noise and hum reduction on its own.
//   vantorell-bench-denoise [MINUTES]    times the stage (medium, hum auto, high-pass 80 Hz) over the
//                                        benchmark programme against one libebur128 true-peak pass
//   vantorell-bench-denoise --clean IN OUT [--denoise NAME] [--dehum NAME] [--highpass HZ]
//                                        writes IN's noise-reduced audio (32-bit float WAV) to OUT and
//                                        prints the stage's report as JSON (the quality bench runs this)

#include "Programme.h"
#include "denoise/Denoising.h"
#include "io/AudioReader.h"
#include "measure/Analyzer.h"
#include "measure/LoudnessMeter.h"
#include "vantorell/Catalog.h"

#include <cstdio>
#include <cstring>

using namespace vantorell;

namespace
{
// Gives the time unit for the stage's ratio. The meter is opened with the true-peak mode alone, is
// fed the whole file in 8192-frame blocks, and its linear peak is converted to dB at the end.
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
        // The last block is usually short: one minute at 48 kHz is 2,880,000 frames, or 351 full
        // blocks and one of 4608.
        int const n = (int) std::min<juce::int64> (8192, length - pos);
        input->read (&buffer, 0, n, pos, true, true);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t) (i * channels + c)] = buffer.getSample (c, i);
        meter.add (interleaved.data(), (size_t) n);
    }
    return detail::linearToDb (meter.truePeak());
}

// Looks a command-line word up in a catalog table by exact, case-sensitive name. On a match it
// stores the entry's setting and returns true; otherwise value keeps what it held and the caller
// reports the word.
template <typename Table, typename Value>
bool pick (Table const& table, char const* word, Value& value)
{
    for (auto const& entry : table)
        if (std::strcmp (entry.name, word) == 0)
        {
            // The two tables name their setting field differently. The choice has to be made at
            // compile time, because the branch for the other table would not compile for this
            // entry type.
            if constexpr (std::is_same_v<Value, NoiseReduction>)
                value = entry.strength;
            else
                value = entry.mode;
            return true;
        }
    return false;
}

// Runs analysis and noise reduction once, untimed, on a file of the caller's choice. Returns 2 for
// bad arguments and 0 once the report is printed.
int clean (int argc, char** argv)
{
    // Four is the program name, --clean, IN and OUT.
    if (argc < 4)
        return 2;
    // Relative paths are resolved against the working directory, since juce::File works with
    // absolute paths; an absolute argument is taken as it is.
    juce::File const in (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    juce::File const out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
    // Starting values that the options may replace. The high-pass keeps the default from Settings
    // unless --highpass is given.
    Settings s;
    s.noiseReduction = NoiseReduction::Medium;
    s.humRemoval = HumRemoval::Auto;
    // Options come as name and value pairs from index 4. The test on i + 1 guarantees that argv[i
    // + 1] exists wherever the body reads it.
    for (int i = 4; i + 1 < argc; i += 2)
    {
        bool ok = true;
        if (std::strcmp (argv[i], "--denoise") == 0)
            ok = pick (noiseReductions, argv[i + 1], s.noiseReduction);
        else if (std::strcmp (argv[i], "--dehum") == 0)
            ok = pick (humRemovals, argv[i + 1], s.humRemoval);
        else if (std::strcmp (argv[i], "--highpass") == 0)
            s.highPassHz = std::strcmp (argv[i + 1], "off") == 0 ? 0.0 : std::atof (argv[i + 1]);
        else
            ok = false;
        // Stops before the analysis and before OUT is deleted, so a mistyped option leaves an
        // earlier output file untouched.
        if (! ok)
        {
            std::fprintf (stderr, "unknown option %s %s\n", argv[i], argv[i + 1]);
            return 2;
        }
    }
    std::atomic<bool> cancel{ false };
    // denoiseFile takes this analysis as an input, so it has to be finished first.
    auto const labels = detail::analyzeFile (in, cancel, {}, true, detail::TruePeakReading::source);
    out.deleteFile();
    auto const r = detail::denoiseFile (in, out, labels, s, cancel, {});
    std::printf (
        "{\"floorBeforeDb\": %.2f, \"floorAfterDb\": %.2f, \"humHz\": %.1f, \"humFundamentalHz\": %.3f, "
        "\"humHarmonics\": %d, \"pauseSeconds\": %.1f}\n",
        r.floorBeforeDb, r.floorAfterDb, r.humHz, r.humFundamentalHz, r.humHarmonics, r.pauseSeconds);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Checked before the number is parsed, because the first argument is otherwise the length in
    // minutes.
    if (argc > 1 && std::strcmp (argv[1], "--clean") == 0)
        return clean (argc, argv);

    int const minutes = argc > 1 ? std::max (1, std::atoi (argv[1])) : 60;
    auto const file = bench::programme (minutes);
    bench::warmCache (file);
    std::atomic<bool> cancel{ false };
    // Done outside both timed sections, so the stage's figure covers noise reduction alone and not
    // the analysis it depends on.
    auto const labels = detail::analyzeFile (file, cancel, {}, true, detail::TruePeakReading::source);

    double peak = 0.0;
    double const baseline = bench::seconds ([&] { peak = truePeakPass (file); });
    auto const output = file.getSiblingFile ("denoise-output.wav");
    Settings s;
    s.noiseReduction = NoiseReduction::Medium;
    s.humRemoval = HumRemoval::Auto;
    s.highPassHz = highPassDefaultHz;
    NoiseReport report;
    // Removing files stays outside the timed call, here and after it.
    output.deleteFile();
    double const stage =
        bench::seconds ([&] { report = detail::denoiseFile (file, output, labels, s, cancel, {}); });
    output.deleteFile();

    std::printf ("programme: %d min, 48 kHz stereo (%.2f dBTP)\n", minutes, peak);
    std::printf ("(b) libebur128 true-peak pass:  %7.2f s\n", baseline);
    // A stage of 4 s against a 10 s true-peak pass prints 0.40, which meets the target.
    std::printf ("(a) noise and hum reduction:    %7.2f s   (a)/(b) = %.2f (target <= 0.5)\n", stage,
                 stage / baseline);
    std::printf ("    pauses %.1f s, floor %.1f -> %.1f dBFS, hum %.0f Hz (%d harmonics)\n",
                 report.pauseSeconds, report.floorBeforeDb, report.floorAfterDb, report.humHz,
                 report.humHarmonics);
    return 0;
}
