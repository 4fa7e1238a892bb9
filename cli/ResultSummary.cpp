/*
 * Describes the outcome of one delivery twice, as a JSON object and as lines of text.
 * deliveryRequest packs the settings and the output choice before the engine runs; deliveryReport
 * afterwards gathers what the summaries need beyond the Result. Both summaries take the same two
 * optional pointers: mp3 is the measurement of the encoded file and report holds the facts of the
 * delivery, and a null one drops the entries that depend on it. Both take their verdict from
 * standardText, so the JSON and the text agree on it.
 */
#include "Commands.h"
#include "Json.h"
#include "TerminalText.h"
#include "vantorell/Engine.h"

#include <iostream>

namespace vantorell::cli
{

DeliveryReport deliveryReport (Delivered const& delivered, Delivery const& delivery)
{
    DeliveryReport report;
    report.ceiling = delivered.ceiling;
    report.encoding = delivery.encoding;
    report.acx = delivered.acx;
    return report;
}

// Leaves the audio to the caller: mixCommand sets request.tracks on the returned value before it
// hands the request to the engine.
DeliveryRequest deliveryRequest (Delivery const& delivery, Settings const& settings, juce::File const& output,
                                 Replace replace)
{
    DeliveryRequest request;
    request.settings = settings;
    // The format depends on both arguments, so settings must already hold its final bitDepth here.
    request.format = delivery.format (settings.bitDepth);
    request.standard = delivery.acx ? DeliveryStandard::acx : DeliveryStandard::none;
    request.output = output;
    request.replace = replace;
    return request;
}

namespace
{
// Puts each measurement beside its own verdict, so that a reader can tell which requirement
// failed. "met" is the overall verdict, the one mixCommand turns into its exit code.
juce::var acxJson (AcxCheck const& c)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("rmsDb", c.rmsDb);
    o->setProperty ("rmsMet", c.rmsMet);
    o->setProperty ("peakDb", c.peakDb);
    o->setProperty ("peakMet", c.peakMet);
    o->setProperty ("noiseFloorDb", c.noiseFloorDb);
    o->setProperty ("roomTone", c.roomTone);
    o->setProperty ("noiseFloorMet", c.noiseFloorMet);
    o->setProperty ("sampleRate", c.sampleRate);
    o->setProperty ("mp3", c.mp3);
    o->setProperty ("kbps", c.kbps);
    o->setProperty ("formatMet", c.formatMet);
    o->setProperty ("met", c.met());
    o->setProperty ("text", acxText (c));
    // The returned var takes its own reference to the object, which therefore outlives the local
    // pointer.
    return o.get();
}
} // namespace

/** The delivery standard the delivered file meets or misses: ACX's for an ACX delivery, else the
    one its loudness target is made for. */
juce::String standardText (Result const& r, Analysis const* mp3, DeliveryReport const* report)
{
    if (report != nullptr && report->acx)
        return acxStandardText (*report->acx);
    // A lossy encoding can shift loudness and raise peaks, so the encoded file is judged by its
    // own measurement when there is one.
    auto const& delivered = mp3 != nullptr ? *mp3 : r.processed;
    return deliveryStandardText (r.settings.targetLUFS, delivered.integratedLufs, delivered.truePeakDb);
}

/** message without the warnings the engine put at its end (they get lines of their own). */
juce::String withoutWarnings (juce::String message, juce::StringArray const& warnings)
{
    // The space before a warning is removed with it, so no double blank stays behind: "Done. Too
    // quiet." with the warning "Too quiet." becomes "Done.". A warning that the message does not
    // contain changes nothing.
    for (auto const& warning : warnings)
        message = message.replace (" " + warning, {});
    return message.trim();
}

/** The text summary's line on noise and hum, or nothing when neither was reduced. */
std::string noiseLine (Result const& r)
{
    // Empty, without even a line feed, because printResultSummary streams this into the middle of
    // its text; a line that is present brings its own line feed.
    if (! r.noise.applied)
        return {};
    auto text = "  Noise floor:    " + juce::String (r.noise.floorBeforeDb, 1) + " -> " +
                juce::String (r.noise.floorAfterDb, 1) + " dBFS in pauses; hum: " +
                (r.noise.humHz > 0.0 ? juce::String (r.noise.humFundamentalHz, 2) + " Hz, " +
                                           juce::String (r.noise.humHarmonics) + " harmonics removed"
                                     : juce::String ("none removed"));
    return (text + "\n").toStdString();
}

