#include "playback/TimeStretcher.h"
#include "vantorell/Engine.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantorell
{

namespace
{
using RubberBand::RubberBandStretcher;

// Smallest reserve kept in both latencies: comfortably more than the few dozen samples by which the
// engine's output runs unevenly from one hop to the next.
constexpr int minimumReserve = 256;

bool usableRate (double rate)
{
    return std::isfinite (rate) && rate > 0.0;
}
} // namespace

std::unique_ptr<RubberBand::RubberBandStretcher> makeRubberBand (double sampleRate, int channels,
                                                                 double timeRatio)
{
    RubberBandStretcher::Options options = RubberBandStretcher::OptionProcessRealTime |
                                           RubberBandStretcher::OptionEngineFiner |
                                           RubberBandStretcher::OptionWindowShort;
    if (channels == 2)
        options |= RubberBandStretcher::OptionChannelsTogether; // keeps the stereo image in focus
    return std::make_unique<RubberBandStretcher> ((size_t) std::lround (sampleRate), (size_t) channels,
                                                  options, timeRatio, 1.0);
}

TimeStretcher::TimeStretcher (double rate)
    : sampleRate (rate)
{
    if (! usableRate (rate) || std::lround (rate) < 1)
        throw std::invalid_argument ("TimeStretcher needs a positive sample rate");
}

TimeStretcher::~TimeStretcher() = default;
TimeStretcher::TimeStretcher (TimeStretcher&&) noexcept = default;
TimeStretcher& TimeStretcher::operator= (TimeStretcher&&) noexcept = default;

void TimeStretcher::configure (int channels, int blockSamples, int intervalSamples)
{
    if (channels < 1 || blockSamples < 1 || intervalSamples < 1 || intervalSamples > blockSamples)
        throw std::invalid_argument ("TimeStretcher::configure: channels, block or interval out of range");

    engine.reset();
    primed = false;
    inLatency = outLatency = 0;

    numChannels = channels;
    slice = intervalSamples;
    auto candidate = makeRubberBand (sampleRate, channels, 1.0);
    candidate->setMaxProcessSize ((size_t) slice);

    // In real-time mode the engine holds back about its start pad of input and its start delay of
    // output; the reserve on top absorbs the unevenness of its hops. With these latencies the
    // stream never waits for the engine when it is driven as the class comment describes. Pad and
    // delay are the same at every time ratio, so the engine seek() builds for its rate has them too.
    int const reserve = std::max (intervalSamples, minimumReserve);
    inLatency = (int) candidate->getPreferredStartPad() + reserve;
    outLatency = (int) candidate->getStartDelay() + reserve;
    engine = std::move (candidate);
    engineRatio = 1.0;

    queue.assign ((size_t) channels, {});
    zeros.assign ((size_t) channels, std::vector<float> ((size_t) slice, 0.0f));
    zeroPointers.clear();
    for (auto const& z : zeros)
        zeroPointers.push_back (z.data());
    readPointers.assign ((size_t) channels, nullptr);
    writePointers.assign ((size_t) channels, nullptr);
}

void TimeStretcher::seek (float const* const* input, int inputSamples, double playbackRate)
{
    if (engine == nullptr)
        throw std::logic_error ("TimeStretcher::seek before configure");
    if (! usableRate (playbackRate) || inputSamples < 0)
        throw std::invalid_argument ("TimeStretcher::seek: bad playback rate or sample count");

    // The engine sets part of its processing up for the time ratio it is built with: one built at
    // ratio 1 and then slowed down leaves a dip in the last tens of milliseconds of a steady tone
    // (a fifth of its level at half speed), where one built for the rate ends cleanly.
    double const ratio = 1.0 / playbackRate;
    if (engineRatio != ratio)
    {
        engine = makeRubberBand (sampleRate, numChannels, ratio);
        engine->setMaxProcessSize ((size_t) slice);
        engineRatio = ratio;
    }
    else
        engine->reset();
    setRate (playbackRate);
    for (auto& q : queue)
        q.clear();
    silenceToEmit = outLatency;
    // Rubber Band's own alignment recipe for real-time mode: pad the input with its preferred start
    // pad of silence and drop its start delay from the output.
    engineToDiscard = (long long) engine->getStartDelay();
    feedSilence ((int) engine->getPreferredStartPad());
    feed (input, inputSamples);
    primed = true;
}

void TimeStretcher::process (float const* const* input, int inputSamples, float* const* output,
                             int outputSamples)
{
    if (! primed)
        throw std::logic_error ("TimeStretcher::process without seek");
    if (inputSamples < 0 || outputSamples < 0)
        throw std::invalid_argument ("TimeStretcher::process: negative sample count");
    feed (input, inputSamples);
    emit (output, outputSamples);
}

void TimeStretcher::flush (float* const* output, int outputSamples, double playbackRate)
{
    if (! primed)
        throw std::logic_error ("TimeStretcher::flush without seek");
    if (! usableRate (playbackRate) || outputSamples < 0)
        throw std::invalid_argument ("TimeStretcher::flush: bad playback rate or sample count");
    setRate (playbackRate);

    // The tail still inside the engine comes out only as more input pushes it through; silence is
    // what follows the source. The cap only guards against an engine that stops producing.
    auto const needed = [&] { return (long long) outputSamples - silenceToEmit; };
    auto const cap = (long long) std::ceil ((double) (outputSamples + engineToDiscard) * playbackRate) +
                     4 * (long long) (inLatency + slice);
    long long fed = 0;
    while ((long long) queue[0].size() < needed() && fed < cap)
    {
        feedSilence (slice);
        fed += slice;
    }
    emit (output, outputSamples);
    primed = false;
}

void TimeStretcher::setRate (double playbackRate)
{
    double const ratio = 1.0 / playbackRate;
    if (engine->getTimeRatio() != ratio)
        engine->setTimeRatio (ratio);
}

void TimeStretcher::feed (float const* const* input, int samples)
{
    for (int done = 0; done < samples;)
    {
        int const n = std::min (slice, samples - done);
        for (size_t c = 0; c < readPointers.size(); ++c)
            readPointers[c] = input[c] + done;
        engine->process (readPointers.data(), (size_t) n, false);
        collect();
        done += n;
    }
}

void TimeStretcher::feedSilence (int samples)
{
    for (int done = 0; done < samples;)
    {
        int const n = std::min (slice, samples - done);
        engine->process (zeroPointers.data(), (size_t) n, false);
        collect();
        done += n;
    }
}

void TimeStretcher::collect()
{
    for (int available = engine->available(); available > 0; available = engine->available())
    {
        size_t const before = queue[0].size();
        for (size_t c = 0; c < queue.size(); ++c)
        {
            queue[c].resize (before + (size_t) available);
            writePointers[c] = queue[c].data() + before;
        }
        size_t const got = engine->retrieve (writePointers.data(), (size_t) available);
        for (auto& q : queue)
            q.resize (before + got);
        if (got == 0)
            break;

        // Samples are only ever owed while the queue is empty, so they are the oldest ones here.
        auto const drop = (size_t) std::min<long long> (engineToDiscard, (long long) queue[0].size());
        if (drop > 0)
        {
            for (auto& q : queue)
                q.erase (q.begin(), q.begin() + (std::ptrdiff_t) drop);
            engineToDiscard -= (long long) drop;
        }
    }
}

void TimeStretcher::emit (float* const* output, int samples)
{
    if (samples == 0)
        return;
    int const silent = (int) std::min<long long> (silenceToEmit, samples);
    int const queued = std::min ((int) queue[0].size(), samples - silent);
    int const missing = samples - silent - queued;
    for (size_t c = 0; c < queue.size(); ++c)
    {
        float* out = output[c];
        std::fill (out, out + silent, 0.0f);
        std::copy (queue[c].begin(), queue[c].begin() + queued, out + silent);
        std::fill (out + silent + queued, out + samples, 0.0f);
        queue[c].erase (queue[c].begin(), queue[c].begin() + queued);
    }
    silenceToEmit -= silent;
    // A gap is filled with silence; the engine samples that belonged there are dropped when they
    // arrive, so everything after the gap stays on the timeline.
    engineToDiscard += missing;
}

} // namespace vantorell
