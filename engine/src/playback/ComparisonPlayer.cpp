#include "vantorell/ComparisonPlayer.h"
#include "core/Measured.h"

#include "core/Cancellation.h"
#include "io/AudioReader.h"
#include "playback/PlaybackStretcher.h"
#include "playback/SourceReadAhead.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantorell
{
namespace
{
constexpr double fadeSeconds = 0.015;
constexpr double peakCeilingDb = -1.0;

// The read-ahead ring: 2.7 s at 48 kHz, of which keepBehind stays readable behind the play position
// so that a speed change can restart at the position heard while the stretchers have read ahead.
constexpr int ringFrames = 131072;
constexpr int keepBehindFrames = 16384;

// Input a stretcher may want beyond what the output of one block needs: its own requests come in
// hops of up to two analysis windows, and a restart asks for about a window more before it gives
// anything.
constexpr int stretchSlack = 2 * PlaybackStretcher::maxFeed;

// Frames the rate converter may take beyond ratio x output: the interpolator's own look-ahead.
constexpr int converterSlack = 8;

// The most feeds one block may take from a stretcher before the rest of the block is left silent:
// far more than a restart at 2x needs, a guard against an engine that stops producing.
constexpr int maxFeedsPerBlock = 64;

// How long prepareToPlay waits for the read-ahead to hold the first frames.
constexpr int prefillTimeoutMs = 500;

bool measured (double lufs)
{
    return std::isfinite (lufs) && detail::measured (lufs);
}

std::pair<double, double> gainsFor (double loudnessO, double loudnessP, double peakO, double peakP,
                                    bool matched)
{
    double offO = 0.0, offP = 0.0;
    if (matched && measured (loudnessO) && measured (loudnessP))
    {
        double const quieter = std::min (loudnessO, loudnessP);
        offO = quieter - loudnessO;
        offP = quieter - loudnessP;
    }
    double const headroom = std::min (peakCeilingDb - std::max (offO + peakO, offP + peakP), 0.0);
    return { std::pow (10.0, (offO + headroom) / 20.0), std::pow (10.0, (offP + headroom) / 20.0) };
}

/** Moves value towards target by at most step. */
void moveTowards (double& value, double target, double step)
{
    value = value < target ? std::min (value + step, target) : std::max (value - step, target);
}

void checkSpeed (double s)
{
    if (! std::isfinite (s) || s < 0.5 || s > 2.0)
        throw std::runtime_error ("Playback speed must be between 0.5 and 2");
}
} // namespace

std::pair<double, double> comparisonGains (Analysis const& original, Analysis const& processed, bool matched)
{
    return gainsFor (original.integratedLufs, processed.integratedLufs, original.truePeakDb,
                     processed.truePeakDb, matched);
}

//==============================================================================
/** One loaded pair with everything the audio thread needs to play it, built off the audio thread.

    Four channels travel together everywhere: original left and right, processed left and right.
    Playback runs in segments: a segment plays the sources from an anchor frame at one speed, either
    as they are (speed 1) or through one stretcher per side restarted at the anchor, so output
    frame k of a segment is the source at anchor + k x speed. A speed change starts a segment at
    the position heard, in the other of two stretcher slots, and crossfades to it while the old one
    plays on for the fade. Frames are counted on the read-ahead's endless timeline; lapStart is
    where the current lap of the loop begins on it. */
struct ComparisonPlayer::Stream
{
    struct Segment
    {
        bool active = false;
        bool stretched = false;
        double speed = 1.0;
        juce::int64 next = 0; // the next source frame it reads
        int slot = 0;         // its stretchers
    };

    std::uint64_t serial = 0;
    std::unique_ptr<SourceReadAhead> source; // null: the empty stream of a cleared player
    juce::TimeSliceThread* readAheadThread = nullptr;
    bool withProcessed = false;
    double fileRate = 0.0;
    juce::int64 length = 0;
    double duration = 0.0;

    std::array<std::array<std::unique_ptr<PlaybackStretcher>, 2>, 2> stretchers; // [slot][side]
    std::array<Segment, 2> segments;
    int newest = 0;
    int fadeDone = -1; // frames of the running crossfade done, -1 without one
    int fadeFrames = 1;

    // Device-dependent, sized by prepare().
    double deviceRate = 0.0;
    int blockSize = 0;
    double ratio = 1.0; // file frames per device frame
    int pieceCapacity = 0;
    juce::AudioBuffer<float> output; // 4 x blockSize: one chunk at the device rate
    juce::AudioBuffer<float> fifo;   // 4 x pieceCapacity: file-rate frames awaiting conversion
    juce::AudioBuffer<float> fading; // 4 x pieceCapacity: the outgoing segment during a crossfade
    juce::AudioBuffer<float> input;  // 4 x maxFeed: source frames on their way to the stretchers
    int fifoCount = 0;
    std::array<juce::LagrangeInterpolator, 4> converters;

    // Audio thread only.
    double pos = 0.0; // seconds of the current lap
    juce::int64 lapStart = 0;
    std::uint32_t seeksSeen = 0;
    bool loopingNow = false;

    ~Stream()
    {
        if (readAheadThread != nullptr && source != nullptr)
            readAheadThread->removeTimeSliceClient (source.get());
    }

    bool loaded() const noexcept { return source != nullptr; }
    bool prepared() const noexcept { return blockSize > 0; }

    void prepare (int newBlockSize, double newDeviceRate)
    {
        if (! loaded() || newDeviceRate <= 0.0)
            return;
        blockSize = std::max (newBlockSize, 1);
        deviceRate = newDeviceRate;
        ratio = fileRate / deviceRate;
        pieceCapacity = std::max (blockSize, (int) std::ceil (blockSize * ratio) + 2 * converterSlack);
        output.setSize (4, blockSize);
        fifo.setSize (4, pieceCapacity);
        fading.setSize (4, pieceCapacity);
        input.setSize (4, PlaybackStretcher::maxFeed);
        flushConverter();
    }

    void flushConverter() noexcept
    {
        fifoCount = 0;
        for (auto& c : converters)
            c.reset();
    }

    /** Reads count source frames from frame on into the four channels of destination; past the end
        of the lap they are silent unless looping. */
    void readInput (juce::int64 from, int count, float* const* destination) const noexcept
    {
        source->read (from, count, destination);
        if (loopingNow)
            return;
        auto const end = lapStart + length;
        if (from + count > end)
        {
            auto const silentFrom = (int) std::max<juce::int64> (end - from, 0);
            for (int c = 0; c < 4; ++c)
                std::fill (destination[c] + silentFrom, destination[c] + count, 0.0f);
        }
    }

    void startSegment (int index, juce::int64 anchor, double segmentSpeed) noexcept
    {
        auto& s = segments[(size_t) index];
        s.active = true;
        s.speed = segmentSpeed;
        s.stretched = segmentSpeed != 1.0;
        s.next = anchor;
        s.slot = index;
        if (s.stretched)
            for (auto& stretcher : stretchers[(size_t) index])
                if (stretcher != nullptr)
                    stretcher->restart (segmentSpeed);
    }

    /** A hard restart at seconds of the first lap (a seek, a new pair). */
    void restartAt (double seconds, double segmentSpeed) noexcept
    {
        pos = seconds;
        lapStart = 0;
        auto const anchor = std::clamp<juce::int64> (std::llround (seconds * fileRate), 0, length);
        source->restart (anchor);
        fadeDone = -1;
        segments[(size_t) (1 - newest)].active = false;
        startSegment (newest, anchor, segmentSpeed);
        flushConverter();
    }

    /** Crossfades to a segment at newSpeed that starts where playback is heard now. */
    void changeSpeed (double newSpeed) noexcept
    {
        auto const anchor = lapStart + std::llround (pos * fileRate);
        int const other = 1 - newest;
        startSegment (other, anchor, newSpeed);
        newest = other;
        fadeDone = 0;
    }

    /** Writes count segment frames (file rate) of one segment into the four channels. */
    void render (Segment& s, float* const* destination, int count) noexcept
    {
        if (! s.stretched)
        {
            readInput (s.next, count, destination);
            s.next += count;
            return;
        }
        auto& sides = stretchers[(size_t) s.slot];
        auto* const* in = input.getArrayOfWritePointers();
        for (int feeds = 0; sides[0]->available() < count && feeds < maxFeedsPerBlock; ++feeds)
        {
            int const n = sides[0]->inputWanted();
            readInput (s.next, n, in);
            sides[0]->feed (in, n);
            if (sides[1] != nullptr)
                sides[1]->feed (in + 2, n);
            s.next += n;
        }
        sides[0]->take (destination, count);
        if (sides[1] != nullptr)
            sides[1]->take (destination + 2, count);
        else
            for (int c = 2; c < 4; ++c)
                std::fill (destination[c], destination[c] + count, 0.0f);
    }

    /** Writes count file-rate frames of playback (with any crossfade) into the four channels. */
    void produce (float* const* destination, int count) noexcept
    {
        render (segments[(size_t) newest], destination, count);
        if (fadeDone < 0)
            return;
        auto& outgoing = segments[(size_t) (1 - newest)];
        auto* const* old = fading.getArrayOfWritePointers();
        render (outgoing, old, count);
        int const n = std::min (count, fadeFrames - fadeDone);
        for (int i = 0; i < n; ++i)
        {
            auto const w = (float) (fadeDone + i + 1) / (float) fadeFrames;
            for (int c = 0; c < 4; ++c)
                destination[c][i] = old[c][i] * (1.0f - w) + destination[c][i] * w;
        }
        fadeDone += n;
        if (fadeDone >= fadeFrames)
        {
            fadeDone = -1;
            outgoing.active = false;
        }
    }

    /** The end (exclusive) of the source frames that the next chunk of frames device frames may
        read, with room for the stretchers' requests. */
    juce::int64 inputNeeded (int frames) const noexcept
    {
        int const fileFrames = (int) std::ceil (frames * ratio) + 2 * converterSlack;
        juce::int64 end = 0;
        for (auto const& s : segments)
            if (s.active)
                end = std::max (
                    end, s.next + (s.stretched ? (juce::int64) std::ceil (fileFrames * s.speed) + stretchSlack
                                               : (juce::int64) fileFrames));
        return loopingNow ? end : std::min (end, lapStart + length);
    }

    /** Fills the first frames of output at the device rate. */
    void fillOutput (int frames) noexcept
    {
        auto* const* out = output.getArrayOfWritePointers();
        if (ratio == 1.0)
        {
            produce (out, frames);
            return;
        }
        int const needed = (int) std::ceil (frames * ratio) + converterSlack;
        if (fifoCount < needed)
        {
            float* at[4];
            for (int c = 0; c < 4; ++c)
                at[c] = fifo.getWritePointer (c, fifoCount);
            produce (at, needed - fifoCount);
            fifoCount = needed;
        }
        int used = 0;
        for (int c = 0; c < 4; ++c)
            used = converters[(size_t) c].process (ratio, fifo.getReadPointer (c), out[c], frames);
        used = std::min (used, fifoCount);
        for (int c = 0; c < 4; ++c)
        {
            auto* data = fifo.getWritePointer (c);
            std::copy (data + used, data + fifoCount, data);
        }
        fifoCount -= used;
    }
};

//==============================================================================
ComparisonPlayer::ComparisonPlayer (bool useReadAhead)
    : readAhead (useReadAhead)
{
    if (readAhead)
        readAheadThread.startThread();
}

ComparisonPlayer::~ComparisonPlayer()
{
    playing = false;
    pending = nullptr;
    current = nullptr;
    streams.clear();
    readAheadThread.stopThread (2000);
}

//==============================================================================
std::unique_ptr<ComparisonPlayer::Stream> ComparisonPlayer::makeStream (juce::File const& a,
                                                                        juce::File const& b) const
{
    auto first = detail::reader (a);
    std::unique_ptr<juce::AudioFormatReader> second;
    if (b.existsAsFile())
    {
        second = detail::reader (b);
        if (second->sampleRate != first->sampleRate || second->lengthInSamples != first->lengthInSamples)
            throw std::runtime_error ("A/B requires identical sample rates and durations");
    }

    auto stream = std::make_unique<Stream>();
    stream->fileRate = first->sampleRate;
    stream->length = std::max<juce::int64> (first->lengthInSamples, 1);
    stream->duration = (double) first->lengthInSamples / first->sampleRate;
    stream->withProcessed = second != nullptr;
    stream->fadeFrames = std::max (1, (int) std::lround (fadeSeconds * stream->fileRate));
    for (auto& slot : stream->stretchers)
    {
        slot[0] = std::make_unique<PlaybackStretcher> (stream->fileRate, 2);
        if (stream->withProcessed)
            slot[1] = std::make_unique<PlaybackStretcher> (stream->fileRate, 2);
    }
    stream->source = std::make_unique<SourceReadAhead> (std::move (first), std::move (second), ringFrames,
                                                        keepBehindFrames);
    return stream;
}

void ComparisonPlayer::collectGarbage()
{
    // Streams older than the one the audio thread plays are no longer touched by it.
    auto const inUse = adoptedSerial.load (std::memory_order_acquire);
    streams.erase (
        std::remove_if (streams.begin(), streams.end(), [&] (auto const& s) { return s->serial < inUse; }),
        streams.end());
}

void ComparisonPlayer::publish (std::unique_ptr<Stream> stream)
{
    stream->serial = nextSerial++;
    stream->seeksSeen = seekRequests.load();
    stream->segments[0] = {};
    stream->newest = 0;
    if (stream->loaded())
    {
        stream->startSegment (0, 0, speed.load());
        if (deviceRate.load() > 0.0)
            stream->prepare (blockSize, deviceRate.load());
        if (readAhead)
        {
            stream->readAheadThread = &readAheadThread;
            readAheadThread.addTimeSliceClient (stream->source.get());
        }
    }
    auto* raw = stream.get();
    streams.push_back (std::move (stream));
    if (auto* never = pending.exchange (raw, std::memory_order_acq_rel))
        streams.erase (
            std::remove_if (streams.begin(), streams.end(), [&] (auto const& s) { return s.get() == never; }),
            streams.end());
    collectGarbage();
}

bool ComparisonPlayer::loadedLocked() const
{
    return ! streams.empty() && streams.back()->loaded();
}

void ComparisonPlayer::adoptPending() noexcept
{
    if (auto* next = pending.exchange (nullptr, std::memory_order_acq_rel))
    {
        current = next;
        adoptedSerial.store (next->serial, std::memory_order_release);
        mix = 0.0;
        currentGains = { targetGains[0].load(), targetGains[1].load() };
        gainJumpsSeen = gainJumps.load();
    }
}

void ComparisonPlayer::updateGains()
{
    auto const gains = gainsFor (originalMeasurements.integratedLufs, processedMeasurements.integratedLufs,
                                 originalMeasurements.truePeakDb, processedMeasurements.truePeakDb,
                                 matched && hasProcessed.load());
    targetGains[0] = gains.first;
    targetGains[1] = gains.second;
}

void ComparisonPlayer::seekLocked (double seconds)
{
    double const t = std::isfinite (seconds) ? juce::jlimit (0.0, duration, seconds) : 0.0;
    // In this order: the audio thread finds the target once it sees the count change, and a position
    // it computed before the change cannot overwrite the one stored here (see getNextAudioBlock).
    seekTarget.store (t);
    seekRequests.fetch_add (1, std::memory_order_acq_rel);
    position = t;
}

//==============================================================================
void ComparisonPlayer::load (juce::File const& originalIn, juce::File const& processedIn,
                             CancelFlag* cancel, ProgressCallback)
{
    std::lock_guard<std::mutex> const lock (control);
    auto stream = makeStream (originalIn, processedIn);
    if (cancel != nullptr)
        detail::throwIfCancelled (*cancel);

    playing = false;
    duration = stream->duration;
    atomicDuration = duration;
    seekLocked (0.0); // the new stream starts there; the old one stops storing its position
    hasProcessed = stream->withProcessed;
    processedSelected = false;
    originalFile = originalIn;
    processedFile = processedIn;
    originalMeasurements = Analysis();
    processedMeasurements = Analysis();
    updateGains();
    gainJumps.fetch_add (1);
    publish (std::move (stream));
}

void ComparisonPlayer::setSpeed (double newSpeed, CancelFlag* cancel, ProgressCallback)
{
    checkSpeed (newSpeed);
    if (cancel != nullptr)
        detail::throwIfCancelled (*cancel);
    // The audio thread sees the new value at its next block and crossfades to it.
    speed = newSpeed;
}

void ComparisonPlayer::prepareFile (juce::File const&, double variantSpeed, CancelFlag& cancel,
                                    ProgressCallback)
{
    checkSpeed (variantSpeed);
    detail::throwIfCancelled (cancel);
}

void ComparisonPlayer::setMeasurements (Analysis const& originalIn, Analysis const& processedIn)
{
    std::lock_guard<std::mutex> const lock (control);
    originalMeasurements.integratedLufs = originalIn.integratedLufs;
    originalMeasurements.truePeakDb = originalIn.truePeakDb;
    processedMeasurements.integratedLufs = processedIn.integratedLufs;
    processedMeasurements.truePeakDb = processedIn.truePeakDb;
    updateGains();
    if (! playing.load())
        gainJumps.fetch_add (1);
}

void ComparisonPlayer::selectProcessed (bool processedHeard)
{
    processedSelected = processedHeard && hasProcessed.load();
}

void ComparisonPlayer::setMatched (bool shouldMatch)
{
    std::lock_guard<std::mutex> const lock (control);
    matched = shouldMatch;
    updateGains();
}

void ComparisonPlayer::setLooping (bool shouldLoop)
{
    looping = shouldLoop;
}

void ComparisonPlayer::play()
{
    std::lock_guard<std::mutex> const lock (control);
    if (! loadedLocked() || deviceRate.load() <= 0.0)
        return;
    if (position.load() >= duration)
        seekLocked (0.0);
    playing = true;
}

void ComparisonPlayer::pause() noexcept
{
    playing = false;
}

void ComparisonPlayer::seek (double seconds)
{
    std::lock_guard<std::mutex> const lock (control);
    seekLocked (seconds);
}

void ComparisonPlayer::clear()
{
    std::lock_guard<std::mutex> const lock (control);
    playing = false;
    originalFile = juce::File();
    processedFile = juce::File();
    duration = 0.0;
    atomicDuration = 0.0;
    seekLocked (0.0);
    hasProcessed = false;
    processedSelected = false;
    speed = 1.0;
    originalMeasurements = Analysis();
    processedMeasurements = Analysis();
    updateGains();
    gainJumps.fetch_add (1);
    publish (std::make_unique<Stream>());
}

//==============================================================================
void ComparisonPlayer::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    std::lock_guard<std::mutex> const lock (control);
    blockSize = std::max (samplesPerBlockExpected, 1);
    deviceRate = sampleRate;
    // The device is not calling back now: the newest stream can be taken over here.
    adoptPending();
    collectGarbage();
    if (current == nullptr || ! current->loaded())
        return;
    current->prepare (blockSize, sampleRate);
    if (readAhead)
    {
        auto const& source = *current->source;
        auto const wanted = std::min<juce::int64> (source.length(), keepBehindFrames);
        for (auto const until = juce::Time::getMillisecondCounter() + (juce::uint32) prefillTimeoutMs;
             source.readyEnd() < wanted && juce::Time::getMillisecondCounter() < until;)
            juce::Thread::sleep (1);
    }
}

