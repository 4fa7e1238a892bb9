#include "measure/CheckingTruePeakMeter.h"

#include <algorithm>
#include <utility>

namespace vantorell::detail
{

namespace
{
/** The sum of the magnitudes of the taps of libebur128's interpolator at its worst phase (its
    49-tap Hann-windowed sinc), with a little room: measured 1.864 at 4x oversampling (below 96 kHz)
    and 2.307 at 2x (below 192 kHz); above that it reads sample peaks. */
double libebur128TapBound (double sampleRate)
{
    if (sampleRate < 96000.0)
        return 1.9;
    if (sampleRate < 192000.0)
        return 2.35;
    return 1.01;
}
} // namespace

CheckingTruePeakMeter::Channel::Channel (unsigned long rate)
    : meter (1, rate, EBUR128_MODE_TRUE_PEAK)
    , line ((size_t) reach, 0.0f)
{
}

CheckingTruePeakMeter::CheckingTruePeakMeter (double sampleRate, int channels, double windowFloorLinear)
    : tapBound (libebur128TapBound (sampleRate))
    , windowFloor (windowFloorLinear)
{
    for (int c = 0; c < channels; ++c)
        lines.push_back (std::make_unique<Channel> ((unsigned long) sampleRate));
}

void CheckingTruePeakMeter::add (juce::AudioBuffer<float> const& block, int n)
{
    for (size_t c = 0; c < lines.size(); ++c)
    {
        auto& line = lines[c]->line;
        line.resize ((size_t) reach);
        line.insert (line.end(), block.getReadPointer ((int) c), block.getReadPointer ((int) c) + n);
        scan (*lines[c], n);
        line.erase (line.begin(), line.end() - reach);
    }
}

void CheckingTruePeakMeter::scan (Channel& channel, int n)
{
    auto const* samples = channel.line.data() + reach;
    for (int i = 0; i < n; i += stretch)
    {
        int const count = std::min (stretch, n - i);
        // The outputs of this stretch read its samples and the `reach` before them.
        auto const range = juce::FloatVectorOperations::findMinAndMax (samples + i - reach, count + reach);
        double const bound = std::max (-range.getStart(), range.getEnd()) * tapBound;
        if (bound <= std::min (peak, std::max (windowPeak, windowFloor)))
        {
            channel.fedLast = false;
            continue;
        }
        if (! channel.fedLast)
        {
            // The filter still holds samples from before the skipped stretch: the samples just before
            // this one replace them. The seam's outputs read only samples a skip found too small.
            channel.meter.add (samples + i - reach, (size_t) reach);
            peak = std::max (peak, channel.meter.lastTruePeak());
        }
        channel.meter.add (samples + i, (size_t) count);
        double const p = channel.meter.lastTruePeak();
        peak = std::max (peak, p);
        windowPeak = std::max (windowPeak, p);
        channel.fedLast = true;
    }
}

double CheckingTruePeakMeter::takeWindowPeak()
{
    return std::exchange (windowPeak, 0.0);
}

} // namespace vantorell::detail
