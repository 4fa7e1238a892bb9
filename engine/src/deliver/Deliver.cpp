// Engine::deliver: the plan of one delivery (render straight to the destination, or render a
// preview and encode it) and the ceiling each step works under.

#include "core/Progress.h"
#include "deliver/Exports.h"
#include "vantorell/Delivery.h"
#include "vantorell/Engine.h"
#include "vantorell/MixPreview.h"

namespace vantorell
{

namespace
{
// Share of the progress bar taken by the render when an export follows it: encoding, decoding
// and measuring the file again take about a quarter as long as mastering it.
constexpr double renderShare = 0.8;

} // namespace

juce::String outputTakenMessage (Encoding encoding)
{
    auto const what =
        encoding == Encoding::wav ? juce::String ("output") : juce::String (encodingEntry (encoding).label);
    return "Choose a new " + what + " filename; existing files are never overwritten";
}

Settings previewSettings (Settings settings, ExportFormat const& format)
{
    auto const& entry = encodingEntry (format.encoding);
    settings.bitDepth = format.bitDepth;
    if (entry.sampleRate > 0.0)
        settings.outputSampleRate = entry.sampleRate;
    if (format.encoding == Encoding::mp3)
        settings.truePeakCeiling = detail::mp3PreviewCeiling (format.kbps, settings.truePeakCeiling);
    else if (format.lossy())
        settings.truePeakCeiling =
            detail::codecPreviewCeiling (format.encoding, format.kbps, settings.truePeakCeiling);
    return settings;
}

Delivered Engine::deliver (DeliveryRequest const& request, CancelFlag& cancel,
                           ProgressCallback progress) const
{
    auto const& format = request.format;
    auto const& output = request.output;
    if (! exportFormatIndex (format))
        throw std::runtime_error ("Choose an export format the program offers");
    if (request.preview == nullptr && request.tracks.empty() && request.input == juce::File())
        throw std::runtime_error ("Give an input, tracks or a verified preview to deliver");
    auto const settings =
        request.standard == DeliveryStandard::acx ? acxSettings (request.settings) : request.settings;

    auto const replace = request.replace;
    // A given preview is exported with the encoders' own checks; anything else is refused before
    // the work, as the render would only find out at its end.
    if (request.preview == nullptr)
    {
        if (replace == Replace::never && outputNameTaken (output))
            throw DestinationTaken (outputTakenMessage (format.encoding).toStdString());
        if (replace == Replace::existing)
        {
            checkReplaceable (output, request.input);
            for (auto const& track : request.tracks)
                checkReplaceable (output, track.file);
        }
        checkOutputFolder (output, replace);
    }

    Delivered delivered;
    delivered.ceiling = settings.truePeakCeiling;
    auto const rendering = previewSettings (settings, format);
    // A WAV is the verified render itself: process() (for tracks, the mix's) writes it next to the
    // output and links it.
    bool const direct = request.preview == nullptr && format.encoding == Encoding::wav;
    auto const rendered =
        request.preview == nullptr ? detail::progressSlice (progress, 0.0, renderShare) : ProgressCallback();
    auto const exported = request.preview == nullptr
                              ? detail::progressSlice (progress, renderShare, 1.0 - renderShare)
                              : progress;

    if (request.preview != nullptr)
        delivered.result = request.preview;
    else if (! request.tracks.empty())
        delivered.result = std::make_shared<Result> (
            previewTracks (request.tracks, rendering, cancel, direct ? progress : rendered,
                           direct ? output : juce::File(), replace)
                .result);
    else if (direct)
        delivered.result =
            std::make_shared<Result> (process (request.input, output, rendering, cancel, progress, replace));
    else
        delivered.result = std::make_shared<Result> (preview (request.input, rendering, cancel, rendered));
    auto const& result = *delivered.result;

    if (direct)
        delivered.delivered = result.processed;
    else
    {
        // Tags given with a preview replace the preview's (chapters on its timeline); a master
        // made here already holds the tags it was made with.
        std::optional<Tags> retagged;
        if (request.preview != nullptr && settings.tags)
        {
            retagged = *settings.tags;
            cleanTags (*retagged);
        }
        if (format.encoding == Encoding::mp3)
            delivered.delivered =
                detail::exportMP3 (result, output, format.kbps, retagged.value_or (result.tags), cancel,
                                   exported, settings.truePeakCeiling, replace);
        else if (format.lossy())
            delivered.delivered = detail::exportLibav (result, output, format.encoding, format.kbps,
                                                       retagged.value_or (result.tags), cancel, exported,
                                                       settings.truePeakCeiling, replace);
        else if (format.encoding == Encoding::flac)
            delivered.delivered =
                retagged ? detail::exportFLAC (result, output, *retagged, cancel, exported, replace)
                         : detail::exportFLAC (result, output, cancel, exported, replace);
        else
        {
            // The WAV is the verified preview itself, so the preview's measurements are its own.
            if (retagged)
                detail::exportPreview (result, output, *retagged, cancel, exported, replace);
            else
                detail::exportPreview (result, output, cancel, exported, replace);
            delivered.delivered = result.processed;
        }
    }

    if (request.standard == DeliveryStandard::acx)
        delivered.acx = checkAcx (delivered.delivered, output);
    delivered.standard = deliveryStandardText (settings.targetLUFS, delivered.delivered.integratedLufs,
                                               delivered.delivered.truePeakDb);
    return delivered;
}

} // namespace vantorell
