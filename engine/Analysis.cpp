/*
 * Measures one audio file in a single pass over its samples, giving level, peak and loudness per
 * 100 ms window, whole-file loudness and a peak overview. The reading loop sizes each block so
 * that it never crosses a window border, then feeds the same samples to the loudness meter, the
 * running sums and, when content is wanted, a worker thread. The two threads share a fixed pool of
 * slots that circulate between a free and a filled queue. Spectral features join the windows by
 * index after the worker has been joined, and classification comes last because it needs them.
 */
#include "ContentClassifier.h"
#include "Engine.h"
#include "LoudnessMeter.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vantorell
{

namespace
{
constexpr int maxBlock = 8192;

juce::String decodeFailure (juce::int64 position, double sampleRate, juce::File const& file)
{
    return "Audio decode failed at " + juce::String ((double) position / sampleRate, 1) + " s in " +
           file.getFileName();
}

/** Runs the spectral extractor on the second core, fed block by block from the reading thread.

    The extractor's work (one FFT per hop) costs about as much as the loudness meter, so the two
    run side by side. The features come out in window order, exactly as a single thread would
    compute them. */
class FeatureWorker
{
public:
    explicit FeatureWorker (double sampleRate)
        : extractor (sampleRate)
    {
        for (auto& slot : slots)
        {
            slot.first.resize (maxBlock);
            slot.last.resize (maxBlock);
            free.push_back (&slot);
        }
        // Started in the body, after every member exists, because run() uses the queues and the
        // mutex at once.
        thread = std::thread ([this] { run(); });
    }

    // Also covers an exception in the reading loop: the thread is joined before the slots it works
    // on are destroyed.
    ~FeatureWorker() { stop(); }
    FeatureWorker (FeatureWorker const&) = delete;
    FeatureWorker& operator= (FeatureWorker const&) = delete;

    /** Queues one block (first and last channel); closesWindow ends an analysis window after it. */
    void push (float const* first, float const* last, int n, bool closesWindow)
    {
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock (mutex);
            // With all eight slots in flight the reading thread waits here, which bounds memory
            // however far the extractor falls behind. The wait would never end once the worker has
            // stopped, so no push may follow finish().
            changed.wait (lock, [this] { return !free.empty(); });
            slot = free.front();
            free.pop_front();
        }
        // Copied without the lock: a slot taken from one queue belongs to that thread alone until
        // it is put on the other. n must not exceed maxBlock, the size of the slot's vectors.
        std::copy (first, first + n, slot->first.begin());
        std::copy (last, last + n, slot->last.begin());
        slot->n = n;
        slot->closesWindow = closesWindow;
        {
            std::lock_guard<std::mutex> lock (mutex);
            filled.push_back (slot);
        }
        changed.notify_all();
    }

    /** Waits for every queued block and returns the features of each closed window, in order. */
    std::vector<SpectralFeatures> finish()
    {
        // The join makes the worker's last writes to features visible here, so the vector needs no
        // lock of its own.
        stop();
        return std::move (features);
    }

private:
    struct Slot
    {
        std::vector<float> first, last;
        int n = 0;
        bool closesWindow = false;
    };

    void run()
    {
        for (;;)
        {
            Slot* slot = nullptr;
            {
                std::unique_lock<std::mutex> lock (mutex);
                changed.wait (lock, [this] { return !filled.empty() || done; });
                // Tested instead of done, so blocks still queued when stop() is called are
                // processed before the thread ends.
                if (filled.empty())
                    return;
                slot = filled.front();
                filled.pop_front();
            }
            for (int i = 0; i < slot->n; ++i)
                extractor.push (slot->first[(size_t) i], slot->last[(size_t) i]);
            if (slot->closesWindow)
                features.push_back (extractor.takeWindow());
            {
                std::lock_guard<std::mutex> lock (mutex);
                free.push_back (slot);
            }
            changed.notify_all();
        }
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        changed.notify_all();
        // A second call finds the thread already joined, so the destructor may follow finish().
        if (thread.joinable())
            thread.join();
    }

    SpectralExtractor extractor;
    std::array<Slot, 8> slots;
    std::deque<Slot*> free, filled;
    std::vector<SpectralFeatures> features;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread thread;
};
} // namespace

