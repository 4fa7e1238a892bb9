#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

namespace vantorell::cli
{

/** Most inputs --jobs runs at once: far more than the cores of a machine, and each job holds
    its own audio buffers. */
constexpr int maximumJobs = 256;

/** What one input of a batch came to, made by the worker that ran it and kept small (no audio,
    no analysis windows) so that a batch holds no more than its running jobs. */
struct Outcome
{
    enum class Status
    {
        done,
        skipped,
        failed,
    };

    Status status = Status::failed;
    juce::var report;         /**< its entry of the --json results */
    juce::String summary;     /**< its text summary for stdout (done inputs) */
    juce::String notice;      /**< its line for stderr (a skip or an error), without a newline */
    juce::String error;       /**< the error as the engine said it (failed inputs) */
    juce::var figures;        /**< levels in and out for --results (done inputs) */
    bool interrupted = false; /**< stopped by Ctrl-C or SIGTERM rather than finished */
    bool unmet = false;       /**< done, but the delivered file misses a requirement of its delivery */
};

/** The progress of one running input: fraction 0..1 and the stage's text. Thread-safe. */
using ProgressSink = std::function<void (double, juce::String const&)>;

/** Runs work (index, progress) for every index of names on a fixed pool of workers threads (at
    least 1), so at most that many inputs are held at once. emit (index, outcome) is called on the
    calling thread in index order as soon as an input and all before it are over, with any
    progress display cleared so that it may print. Once cancel is raised no input is started.
    Progress goes to stderr when it is a terminal (one line per running input and a total), as
    plain lines of finished inputs otherwise, and not at all when quiet; with one worker it is
    the single progress bar of one input.
    @returns how many inputs were emitted (fewer than names.size() after a cancel). */
size_t runBatch (juce::StringArray const& names, int workers,
                 std::function<Outcome (size_t, ProgressSink const&)> const& work,
                 std::function<void (size_t, Outcome const&)> const& emit, std::atomic<bool> const& cancel);

/** The worker count --jobs N asks for: N, or one per processor core for 0. */
int workerCount (int jobs);

/** A file that gets one JSON line per finished input (--results), shared by concurrent runs:
    opened for appending and written with a single write() per line, so lines of several processes
    never interleave. */
class ResultsFile
{
public:
    /** Opens (creating when missing) file for appending.
        @throws std::runtime_error "Cannot write the results file PATH: REASON" */
    explicit ResultsFile (juce::File const& file);
    ~ResultsFile();
    ResultsFile (ResultsFile const&) = delete;
    ResultsFile& operator= (ResultsFile const&) = delete;

    /** Appends line (one JSON object) and a newline. Thread-safe.
        @returns false when it could not be written whole. */
    bool append (juce::var const& line);

private:
    int fd = -1;
};

} // namespace vantorell::cli