// input is only a label here: mixCommand passes a title such as "2 track(s)" and later adds its
// alignment to the returned object.
juce::var resultSummary (juce::String const& input, Result const& r, juce::File const& output,
                         Analysis const* mp3, DeliveryReport const* report)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("input", input);
    o->setProperty ("output", output.getFullPathName());
    o->setProperty ("status", "ok");
    o->setProperty ("original", json::toVar (r.original, false));
    o->setProperty ("processed", json::toVar (r.processed, false));
    o->setProperty ("message", r.message);
    o->setProperty ("limiting", json::toVar (r.limiting));
    o->setProperty ("warnings", r.warnings);
    o->setProperty ("noise", json::toVar (r.noise, r.settings));
    o->setProperty ("standard", standardText (r, mp3, report));
    juce::Array<juce::var> cuts;
    for (auto const& c : r.edits.cuts)
        cuts.add (json::toVar (c));
    o->setProperty ("cuts", cuts);
    // Taken from the two durations rather than summed over the cuts: 60 s in and 57.5 s out give
    // 2.5.
    o->setProperty ("removedSeconds", json::seconds (r.edits.sourceDuration - r.edits.outputDuration));
    // The key itself varies with the encoding, so readers of the JSON cannot count on one fixed
    // name; without a report it is the name of the mp3 entry.
    if (mp3 != nullptr)
        o->setProperty (encodingEntry (report != nullptr ? report->encoding : Encoding::mp3).name,
                        json::toVar (*mp3, false));
    o->setProperty ("tags", json::toVar (r.tags));
    o->setProperty ("tagWarnings", r.tagWarnings);
    if (report != nullptr)
    {
        o->setProperty ("ceiling", report->ceiling);
        if (report->acx)
            o->setProperty ("acx", acxJson (*report->acx));
    }
    return o.get();
}

// Names, the message and the warnings go through printable because they can carry control
// characters from outside the program.
void printResultSummary (juce::String const& input, Result const& r, juce::File const& output,
                         Analysis const* mp3, DeliveryReport const* report, std::ostream& out)
{
    auto line = [] (Analysis const& a)
    {
        return juce::String (a.integratedLufs, 1) + " LUFS, true peak " +
               juce::String (json::peakDecibels (a.truePeakDb), 1) + " dBTP, loudness range " +
               juce::String (a.loudnessRange, 1) + " LU";
    };
    out << printable (input) << " -> " << printable (output.getFullPathName()) << "\n"
        << "  Input:          " << line (r.original) << "\n"
        << "  Output:         " << line (r.processed) << "\n"
        << "  Limiting:       " << limitingText (r.limiting)
        << (r.limiting.heavy ? " - heavy: audible on plosives and laughter (see the warning)" : "") << "\n"
        << noiseLine (r) << "  Standard:       " << standardText (r, mp3, report) << "\n"
        << "  Pauses removed: " << juce::String (r.edits.sourceDuration - r.edits.outputDuration, 1) << " s\n"
        << "  " << printable (withoutWarnings (r.message, r.warnings)) << "\n";
    // Each warning on a line of its own, what happened and what would help, so that none is
    // lost at the end of the message.
    for (auto const& warning : r.warnings)
        out << "  Warning:        " << printable (warning) << "\n";
    // The label is padded to 16 columns to line up with the rows above, whose labels fill 16 after
    // the indent. A label "MP3" gives "MP3 measured:", 13 characters, and so gets 3 blanks.
    if (mp3 != nullptr)
        out << "  "
            << (juce::String (encodingEntry (report != nullptr ? report->encoding : Encoding::mp3).label) +
                " measured:")
                   .paddedRight (' ', 16)
            << juce::String (mp3->integratedLufs, 1) << " LUFS, true peak "
            << juce::String (json::peakDecibels (mp3->truePeakDb), 1) << " dBTP\n";
    if (report != nullptr && report->acx)
        out << "  " << acxText (*report->acx) << "\n";
    for (auto const& warning : r.tagWarnings)
        out << "  Tag warning:    " << printable (warning) << "\n";
}

} // namespace vantorell::cli
