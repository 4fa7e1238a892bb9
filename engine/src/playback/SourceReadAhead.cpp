#include "playback/SourceReadAhead.h"

#include <algorithm>

namespace vantorell
{

namespace
{
// Frames the filler reads at a time: small enough to publish progress often, large enough that
// reading costs little per frame.
constexpr int chunkFrames = 8192;

// Waits of the read-ahead thread, ms: short while the ring has room; when it is full, short enough
// that a restart (a seek) is noticed within a few milliseconds.
constexpr int busyWait = 1;
constexpr int fullWait = 5;

constexpr std::uint64_t frameMask = (std::uint64_t{ 1 } << 48) - 1;
} // namespace

std::uint64_t SourceReadAhead::pack (std::uint32_t generation, juce::int64 frame) noexcept
{
    return ((std::uint64_t) (generation & 0xffffu) << 48) | ((std::uint64_t) frame & frameMask);
}

std::uint32_t SourceReadAhead::generationOf (std::uint64_t word) noexcept
{
    return (std::uint32_t) (word >> 48);
}

juce::int64 SourceReadAhead::frameOf (std::uint64_t word) noexcept
{
    return (juce::int64) (word & frameMask);
}

SourceReadAhead::SourceReadAhead (std::unique_ptr<juce::AudioFormatReader> original,
                                  std::unique_ptr<juce::AudioFormatReader> processed, int capacityFrames,
                                  int keepBehindFrames)
    : capacity (capacityFrames)
    , keepBehind (keepBehindFrames)
    , ring (4, capacityFrames)
    , chunk (2, chunkFrames)
{
    jassert (original != nullptr && capacity >= 2 * keepBehind);
    frames = std::max<juce::int64> (original->lengthInSamples, 1);
    rate = original->sampleRate;
    readers[0] = std::move (original);
    readers[1] = std::move (processed);
    ring.clear();
}

SourceReadAhead::~SourceReadAhead() = default;

void SourceReadAhead::restart (juce::int64 frame) noexcept
{
    consumerGeneration = (consumerGeneration + 1) & 0xffffu;
    consumerStart = frame;
    consumerKeep = frame;
    // The mark first: a filler that sees the new start also sees where it may write up to.
    consumed.store (pack (consumerGeneration, frame), std::memory_order_release);
    request.store (pack (consumerGeneration, frame), std::memory_order_release);
}

juce::int64 SourceReadAhead::readyEnd() const noexcept
{
    auto const word = published.load (std::memory_order_acquire);
    return generationOf (word) == consumerGeneration ? std::max (frameOf (word), consumerStart)
                                                     : consumerStart;
}

void SourceReadAhead::read (juce::int64 from, int count, float* const* destination) const noexcept
{
    juce::int64 const end = readyEnd();
    for (int c = 0; c < 4; ++c)
        std::fill (destination[c], destination[c] + count, 0.0f);
    juce::int64 const first = std::max (from, consumerKeep);
    juce::int64 const last = std::min (from + count, end);
    for (juce::int64 v = first; v < last;)
    {
        auto const slot = (int) (v % capacity);
        auto const n = (int) std::min<juce::int64> (last - v, capacity - slot);
        for (int c = 0; c < 4; ++c)
            std::copy (ring.getReadPointer (c, slot), ring.getReadPointer (c, slot) + n,
                       destination[c] + (v - from));
        v += n;
    }
}

void SourceReadAhead::keepFrom (juce::int64 frame) noexcept
{
    auto const keep = std::max (frame - keepBehind, consumerStart);
    if (keep <= consumerKeep)
        return;
    consumerKeep = keep;
    consumed.store (pack (consumerGeneration, keep), std::memory_order_release);
}

void SourceReadAhead::fillUntil (juce::int64 end)
{
    while (readyEnd() < end && fillSome())
    {
    }
}

int SourceReadAhead::useTimeSlice()
{
    return fillSome() ? busyWait : fullWait;
}

bool SourceReadAhead::fillSome()
{
    auto const wanted = request.load (std::memory_order_acquire);
    if (generationOf (wanted) != fillerGeneration || fillerEnd < 0)
    {
        fillerGeneration = generationOf (wanted);
        fillerEnd = frameOf (wanted);
        published.store (pack (fillerGeneration, fillerEnd), std::memory_order_release);
    }
    auto const mark = consumed.load (std::memory_order_acquire);
    if (generationOf (mark) != fillerGeneration)
        return true; // the consumer has moved on: start over at its new start next time

    auto const limit = frameOf (mark) + capacity;
    auto const n = (int) std::min<juce::int64> (limit - fillerEnd, chunkFrames);
    if (n <= 0)
        return false;

    // The timeline wraps at the files' end: read up to it, then from the start.
    for (int done = 0; done < n;)
    {
        auto const filePosition = (fillerEnd + done) % frames;
        auto const m = (int) std::min<juce::int64> (n - done, frames - filePosition);
        for (int side = 0; side < 2; ++side)
        {
            if (readers[(size_t) side] == nullptr)
                continue; // stays silent: the ring was cleared and nothing else is written there
            chunk.clear();
            readers[(size_t) side]->read (&chunk, 0, m, filePosition, true, true);
            for (int k = 0; k < m;)
            {
                auto const slot = (int) ((fillerEnd + done + k) % capacity);
                int const piece = std::min (m - k, capacity - slot);
                for (int c = 0; c < 2; ++c)
                    std::copy (chunk.getReadPointer (c, k), chunk.getReadPointer (c, k) + piece,
                               ring.getWritePointer (2 * side + c, slot));
                k += piece;
            }
        }
        done += m;
    }
    fillerEnd += n;
    published.store (pack (fillerGeneration, fillerEnd), std::memory_order_release);
    return true;
}

} // namespace vantorell
