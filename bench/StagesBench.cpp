// Times each stage of the single-file pipeline on its own, to see where the time goes.
#include "Programme.h"
#include "io/Scratch.h"
#include "render/Render.h"
#include "vantorell/Editing.h"
using namespace vantorell;
// Runs the stages as a chain in which each render reads the file written by an earlier one: the
// programme goes to A, A to B, B to C. The order therefore cannot be changed freely. D takes a
// second render of A, for comparison with B.
int main (int argc, char** argv)
{
    int const minutes = argc > 1 ? std::max (1, std::atoi (argv[1])) : 10;
    auto file = bench::programme (minutes);
    bench::warmCache (file);
    std::atomic<bool> cancel{ false };
    // b, the analysis with content, is passed to all the renders below; a just receives the plain
    // analyses that are timed.
    Analysis a, b;
    printf ("analyze plain   %.2f\n",
            bench::seconds ([&] { a = Engine().analyze (file, cancel, {}, false); }));
    printf ("analyze content %.2f\n",
            bench::seconds ([&] { b = Engine().analyze (file, cancel, {}, true); }));
    // Called before the first render is handed b, and left out of the timings.
    Engine::makeEnvelope (b, Settings());
    detail::Scratch A, B, C, D;
    printf ("render env      %.2f\n",
            bench::seconds ([&] { detail::render (file, A.file, b, Settings(), 0, true, cancel, {}, 32); }));
    printf (
        "render gain     %.2f\n",
        bench::seconds ([&] { detail::render (A.file, B.file, b, Settings(), 3, false, cancel, {}, 32); }));
    // The same gain render without its limiter: the difference is the limiter's own cost.
    printf ("render gain, no limiter %.2f\n",
            bench::seconds (
                [&] { detail::render (A.file, D.file, b, Settings(), 3, false, cancel, {}, 32, false); }));
    // Reads B, so the gain render must have run. The last argument is 24 here, where the earlier
    // renders pass 32.
    printf (
        "render final24  %.2f\n",
        bench::seconds ([&] { detail::render (B.file, C.file, b, Settings(), 0, false, cancel, {}, 24); }));
    // Analyses the end of the chain, as a check on the finished file would.
    printf ("analyze C       %.2f\n",
            bench::seconds ([&] { a = Engine().analyze (C.file, cancel, {}, false); }));

    // Where the time goes inside Engine::process: elapsed seconds at each change of step.
    auto const out = file.getSiblingFile ("stages-process.wav");
    out.deleteFile();
    auto const start = juce::Time::getMillisecondCounterHiRes();
    juce::String lastText;
    double lastFraction = 0.0;
    Engine().process (file, out, Settings(), cancel,
                      [&] (double f, juce::String const& text)
                      {
                          // Prints when the step's text changes or progress has moved more than
                          // 0.05 since the last printed line. After a line at 0.20, the same text
                          // at 0.24 stays silent and at 0.26 prints.
                          if (text != lastText || f - lastFraction > 0.05)
                          {
                              std::printf ("  %6.2f s  %.3f  %s\n",
                                           (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0, f,
                                           text.toRawUTF8());
                              lastText = text;
                              lastFraction = f;
                          }
                      });
    out.deleteFile();
}
