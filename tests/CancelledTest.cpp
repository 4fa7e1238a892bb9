// Every long entry point stops with the Cancelled type when its flag is up, so that callers can
// tell a cancellation from a failure without reading the message.

#include "deliver/Exports.h"
#include "Fixtures.h"
#include "vantorell/ComparisonPlayer.h"
#include "vantorell/Editing.h"
#include "vantorell/PitchPreview.h"

using namespace vantorell;

// The inputs are prepared with a lowered flag, then each call runs with a flag that is already up,
// so no second thread or timing is involved.
TEST (Cancelled, EveryLongCallThrowsTheCancelledType)
{
    test::TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 2, 48000, test::noise (-30), 16);
    std::atomic<bool> go{ false };
    // The export and edit rows take a finished preview and analysis as input, so both are made
    // here with go, which stays false.
    auto const result = Engine().preview (in, {}, go, {});
    auto const analysis = Engine().analyze (in, go, {}, true);
    std::atomic<bool> stop{ true };

    struct Row
    {
        char const* what;
        std::function<void()> call;
    };
    // The lambdas capture by reference and run only at row.call(), so the locals above must
    // outlive this table.
    Row const rows[] = {
        { "analyze", [&] { Engine().analyze (in, stop, {}, true); } },
        { "process", [&] { Engine().process (in, tmp.file ("out.wav"), {}, stop, {}); } },
        { "exportPreview", [&] { detail::exportPreview (result, tmp.file ("copy.wav"), stop, {}); } },
        { "exportMP3", [&] { detail::exportMP3 (result, tmp.file ("copy.mp3"), 192, stop, {}); } },
        { "renderEdits",
          [&] { renderEdits (in, tmp.file ("edit.wav"), planSilenceCuts (analysis, {}), stop, {}); } },
        { "pitchPreview", [&] { pitchPreview (in, 1.5, stop, {}); } },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Catching by hand reports the message of a wrong exception, and the non-fatal checks let
        // the remaining rows still run.
        try
        {
            row.call();
            ADD_FAILURE() << "no exception";
        }
        catch (Cancelled const& e)
        {
            EXPECT_STREQ (e.what(), "Cancelled");
        }
        catch (std::exception const& e)
        {
            ADD_FAILURE() << "not Cancelled: " << e.what();
        }
    }
}
