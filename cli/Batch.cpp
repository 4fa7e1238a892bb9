#include "Batch.h"
#include "Progress.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace vantorell::cli
{

namespace
{
/** The width of the bar of each running input, in characters. */
constexpr int barWidth = 20;
/** Longest line of the display, so that a line never wraps on an 80-column terminal (a wrapped
    line would throw off the cursor movements that redraw the block). */
constexpr int lineWidth = 79;
/** Decimals written of a number in a results line: its figures are rounded to 0.1 dB and 0.01 s
    already, and more places would only show binary fractions (0.7000000000000001). */
constexpr int resultDecimals = 3;

juce::String word (Outcome const& o)
{
    if (o.interrupted)
        return "cancelled";
    return o.status == Outcome::Status::done      ? "done"
           : o.status == Outcome::Status::skipped ? "skipped"
                                                  : "failed";
}

/** The progress of the inputs of a batch that run at once. On a terminal: a block of lines, one
    per running input and a total, drawn again in place as they change; otherwise a plain line for
    each input that ends; when verbose, each stage as a line. Every call is thread-safe. */
class Board
{
public:
    Board (juce::StringArray const& inputNames, int workers)
        : names (inputNames)
        , slots ((size_t) workers)
        , terminal (isatty (fileno (stderr)) != 0 && verbosity() == Verbosity::normal)
        , plain (! terminal && verbosity() == Verbosity::normal)
        , stages (verbosity() == Verbosity::verbose)
    {
    }

    void start (int slot, size_t index)
    {
        std::lock_guard<std::mutex> const lock (m);
        slots[(size_t) slot] = { index, -1, {}, true };
        draw();
    }

    void update (int slot, double fraction, juce::String const& text)
    {
        std::lock_guard<std::mutex> const lock (m);
        auto& s = slots[(size_t) slot];
        if (stages && text != s.text)
        {
            clear();
            double const seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
            std::fprintf (stderr, "[%7.2f s] %s: %s\n", seconds, names[(int) s.index].toRawUTF8(),
                          text.toRawUTF8());
        }
        int const percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        if (percent == s.percent && text == s.text)
            return;
        s.percent = percent;
        s.text = text;
        draw();
    }

    void stop (int slot, Outcome const& outcome)
    {
        std::lock_guard<std::mutex> const lock (m);
        auto& s = slots[(size_t) slot];
        s.running = false;
        ++finished;
        if (plain)
            std::fprintf (stderr, "[%d/%d] %s: %s\n", finished, names.size(),
                          names[(int) s.index].toRawUTF8(), word (outcome).toRawUTF8());
        draw();
    }

    /** Calls print with the display cleared, then draws it again. */
    template <typename Print>
    void print (Print const& printer)
    {
        std::lock_guard<std::mutex> const lock (m);
        clear();
        printer();
        std::fflush (stdout);
        draw();
    }

    void finish()
    {
        std::lock_guard<std::mutex> const lock (m);
        clear();
    }

private:
    struct Slot
    {
        size_t index = 0;
        int percent = -1;
        juce::String text;
        bool running = false;
    };

    void draw()
    {
        if (! terminal)
            return;
        clear();
        int running = 0;
        for (auto const& s : slots)
        {
            if (! s.running)
                continue;
            ++running;
            int const percent = std::max (0, s.percent);
            int const filled = percent * barWidth / 100;
            std::string bar ((size_t) filled, '#');
            bar.append ((size_t) (barWidth - filled), '-');
            auto line = "[" + juce::String (bar) + "] " + juce::String (percent).paddedLeft (' ', 3) + "% " +
                        names[(int) s.index] + ": " + s.text;
            std::fprintf (stderr, "%s\n", line.substring (0, lineWidth).toRawUTF8());
            ++drawn;
        }
        std::fprintf (stderr, "%d of %d finished, %d running\n", finished, names.size(), running);
        ++drawn;
        std::fflush (stderr);
    }

    void clear()
    {
        if (drawn == 0)
            return;
        std::fprintf (stderr, "\x1b[%dA\r\x1b[J", drawn); // up to the block's first line, erase to the end
        std::fflush (stderr);
        drawn = 0;
    }

    juce::StringArray const& names;
    std::vector<Slot> slots;
    bool const terminal, plain, stages;
    double const started = juce::Time::getMillisecondCounterHiRes();
    std::mutex m;
    int drawn = 0; // lines of the block now on the terminal
    int finished = 0;
};

Outcome failure (juce::String const& error)
{
    Outcome o;
    o.error = error;
    return o;
}

/** work (index, progress), with whatever it throws turned into a failed outcome. */
Outcome attempt (std::function<Outcome (size_t, ProgressSink const&)> const& work, size_t index,
                 ProgressSink const& progress)
{
    try
    {
        return work (index, progress);
    }
    catch (std::bad_alloc const&)
    {
        return failure ("Out of memory");
    }
    catch (std::exception const& e)
    {
        return failure (e.what());
    }
}

/** One input after another on the calling thread, with the progress bar of one input. */
size_t runInTurn (juce::StringArray const& names,
                  std::function<Outcome (size_t, ProgressSink const&)> const& work,
                  std::function<void (size_t, Outcome const&)> const& emit, std::atomic<bool> const& cancel)
{
    size_t emitted = 0;
    for (size_t i = 0; i < (size_t) names.size() && ! cancel.load(); ++i)
    {
        ProgressBar bar;
        auto const prefix = names.size() > 1 ? names[(int) i] + ": " : juce::String();
        auto const outcome =
            attempt (work, i, [&] (double f, juce::String const& t) { bar.update (f, prefix + t); });
        bar.finish();
        emit (i, outcome);
        ++emitted;
    }
    return emitted;
}
} // namespace

int workerCount (int jobs)
{
    return jobs > 0 ? jobs : std::max (1, (int) std::thread::hardware_concurrency());
}

size_t runBatch (juce::StringArray const& names, int workers,
                 std::function<Outcome (size_t, ProgressSink const&)> const& work,
                 std::function<void (size_t, Outcome const&)> const& emit, std::atomic<bool> const& cancel)
{
    size_t const count = (size_t) names.size();
    workers = (int) std::min ((size_t) std::max (1, workers), std::max<size_t> (1, count));
    if (workers == 1)
        return runInTurn (names, work, emit, cancel);

    Board board (names, workers);
    std::mutex m;
    std::condition_variable ready;
    std::vector<std::optional<Outcome>> outcomes (count);
    std::atomic<size_t> next{ 0 };
    int running = workers;

    auto worker = [&] (int slot)
    {
        for (;;)
        {
            if (cancel.load())
                break;
            size_t const i = next++;
            if (i >= count)
                break;
            board.start (slot, i);
            auto outcome = attempt (
                work, i, [&board, slot] (double f, juce::String const& t) { board.update (slot, f, t); });
            board.stop (slot, outcome);
            std::lock_guard<std::mutex> const lock (m);
            outcomes[i] = std::move (outcome);
            ready.notify_all();
        }
        std::lock_guard<std::mutex> const lock (m);
        --running;
        ready.notify_all();
    };
    std::vector<std::thread> pool;
    for (int slot = 0; slot < workers; ++slot)
        pool.emplace_back (worker, slot);

    // Outcomes are told in input order: each as soon as it and every one before it are in.
    size_t emitted = 0;
    for (;;)
    {
        std::unique_lock<std::mutex> lock (m);
        ready.wait (lock, [&] { return running == 0 || (emitted < count && outcomes[emitted]); });
        if (emitted == count || ! outcomes[emitted])
            break; // every worker has stopped: what is missing was never started
        auto const outcome = std::move (*outcomes[emitted]);
        outcomes[emitted].reset();
        lock.unlock();
        board.print ([&] { emit (emitted, outcome); });
        ++emitted;
    }
    for (auto& t : pool)
        t.join();
    board.finish();
    return emitted;
}

ResultsFile::ResultsFile (juce::File const& f)
    : fd (::open (f.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644))
{
    if (fd < 0)
        throw std::runtime_error ("Cannot write the results file " + f.getFullPathName().toStdString() +
                                  ": " + std::strerror (errno));
}

ResultsFile::~ResultsFile()
{
    if (fd >= 0)
        ::close (fd);
}

bool ResultsFile::append (juce::var const& line)
{
    // One write() of the whole line: O_APPEND places it at the end of the file as one piece, even
    // when other processes append to the same file at the same time.
    auto const text = (juce::JSON::toString (line, true, resultDecimals) + "\n").toStdString();
    auto const written = ::write (fd, text.data(), text.size());
    return written == (ssize_t) text.size();
}

} // namespace vantorell::cli
