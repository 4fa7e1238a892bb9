#pragma once

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include <juce_core/juce_core.h>

namespace vantorell::cli
{

/** A one-line progress bar on stderr, drawn only when stderr is a terminal. */
class ProgressBar
{
public:
    ProgressBar()
        : enabled (isatty (fileno (stderr)) != 0)
    {
    }
    ~ProgressBar() { finish(); }

    /** Redraws when the shown percentage or the text changes. fraction 0..1. */
    void update (double fraction, juce::String const& text)
    {
        if (!enabled)
            return;
        int const percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        if (percent == lastPercent && text == lastText)
            return;
        lastPercent = percent;
        lastText = text;
        int const filled = percent * width / 100;
        std::string bar ((size_t) filled, '#');
        bar.append ((size_t) (width - filled), '-');
        std::fprintf (stderr, "\r[%s] %3d%% %-24s", bar.c_str(), percent, text.toRawUTF8());
        std::fflush (stderr);
        drawn = true;
    }

    /** Clears the line so that later output starts clean. */
    void finish()
    {
        if (drawn)
        {
            std::fprintf (stderr, "\r%*s\r", width + 34, "");
            std::fflush (stderr);
            drawn = false;
        }
        lastPercent = -1;
    }

private:
    static constexpr int width = 30;
    bool enabled;
    bool drawn = false;
    int lastPercent = -1;
    juce::String lastText;
};

/** The cancel flag raised by Ctrl-C (SIGINT) and SIGTERM, so engine calls stop and clean up. */
inline std::atomic<bool>& cancelFlag()
{
    static std::atomic<bool> flag{false};
    return flag;
}

inline void installCancelHandler()
{
    auto handler = [] (int) { cancelFlag().store (true); };
    std::signal (SIGINT, handler);
    std::signal (SIGTERM, handler);
}

} // namespace vantorell::cli
