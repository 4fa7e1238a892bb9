// Times Engine::analyze without and with content estimation against one bare libebur128 pass
// (all six measurement modes, the same blocks) over the same decoded samples, in the same run.

#include "Programme.h"
#include "io/AudioReader.h"
#include "measure/LoudnessMeter.h"

#include <iostream>

using namespace vantorell;

namespace
{
/** The baseline: decode in the analysis's window-sized blocks and feed the meter, nothing else. */
double bareMeterPass (juce::File const& file)
{
    auto input = detail::reader (file);
    int const channels = (int) input->numChannels;
    auto const length = input->lengthInSamples;
    // A tenth of a second per block: 4800 frames at the programme's 48 kHz, which fits the
    // 8192-frame buffers below. The lower limit of 1 keeps the loop moving forward.
    int const block = std::max (1, (int) (0.1 * input->sampleRate));
    detail::LoudnessMeter meter ((unsigned) channels, (unsigned long) input->sampleRate);
    juce::AudioBuffer<float> buffer (channels, 8192);
    std::vector<float> interleaved ((size_t) channels * 8192);
    double sink = 0.0;
    for (juce::int64 pos = 0; pos < length; pos += block)
    {
        int const n = (int) std::min<juce::int64> (block, length - pos);
        input->read (&buffer, 0, n, pos, true, true);
        // The reader fills one array per channel, while the meter is fed frame by frame, so stereo
        // frame i lands at 2i and 2i + 1.
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t) (i * channels + c)] = buffer.getSample (c, i);
        meter.add (interleaved.data(), (size_t) n);
        // Both short readings are taken after each block, so their cost is part of the baseline.
        // Summing them into the returned value keeps the results in use.
        sink += meter.momentary() + meter.shortTerm();
    }
    sink += meter.integrated() + meter.range() + meter.truePeak() + meter.samplePeak();
    return sink;
}
} // namespace

int main (int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, so such an argument runs one minute, not the
    // default 60.
    int const minutes = argc > 1 ? std::max (1, std::atoi (argv[1])) : 60;
    auto const file = bench::programme (minutes);
    // Must come before the first timed pass, or the baseline alone would pay for disk reads and
    // the ratios would look too good.
    bench::warmCache (file);
    std::atomic<bool> cancel{ false };

    double sink = 0.0;
    double const base = bench::seconds ([&] { sink = bareMeterPass (file); });
    // The peak never falls during a process, so the runs go from the bare pass to the fullest
    // analysis, and a rise between two readings belongs to the run between them.
    double const rssBase = bench::peakResidentMiB();

    Analysis plain, content;
    double const withoutContent =
        bench::seconds ([&] { plain = Engine().analyze (file, cancel, {}, false); });
    double const rssPlain = bench::peakResidentMiB();
    double const withContent = bench::seconds ([&] { content = Engine().analyze (file, cancel, {}, true); });
    double const rssContent = bench::peakResidentMiB();

    // Uses capacity, not size, so that reserved but unfilled entries count as memory too.
    double const windowListMiB = (double) (content.windows.capacity() * sizeof (Window)) / (1024.0 * 1024.0);
    std::printf ("programme: %d min, 48 kHz stereo, %zu windows (window list %.1f MiB)\n", minutes,
                 content.windows.size(), windowListMiB);
    std::printf ("bare libebur128 pass:      %7.2f s   (checksum %.3f)\n", base, sink);
    std::printf ("analyze without content:   %7.2f s   ratio %.2fx (target <= 1.3x)\n", withoutContent,
                 withoutContent / base);
    std::printf ("analyze with content:      %7.2f s   ratio %.2fx (target <= 1.5x)\n", withContent,
                 withContent / base);
    std::printf ("peak resident memory: after baseline %.1f MiB, after plain analysis %.1f MiB, after "
                 "content %.1f MiB\n",
                 rssBase, rssPlain, rssContent);
    std::printf ("measured: %.2f LUFS integrated, %.2f LU range, %.2f dBTP, %.1f s speech\n",
                 content.integratedLufs, content.loudnessRange, content.truePeakDb, content.speechSeconds);
    return 0;
}
