#include "vantorell/ComparisonPlayer.h"

#include "core/Cancellation.h"
#include "io/AudioReader.h"
#include "vantorell/Engine.h"
#include "vantorell/PitchPreview.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>
#include <stdexcept>

namespace vantorell
{
namespace
{
constexpr int readAheadSamples = 65536;
constexpr size_t maxCached = 6;
constexpr double fadeSeconds = 0.015;
constexpr double peakCeilingDb = -1.0;

bool measured (double lufs)
{
    return std::isfinite (lufs) && lufs > -99.0;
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

Analysis unmeasured()
{
    return {};
}
} // namespace

std::pair<double, double> comparisonGains (Analysis const& original, Analysis const& processed, bool matched)
{
    return gainsFor (original.integratedLufs, processed.integratedLufs, original.truePeakDb,
                     processed.truePeakDb, matched);
}

ComparisonPlayer::ComparisonPlayer (bool useReadAhead)
    : readAhead (useReadAhead)
{
    if (readAhead)
        readAheadThread.startThread();
}

ComparisonPlayer::~ComparisonPlayer()
{
    playing = false;
    {
        juce::ScopedLock const sl (lock);
        destroyStreams();
    }
    readAheadThread.stopThread (2000);
}

//==============================================================================
ComparisonPlayer::OpenedStreams ComparisonPlayer::openStreams (juce::File const& a, juce::File const& b) const
{
    OpenedStreams opened;
    auto first = detail::reader (a);
    std::unique_ptr<juce::AudioFormatReader> second;
    if (b.existsAsFile())
    {
        second = detail::reader (b);
        if (second->sampleRate != first->sampleRate || second->lengthInSamples != first->lengthInSamples)
            throw std::runtime_error ("A/B requires identical sample rates and durations");
    }
    opened.rate = first->sampleRate;
    opened.length = first->lengthInSamples;
    opened.readerSources[original] = std::make_unique<juce::AudioFormatReaderSource> (first.release(), true);
    if (second != nullptr)
        opened.readerSources[processed] =
            std::make_unique<juce::AudioFormatReaderSource> (second.release(), true);
    return opened;
}

void ComparisonPlayer::destroyStreams()
{
    for (auto& side : sides)
    {
        if (side.resampler != nullptr)
            side.resampler->releaseResources();
        side.resampler.reset();
        side.buffering.reset();
        side.readerSource.reset();
    }
}

void ComparisonPlayer::installStreams (OpenedStreams opened)
{
    playing = false;
    destroyStreams();

    fileRate = opened.rate;
    duration = (double) opened.length / opened.rate;
    atomicDuration = duration;
    position = 0.0;
    hasProcessed = opened.readerSources[processed] != nullptr;
    processedSelected = false;
    mix = 0.0;

    for (size_t s = 0; s < sides.size(); ++s)
    {
        auto& side = sides[s];
        side.readerSource = std::move (opened.readerSources[s]);
        if (side.readerSource == nullptr)
            continue;

        juce::AudioSource* input = side.readerSource.get();
        if (readAhead)
        {
            side.buffering = std::make_unique<juce::BufferingAudioSource> (
                side.readerSource.get(), readAheadThread, false, readAheadSamples, 2, true);
            input = side.buffering.get();
        }
        side.resampler = std::make_unique<juce::ResamplingAudioSource> (input, false, 2);
    }

    originalMeasurements = unmeasured();
    processedMeasurements = unmeasured();
    updateGains();
    currentGains = targetGains;
    prepareStreams();
}

void ComparisonPlayer::prepareStreams()
{
    if (deviceRate <= 0.0)
        return;

    for (auto& side : sides)
    {
        if (side.resampler == nullptr)
            continue;
        side.scratch.setSize (2, blockSize);
        side.resampler->setResamplingRatio (fileRate / deviceRate);
        side.resampler->prepareToPlay (blockSize, deviceRate);
    }
}

void ComparisonPlayer::seekLocked (double seconds)
{
    double const t = std::isfinite (seconds) ? juce::jlimit (0.0, duration, seconds) : 0.0;
    position = t;

    auto const sample = (juce::int64) std::llround (t * fileRate / speed.load());
    for (auto& side : sides)
    {
        if (side.readerSource == nullptr)
            continue;
        if (side.buffering != nullptr)
            side.buffering->setNextReadPosition (sample);
        else
            side.readerSource->setNextReadPosition (sample);
        if (side.resampler != nullptr)
            side.resampler->flushBuffers();
    }
}

void ComparisonPlayer::updateGains()
{
    double peakO = originalMeasurements.truePeakDb;
    double peakP = processedMeasurements.truePeakDb;

    // A stretched copy can peak higher than its source.
    for (auto const& entry : cache)
    {
        if (entry.asset == nullptr)
            continue;
        if (entry.asset == assets[original])
            peakO = std::max (peakO, entry.analysis.truePeakDb);
        if (entry.asset == assets[processed])
            peakP = std::max (peakP, entry.analysis.truePeakDb);
    }

    auto const gains = gainsFor (originalMeasurements.integratedLufs, processedMeasurements.integratedLufs,
                                 peakO, peakP, matched && hasProcessed.load());
    targetGains = { gains.first, gains.second };
}

void ComparisonPlayer::playLocked()
{
    if (! streamLoaded() || deviceRate <= 0.0)
        return;
    if (position.load() >= duration)
        seekLocked (0.0);
    playing = true;
}

//==============================================================================
std::array<std::shared_ptr<ComparisonAsset>, 2>
ComparisonPlayer::preparedVariants (juce::File const& originalSource, juce::File const& processedSource,
                                    double variantSpeed, std::atomic<bool>& cancel,
                                    ProgressCallback const& progress)
{
    std::array<std::shared_ptr<ComparisonAsset>, 2> variants;
    if (variantSpeed == 1.0)
        return variants;
    if (! processedSource.existsAsFile())
    {
        variants[original] = preparedFile (originalSource, variantSpeed, cancel, progress);
        return variants;
    }

    // The two copies are independent: render them side by side (each stretcher is single
    // threaded), reporting the mean of both fractions through one lock so that the caller's
    // callback is never entered twice at once.
    std::mutex reportLock;
    std::array<double, 2> done{ 0.0, 0.0 };
    auto share = [&] (int side) -> ProgressCallback
    {
        return [&, side] (double fraction, juce::String const& text)
        {
            std::lock_guard<std::mutex> const guard (reportLock);
            done[(size_t) side] = fraction;
            if (progress)
                progress (0.5 * (done[0] + done[1]), text);
        };
    };
    auto second =
        std::async (std::launch::async,
                    [&] { return preparedFile (processedSource, variantSpeed, cancel, share (processed)); });
    std::exception_ptr failure;
    try
    {
        variants[original] = preparedFile (originalSource, variantSpeed, cancel, share (original));
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    try
    {
        variants[processed] = second.get();
    }
    catch (...)
    {
        if (failure == nullptr)
            failure = std::current_exception();
    }
    if (failure != nullptr)
        std::rethrow_exception (failure);
    return variants;
}

std::shared_ptr<ComparisonAsset> ComparisonPlayer::preparedFile (juce::File const& file, double variantSpeed,
                                                                 std::atomic<bool>& cancel,
                                                                 ProgressCallback progress)
{
    {
        juce::ScopedLock const sl (lock);
        for (auto const& entry : cache)
            if (entry.file == file && entry.speed == variantSpeed)
                return entry.asset;
    }

    auto asset = pitchPreview (file, variantSpeed, cancel, std::move (progress));
    auto analysis = Engine().analyze (asset->file, cancel, {}, false);

    juce::ScopedLock const sl (lock);
    if (cache.size() >= maxCached)
        cache.erase (cache.begin());
    cache.push_back ({ file, variantSpeed, asset, std::move (analysis) });
    return asset;
}

void ComparisonPlayer::prepareFile (juce::File const& file, double variantSpeed, std::atomic<bool>& cancel,
                                    ProgressCallback progress)
{
    if (variantSpeed == 1.0)
        return;
    std::lock_guard<std::mutex> const job (jobMutex);
    preparedFile (file, variantSpeed, cancel, std::move (progress));
}

void ComparisonPlayer::load (juce::File const& originalIn, juce::File const& processedIn,
                             std::atomic<bool>* cancelIn, ProgressCallback progress)
{
    std::lock_guard<std::mutex> const job (jobMutex);

    double rate = 0.0;
    juce::int64 length = 0;
    {
        auto const first = detail::reader (originalIn);
        rate = first->sampleRate;
        length = first->lengthInSamples;
        if (processedIn.existsAsFile())
        {
            auto const second = detail::reader (processedIn);
            if (second->sampleRate != rate || second->lengthInSamples != length)
                throw std::runtime_error ("A/B requires identical sample rates and durations");
        }
    }

    std::atomic<bool> neverCancelled{ false };
    auto& cancel = cancelIn != nullptr ? *cancelIn : neverCancelled;

    auto variants = preparedVariants (originalIn, processedIn, speed.load(), cancel, progress);
    detail::throwIfCancelled (cancel);

    auto opened = openStreams (variants[original] != nullptr ? variants[original]->file : originalIn,
                               variants[processed] != nullptr ? variants[processed]->file : processedIn);

    juce::ScopedLock const sl (lock);
    installStreams (std::move (opened));
    originalFile = originalIn;
    processedFile = processedIn;
    assets = variants;
    duration = (double) length / rate;
    atomicDuration = duration;
    updateGains();
    currentGains = targetGains;
}

void ComparisonPlayer::setSpeed (double newSpeed, std::atomic<bool>* cancelIn, ProgressCallback progress)
{
    if (! std::isfinite (newSpeed) || newSpeed < 0.5 || newSpeed > 2.0)
        throw std::runtime_error ("Playback speed must be between 0.5 and 2");

    std::lock_guard<std::mutex> const job (jobMutex);

    juce::File sourceO, sourceP;
    {
        juce::ScopedLock const sl (lock);
        if (newSpeed == speed.load())
            return;
        if (! originalFile.existsAsFile())
        {
            speed = newSpeed;
            return;
        }
        sourceO = originalFile;
        sourceP = processedFile;
    }

    std::atomic<bool> neverCancelled{ false };
    auto& cancel = cancelIn != nullptr ? *cancelIn : neverCancelled;

    bool const wasPlaying = playing.exchange (false);
    double keptPosition = 0.0, keptDuration = 0.0;
    {
        juce::ScopedLock const sl (lock);
        keptPosition = position.load();
        keptDuration = duration;
    }

    try
    {
        auto variants = preparedVariants (sourceO, sourceP, newSpeed, cancel, progress);
        detail::throwIfCancelled (cancel);

        auto opened = openStreams (variants[original] != nullptr ? variants[original]->file : sourceO,
                                   variants[processed] != nullptr ? variants[processed]->file : sourceP);

        juce::ScopedLock const sl (lock);
        auto const keptOriginal = originalMeasurements;
        auto const keptProcessed = processedMeasurements;
        bool const keptSelection = processedSelected;

        installStreams (std::move (opened));
        assets = variants;
        duration = keptDuration;
        atomicDuration = keptDuration;
        speed = newSpeed;
        originalMeasurements = keptOriginal;
        processedMeasurements = keptProcessed;
        processedSelected = keptSelection && hasProcessed.load();
        mix = processedSelected ? 1.0 : 0.0;
        updateGains();
        currentGains = targetGains;
        seekLocked (keptPosition);
    }
    catch (...)
    {
        if (wasPlaying)
            play();
        throw;
    }

    if (wasPlaying)
        play();
}

//==============================================================================
void ComparisonPlayer::setMeasurements (Analysis const& originalIn, Analysis const& processedIn)
{
    juce::ScopedLock const sl (lock);
    originalMeasurements.integratedLufs = originalIn.integratedLufs;
    originalMeasurements.truePeakDb = originalIn.truePeakDb;
    processedMeasurements.integratedLufs = processedIn.integratedLufs;
    processedMeasurements.truePeakDb = processedIn.truePeakDb;
    updateGains();
    if (! playing.load())
        currentGains = targetGains;
}

void ComparisonPlayer::selectProcessed (bool processedHeard)
{
    juce::ScopedLock const sl (lock);
    processedSelected = processedHeard && hasProcessed.load();
}

void ComparisonPlayer::setMatched (bool shouldMatch)
{
    juce::ScopedLock const sl (lock);
    matched = shouldMatch;
    updateGains();
}

void ComparisonPlayer::setLooping (bool shouldLoop)
{
    juce::ScopedLock const sl (lock);
    looping = shouldLoop;
}

void ComparisonPlayer::play()
{
    juce::ScopedLock const sl (lock);
    playLocked();
}

void ComparisonPlayer::pause() noexcept
{
    playing = false;
}

void ComparisonPlayer::seek (double seconds)
{
    juce::ScopedLock const sl (lock);
    seekLocked (seconds);
}

void ComparisonPlayer::clear()
{
    juce::ScopedLock const sl (lock);
    playing = false;
    destroyStreams();
    assets = {};
    cache.clear();
    originalFile = juce::File();
    processedFile = juce::File();
    duration = 0.0;
    atomicDuration = 0.0;
    position = 0.0;
    hasProcessed = false;
    processedSelected = false;
    speed = 1.0;
    mix = 0.0;
    originalMeasurements = unmeasured();
    processedMeasurements = unmeasured();
    updateGains();
    currentGains = targetGains;
}

//==============================================================================
void ComparisonPlayer::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    juce::ScopedLock const sl (lock);
    blockSize = std::max (samplesPerBlockExpected, 1);
    deviceRate = sampleRate;
    prepareStreams();
}

void ComparisonPlayer::releaseResources()
{
    juce::ScopedLock const sl (lock);
    for (auto& side : sides)
        if (side.resampler != nullptr)
            side.resampler->releaseResources();
    // The released buffers must not be used again until the device prepares the player anew.
    deviceRate = 0.0;
}

void ComparisonPlayer::getNextAudioBlock (juce::AudioSourceChannelInfo const& info)
{
    juce::ScopedLock const sl (lock);
    info.clearActiveBufferRegion();

    if (! playing.load() || ! streamLoaded() || deviceRate <= 0.0)
        return;

    double const s = speed.load();
    double const halfSample = 0.5 * s / deviceRate;
    double const step = 1.0 / (fadeSeconds * deviceRate);
    bool const withProcessed = sides[processed].resampler != nullptr;
    int const outChannels = info.buffer->getNumChannels();

    int index = 0;
    while (index < info.numSamples)
    {
        if (duration - position.load() <= halfSample)
        {
            if (! looping || duration <= halfSample)
            {
                playing = false;
                return;
            }
            seekLocked (0.0);
        }

        // The tolerance keeps rounding noise in the accumulated position from adding a sample past the end.
        double const framesLeft = std::ceil (deviceRate * (duration - position.load()) / s - 1.0e-6);
        int const toEnd = (int) std::min (framesLeft, (double) info.numSamples);
        int const length = std::min ({ std::max (toEnd, 1), info.numSamples - index, blockSize });

        if (readAhead)
        {
            auto const needed = (int) std::ceil (fileRate * length / deviceRate) + 32;
            juce::AudioSourceChannelInfo const probe (nullptr, 0, needed);
            for (auto& side : sides)
                if (side.buffering != nullptr && ! side.buffering->waitForNextAudioBlockReady (probe, 0))
                    return; // a dropout rather than a jump: the position stays where it is
        }

        for (auto& side : sides)
            if (side.resampler != nullptr)
                side.resampler->getNextAudioBlock (juce::AudioSourceChannelInfo (&side.scratch, 0, length));

        double const mixTarget = processedSelected ? 1.0 : 0.0;
        for (int i = 0; i < length; ++i)
        {
            moveTowards (mix, mixTarget, step);
            moveTowards (currentGains[original], targetGains[original], step);
            moveTowards (currentGains[processed], targetGains[processed], step);

            auto const weightO = (float) (currentGains[original] * (1.0 - mix));
            auto const weightP = (float) (mix * currentGains[processed]);
            for (int c = 0; c < outChannels; ++c)
            {
                int const k = c == 0 ? 0 : 1;
                float value = weightO * sides[original].scratch.getSample (k, i);
                if (withProcessed)
                    value += weightP * sides[processed].scratch.getSample (k, i);
                info.buffer->setSample (c, info.startSample + index + i, value);
            }
        }

        position = std::min (position.load() + s * length / deviceRate, duration);
        index += length;
    }
}

} // namespace vantorell
