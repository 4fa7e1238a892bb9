#pragma once

#include "TerminalText.h"
#include "vantorell/TemporaryFiles.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <juce_core/juce_core.h>

namespace vantorell::cli
{

/** How much the command tells besides its results: -q/--quiet, the default, -v/--verbose. */
enum class Verbosity
{
    quiet,   /**< no progress and no text summary of written files; errors only */
    normal,  /**< a progress bar when stderr is a terminal, and the text summaries */
    verbose, /**< also every stage of the work as a line on stderr, with the time it started */
};

/** The verbosity of this run, set by main from -q/--quiet and -v/--verbose. */
inline Verbosity& verbosity()
{
    static Verbosity level = Verbosity::normal;
    return level;
}

/** True unless -q/--quiet was given. */
inline bool talkative()
{
    return verbosity() != Verbosity::quiet;
}

/** A one-line progress bar on stderr, drawn only when stderr is a terminal and the run is not quiet.
    When verbose, each stage is written as its own line ("[  2.41 s] Leveling") instead. */
class ProgressBar
{
public:
    ProgressBar()
        : enabled (isatty (fileno (stderr)) != 0 && verbosity() == Verbosity::normal)
        , stages (verbosity() == Verbosity::verbose)
    {
    }
    ~ProgressBar() { finish(); }

    /** Redraws when the shown percentage or the text changes. fraction 0..1. */
    void update (double fraction, juce::String const& text)
    {
        if (stages && text != lastStage)
        {
            lastStage = text;
            stageLine (text);
        }
        if (! enabled)
            return;
        int const percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        if (percent == lastPercent && text == lastText)
            return;
        lastPercent = percent;
        lastText = text;
        int const filled = percent * width / 100;
        std::string bar ((size_t) filled, '#');
        bar.append ((size_t) (width - filled), '-');
        std::fprintf (stderr, "\r[%s] %3d%% %-24s", bar.c_str(), percent, printable (text).toRawUTF8());
        std::fflush (stderr);
        drawn = true;
    }

    /** Clears the line so that later output starts clean. */
    void finish()
    {
        if (stages && lastStage.isNotEmpty() && ! lastStage.endsWith ("Complete"))
        {
            stageLine ("Done");
            lastStage.clear();
        }
        if (drawn)
        {
            std::fprintf (stderr, "\r%*s\r", width + 34, "");
            std::fflush (stderr);
            drawn = false;
        }
        lastPercent = -1;
    }

private:
    void stageLine (juce::String const& text) const
    {
        double const seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        std::fprintf (stderr, "[%7.2f s] %s\n", seconds, printable (text).toRawUTF8());
        std::fflush (stderr);
    }

    static constexpr int width = 30;
    bool enabled;
    bool stages;
    double const started = juce::Time::getMillisecondCounterHiRes();
    juce::String lastStage;
    bool drawn = false;
    int lastPercent = -1;
    juce::String lastText;
};

/** The cancel flag raised by Ctrl-C (SIGINT) and SIGTERM, so engine calls stop and clean up. */
inline std::atomic<bool>& cancelFlag()
{
    static std::atomic<bool> flag{ false };
    return flag;
}

/** The signal that raised cancelFlag() (SIGINT unless SIGTERM came). */
inline std::atomic<int>& cancelSignal()
{
    static std::atomic<int> signal{ SIGINT };
    return signal;
}

/** The exit code of a run ended by a signal: 128 + its number (130 for Ctrl-C, 143 for SIGTERM),
    as shells report it. */
inline int cancelledExitCode()
{
    return 128 + cancelSignal().load();
}

/** Set by main just before it reports and returns, so that the interrupt watchdog lets it finish. */
inline std::atomic<bool>& finishing()
{
    static std::atomic<bool> flag{ false };
    return flag;
}

namespace interrupt
{
/** Posted by the signal handler (sem_post is async-signal-safe), awaited by the watchdog. */
inline sem_t& interruptSemaphore()
{
    static sem_t semaphore;
    return semaphore;
}

// Engine calls notice the flag within a block of audio; this bounds the rare step that does not
// (a blocking system call), so that an interrupt always ends the run within a second.
constexpr auto interruptGrace = std::chrono::milliseconds (800);
} // namespace interrupt

/** Makes SIGINT and SIGTERM raise cancelFlag(). A watchdog thread then gives the run
    interrupt::interruptGrace to stop cleanly; a run still going after that has its temporary files
    and unfinished outputs removed and ends with "Cancelled" and cancelledExitCode(). Call once,
    from main. */
inline void installCancelHandler()
{
    sem_init (&interrupt::interruptSemaphore(), 0, 0);
    std::thread (
        []
        {
            while (sem_wait (&interrupt::interruptSemaphore()) != 0)
            {
            }
            std::this_thread::sleep_for (interrupt::interruptGrace);
            while (finishing().load())
                std::this_thread::sleep_for (interrupt::interruptGrace);
            removeTemporaryFiles();
            static char const text[] = "Cancelled\n";
            [[maybe_unused]] auto const written = ::write (STDERR_FILENO, text, sizeof text - 1);
            std::_Exit (cancelledExitCode());
        })
        .detach();

    auto handler = [] (int signal)
    {
        if (! cancelFlag().load())
            cancelSignal().store (signal);
        cancelFlag().store (true);
        sem_post (&interrupt::interruptSemaphore());
    };
    std::signal (SIGINT, handler);
    std::signal (SIGTERM, handler);
}

} // namespace vantorell::cli