void ComparisonPlayer::releaseResources()
{
    // The callback stays silent until the device prepares the player anew.
    deviceRate = 0.0;
}

void ComparisonPlayer::getNextAudioBlock (juce::AudioSourceChannelInfo const& info)
{
    info.clearActiveBufferRegion();
    adoptPending();
    auto* const st = current;
    double const rate = deviceRate.load();
    if (st == nullptr || ! st->loaded() || rate <= 0.0 || ! st->prepared())
        return;

    if (auto const jumps = gainJumps.load(); jumps != gainJumpsSeen)
    {
        gainJumpsSeen = jumps;
        currentGains = { targetGains[0].load(), targetGains[1].load() };
    }
    st->loopingNow = looping.load();
    if (auto const seeks = seekRequests.load (std::memory_order_acquire); seeks != st->seeksSeen)
    {
        st->seeksSeen = seeks;
        st->restartAt (seekTarget.load(), speed.load());
    }
    if (! playing.load())
        return;

    double const step = 1.0 / (fadeSeconds * rate);
    int const outChannels = info.buffer->getNumChannels();
    std::array<double, 2> const targets{ targetGains[0].load(), targetGains[1].load() };
    double const mixTarget = processedSelected.load() ? 1.0 : 0.0;

    int index = 0;
    while (index < info.numSamples)
    {
        // A new speed starts a segment where playback is heard now; one at a time.
        double const wanted = speed.load();
        if (wanted != st->segments[(size_t) st->newest].speed && st->fadeDone < 0)
            st->changeSpeed (wanted);
        double const s = st->segments[(size_t) st->newest].speed;

        if (st->duration - st->pos <= 0.5 * s / rate)
        {
            if (! st->loopingNow || st->duration <= 0.5 * s / rate)
            {
                st->pos = st->duration; // within half a sample of it: the rest is rounding
                playing = false;
                break;
            }
            // The sources run on past the end into the next lap: only the timeline wraps.
            st->pos = 0.0;
            st->lapStart += st->length;
        }

        // The tolerance keeps rounding noise in the accumulated position from adding a sample past the end.
        double const framesLeft = std::ceil (rate * (st->duration - st->pos) / s - 1.0e-6);
        int const toEnd = (int) std::min (framesLeft, (double) info.numSamples);
        int const length = std::min ({ std::max (toEnd, 1), info.numSamples - index, st->blockSize });

        auto const needed = st->inputNeeded (length);
        if (readAhead)
        {
            if (st->source->readyEnd() < needed)
                break; // a dropout rather than a jump: the position stays where it is
        }
        else
            st->source->fillUntil (needed);

        st->fillOutput (length);
        auto const& out = st->output;
        bool const withProcessed = st->withProcessed;
        for (int i = 0; i < length; ++i)
        {
            moveTowards (mix, mixTarget, step);
            moveTowards (currentGains[0], targets[0], step);
            moveTowards (currentGains[1], targets[1], step);

            auto const weightO = (float) (currentGains[0] * (1.0 - mix));
            auto const weightP = (float) (mix * currentGains[1]);
            for (int c = 0; c < outChannels; ++c)
            {
                int const k = c == 0 ? 0 : 1;
                float value = weightO * out.getSample (k, i);
                if (withProcessed)
                    value += weightP * out.getSample (2 + k, i);
                info.buffer->setSample (c, info.startSample + index + i, value);
            }
        }

        st->pos = std::min (st->pos + s * length / rate, st->duration);
        st->source->keepFrom (st->lapStart + (juce::int64) std::floor (st->pos * st->fileRate));
        index += length;
    }

    // A seek or load that arrived meanwhile has set the position it asks for: the exchange fails when
    // it stored that position after the load below, and the count differs when it stored it before.
    auto expected = position.load();
    if (seekRequests.load (std::memory_order_acquire) == st->seeksSeen)
        position.compare_exchange_strong (expected, st->pos);
}

} // namespace vantorell
