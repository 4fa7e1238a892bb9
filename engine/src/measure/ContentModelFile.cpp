// Reads content model weights written by tools/train-content (the fold models of its validation)
// so that an evaluation can score a recording with the engine's own decisions and other weights.

#include "measure/ContentModel.h"
#include "vantorell/Engine.h"

#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>

namespace vantorell
{
namespace
{
constexpr char const* fileHeading = "vantorell content model 1"; // the first line of a weights file
constexpr juce::int64 largestFile = 4 << 20; // a weights file of the largest model is about 60 kB

/** The arrays of one model read from a file, and the view the evaluator reads them through. */
struct LoadedModel
{
    std::map<juce::String, std::vector<float>> arrays;
    detail::ContentModelWeights weights{};
};

[[noreturn]] void refuse (juce::File const& file, juce::String const& reason)
{
    throw std::runtime_error (("Content model " + file.getFullPathName() + " cannot be used: " + reason)
                                  .toStdString());
}

juce::String hex (std::uint64_t v)
{
    return juce::String::toHexString ((juce::int64) v).paddedLeft ('0', 16);
}
} // namespace

void useContentModel (juce::File const& file)
{
    if (! file.existsAsFile())
        refuse (file, "no such file");
    if (file.getSize() > largestFile)
        refuse (file, "it is not a content model written by the training tool");
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    if (lines.isEmpty() || lines[0].trim() != fileHeading)
        refuse (file, "it is not a content model written by the training tool");

    auto model = std::make_unique<LoadedModel>();
    std::map<juce::String, juce::String> fields;
    for (int i = 1; i < lines.size(); ++i)
    {
        auto const line = lines[i].trim();
        if (line.startsWithChar ('#'))
            continue;
        auto const name = line.upToFirstOccurrenceOf (" ", false, false);
        auto const rest = line.fromFirstOccurrenceOf (" ", false, false).trim();
        if (name == "inputs" || name == "hidden1" || name == "hidden2" || name == "digest")
        {
            fields[name] = rest;
            continue;
        }
        std::vector<float> values;
        auto text = rest.toStdString();
        char const* p = text.c_str();
        while (*p != 0)
        {
            char* end = nullptr;
            float const v = std::strtof (p, &end);
            if (end == p || ! std::isfinite (v))
                refuse (file, "line " + juce::String (i + 1) + " holds a value that is not a number");
            values.push_back (v);
            p = end;
            while (*p == ' ')
                ++p;
        }
        model->arrays[name] = std::move (values);
    }

    auto& w = model->weights;
    w.inputs = fields["inputs"].getIntValue();
    w.hidden1 = fields["hidden1"].getIntValue();
    w.hidden2 = fields["hidden2"].getIntValue();
    if (w.inputs != detail::contentInputCount)
        refuse (file, "it was trained on " + juce::String (w.inputs) + " inputs, this program gives "
                          + juce::String (detail::contentInputCount));
    if (w.hidden1 < 1 || w.hidden1 > detail::contentMaxHidden1 || w.hidden2 < 1
        || w.hidden2 > detail::contentMaxHidden2)
        refuse (file, "its hidden layers are larger than this program holds");

    auto array = [&] (char const* name, int count) -> float const*
    {
        auto const it = model->arrays.find (name);
        if (it == model->arrays.end() || (int) it->second.size() != count)
            refuse (file, juce::String ("its ") + name + " does not hold " + juce::String (count) + " values");
        return it->second.data();
    };
    w.mean = array ("mean", w.inputs);
    w.scale = array ("scale", w.inputs);
    w.weights1 = array ("weights1", w.inputs * w.hidden1);
    w.bias1 = array ("bias1", w.hidden1);
    w.weights2 = array ("weights2", w.hidden1 * w.hidden2);
    w.bias2 = array ("bias2", w.hidden2);
    w.weights3 = array ("weights3", w.hidden2 * 2);
    w.bias3 = array ("bias3", 2);
    if (fields["digest"] != "fnv1a64:" + hex (detail::contentModelDigest (w)))
        refuse (file, "its weights do not match its digest (the file was changed or cut short)");

    // Every model read stays for the rest of the process: analyses may still read an earlier one.
    static std::mutex lock;
    static std::list<std::unique_ptr<LoadedModel>> kept;
    std::lock_guard<std::mutex> guard (lock);
    kept.push_back (std::move (model));
    detail::setActiveContentModel (kept.back()->weights);
}

} // namespace vantorell