Analysis Engine::analyze (juce::File const& file, std::atomic<bool>& cancel, ProgressCallback progress,
                          bool withContent) const
{
    auto input = detail::reader (file);
    int const channels = (int) input->numChannels;
    double const sampleRate = input->sampleRate;
    juce::int64 const length = input->lengthInSamples;

    detail::LoudnessMeter meter ((unsigned) channels, (unsigned long) sampleRate);

    Analysis a;
    a.sampleRate = sampleRate;
    a.channels = channels;
    a.duration = (double) length / sampleRate;

    // 4800 frames at 48 kHz. At 96 kHz a window has 9600 frames, more than maxBlock, and is read
    // as blocks of 8192 and 1408.
    int const windowLength = std::max (1, (int) (0.1 * sampleRate));
    // Rounded up so that the overview has at most 4096 entries: 480000 frames give blocks of 118
    // frames and 4068 entries, the last one partial.
    juce::int64 const overviewBlock = std::max<juce::int64> (1, (length + 4095) / 4096);
    a.windows.reserve ((size_t) (length / windowLength + 1));
    a.overview.reserve ((size_t) (length / overviewBlock + 1));

    std::unique_ptr<FeatureWorker> features;
    if (withContent)
        features = std::make_unique<FeatureWorker> (sampleRate);

    juce::AudioBuffer<float> buffer (channels, maxBlock);
    std::vector<float> interleaved ((size_t) (channels * maxBlock));
    std::vector<float> framePeaks (maxBlock);

    juce::int64 position = 0;
    juce::int64 windowStart = 0;
    int inWindow = 0;
    double windowSquares = 0.0;
    float windowPeak = 0.0f;
    juce::int64 inOverview = 0;
    float overviewPeak = 0.0f;

    // Call only after the meter has received the window's last block, since the loudness values
    // are read as they stand at that moment.
    auto closeWindow = [&]
    {
        Window w;
        w.start = (double) windowStart / sampleRate;
        // The mean runs over the samples of all channels together, so a steady 0.5 in both gives
        // about -6.0 dB, the same as in mono. Digital silence gets -100 instead of the logarithm
        // of zero.
        double const rms = std::sqrt (windowSquares / ((double) std::max (inWindow, 1) * channels));
        w.rmsDb = rms > 1e-12 ? 20.0 * std::log10 (rms) : -100.0;
        w.peak = windowPeak;
        w.momentaryLufs = meter.momentary();
        w.shortTermLufs = meter.shortTerm();
        a.windows.push_back (w);

        windowStart += inWindow;
        inWindow = 0;
        windowSquares = 0.0;
        windowPeak = 0.0f;
    };

    while (position < length)
    {
        detail::throwIfCancelled (cancel);

        // Stopping at the window border lets a window close exactly between two blocks; the other
        // two limits are the end of the file and the buffer size.
        int const n = (int) std::min<juce::int64> (
            {(juce::int64) (windowLength - inWindow), length - position, (juce::int64) maxBlock});
        if (!input->read (&buffer, 0, n, position, true, true))
            throw std::runtime_error (decodeFailure (position, sampleRate, file).toStdString());

        // Squares are summed in double; a NaN or infinity anywhere makes the sum non-finite.
        double squares = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            float const* x = buffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
                squares += double (x[i]) * double (x[i]);
            for (int i = 0; i < n; ++i)
                framePeaks[(size_t) i] =
                    c == 0 ? std::abs (x[i]) : std::max (framePeaks[(size_t) i], std::abs (x[i]));
        }
        // Checked before the meter and the worker see the block, so neither takes in a non-finite
        // value.
        if (!std::isfinite (squares))
            throw std::runtime_error ("Input contains non-finite samples");

        if (channels == 1)
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, interleaved.begin());
        else
            for (int i = 0; i < n; ++i)
            {
                interleaved[(size_t) (2 * i)] = buffer.getSample (0, i);
                interleaved[(size_t) (2 * i + 1)] = buffer.getSample (1, i);
            }
        meter.add (interleaved.data(), (size_t) n);

        windowSquares += squares;
        for (int i = 0; i < n;)
        {
            // Overview blocks do not line up with windows, so one read may finish several. With
            // blocks of 118 frames and 100 already counted, the first chunk is 18 frames.
            int const chunk = (int) std::min<juce::int64> (n - i, overviewBlock - inOverview);
            float const peak = *std::max_element (framePeaks.begin() + i, framePeaks.begin() + i + chunk);
            windowPeak = std::max (windowPeak, peak);
            overviewPeak = std::max (overviewPeak, peak);
            inOverview += chunk;
            i += chunk;
            if (inOverview == overviewBlock)
            {
                a.overview.push_back (overviewPeak);
                overviewPeak = 0.0f;
                inOverview = 0;
            }
        }

        position += n;
        inWindow += n;
        // The end of the file closes a shorter last window: 100000 frames at 48 kHz make 20 full
        // windows and one of 4000 frames.
        bool const windowEnds = inWindow == windowLength || position == length;
        // The worker gets the same flag that closes the window below, which keeps its features in
        // step with a.windows. For mono both pointers are channel 0.
        if (features != nullptr)
            features->push (buffer.getReadPointer (0), buffer.getReadPointer (channels - 1), n, windowEnds);
        if (windowEnds)
            closeWindow();

        if (progress)
            progress ((double) position / (double) length, "Analyzing");
    }

    // Keeps the peak of a last overview block that the file ended before filling.
    if (inOverview > 0)
        a.overview.push_back (overviewPeak);

    a.integratedLufs = meter.integrated();
    a.loudnessRange = meter.range();
    a.truePeakDb = detail::linearToDb (meter.truePeak());
    a.samplePeakDb = detail::linearToDb (meter.samplePeak());

    if (features != nullptr)
    {
        auto const perWindow = features->finish();
        features.reset();
        for (size_t i = 0; i < a.windows.size() && i < perWindow.size(); ++i)
            a.windows[i].features = perWindow[i];
        HeuristicContentClassifier().classify (a, cancel);
    }
    return a;
}

} // namespace vantorell
