#pragma once

#include "core/CacheLine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vantorell::detail
{

/** Hands blocks of audio to a consumer running on its own thread, in order.

    The producer copies each block into one of a few preallocated slots and goes on; the consumer
    sees the blocks in the order they were pushed. Used to put independent measurements of the
    same samples on the second core. The destructor drains what was queued and joins. */
class BlockWorker
{
public:
    /** One queued block: planar samples, the number of frames, and a caller-defined mark. */
    struct Block
    {
        juce::AudioBuffer<float> samples;
        int frames = 0;
        bool mark = false;
    };

    /** @param consume  called on the worker thread for every block, in order */
    BlockWorker (int channels, int maxFrames, std::function<void (Block const&)> consume)
        : consumer (std::move (consume))
    {
        for (auto& slot : slots)
        {
            slot.samples.setSize (channels, maxFrames);
            free.push_back (&slot);
        }
        thread = std::thread ([this] { run(); });
    }

    ~BlockWorker() { finish(); }
    BlockWorker (BlockWorker const&) = delete;
    BlockWorker& operator= (BlockWorker const&) = delete;

    /** Queues frames [start, start + n) of source (a worker with more channels than source repeats
        its last channel); waits only when every slot is still queued. */
    void push (juce::AudioBuffer<float> const& source, int start, int n, bool mark = false)
    {
        Block* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [this] { return ! free.empty(); });
            slot = free.front();
            free.pop_front();
        }
        for (int c = 0; c < slot->samples.getNumChannels(); ++c)
            slot->samples.copyFrom (c, 0, source, std::min (c, source.getNumChannels() - 1), start, n);
        slot->frames = n;
        slot->mark = mark;
        {
            std::lock_guard<std::mutex> lock (mutex);
            filled.push_back (slot);
        }
        changed.notify_all();
    }

    /** Waits until every queued block has been consumed and stops the thread. Never throws. */
    void finish() noexcept
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

    /** After finish(): rethrows the first exception the consumer threw, if any. */
    void rethrowFailure() const
    {
        if (failure != nullptr)
            std::rethrow_exception (failure);
    }

private:
    void run()
    {
        for (;;)
        {
            Block* slot = nullptr;
            {
                std::unique_lock<std::mutex> lock (mutex);
                changed.wait (lock, [this] { return ! filled.empty() || done; });
                if (filled.empty())
                    return;
                slot = filled.front();
                filled.pop_front();
            }
            if (failure == nullptr)
            {
                try
                {
                    consumer (*slot);
                }
                catch (...)
                {
                    failure = std::current_exception(); // later blocks are skipped
                }
            }
            {
                std::lock_guard<std::mutex> lock (mutex);
                free.push_back (slot);
            }
            changed.notify_all();
        }
    }

    std::function<void (Block const&)> consumer;
    std::array<Block, 8> slots;
    std::deque<Block*> free, filled;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::exception_ptr failure;
    std::thread thread;
};

/** Gathers stereo frames (right unused for mono) into blocks and hands each full block to a
    BlockWorker; flush() hands on the last, partial one. One producer thread; cache-line aligned,
    as the consumer's state usually sits beside it. */
class alignas (cacheLineBytes) FrameBlocks
{
public:
    FrameBlocks (BlockWorker& target, int maxFrames)
        : worker (target)
        , block (2, maxFrames)
    {
    }

    void add (std::array<float, 2> const& frame)
    {
        block.setSample (0, used, frame[0]);
        block.setSample (1, used, frame[1]);
        if (++used == block.getNumSamples())
            flush();
    }

    void flush()
    {
        if (used > 0)
            worker.push (block, 0, used);
        used = 0;
    }

private:
    BlockWorker& worker;
    juce::AudioBuffer<float> block;
    int used = 0;
};

} // namespace vantorell::detail
