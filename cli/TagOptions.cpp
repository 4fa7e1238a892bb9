#include "Commands.h"

namespace vantorell::cli
{

Tags TagOptions::over (Tags tags) const
{
    if (title)
        tags.title = *title;
    if (artist)
        tags.artist = *artist;
    if (album)
        tags.album = *album;
    if (cover)
    {
        tags.cover = cover->cover;
        tags.coverMime = cover->coverMime;
    }
    return tags;
}

TagOptions tagOptions (Args& args)
{
    TagOptions o;
    o.title = args.value ("--title");
    o.artist = args.value ("--artist");
    o.album = args.value ("--album");
    if (auto const image = args.value ("--cover"))
    {
        try
        {
            Tags t;
            setCoverFromFile (t, pathArgument (*image));
            o.cover = std::move (t);
        }
        catch (std::runtime_error const& e)
        {
            throw UsageError (std::string ("--cover needs a JPEG or PNG image: ") + e.what());
        }
    }
    return o;
}

juce::StringArray tagValueOptions()
{
    return { "--title", "--artist", "--album", "--cover" };
}

Settings withTags (Settings settings, TagOptions const& options, juce::File const& input,
                   juce::StringArray& warnings)
{
    if (! options.given())
        return settings;
    auto reading = readTags (input);
    warnings = reading.warnings;
    settings.tags = options.over (std::move (reading.tags));
    return settings;
}

} // namespace vantorell::cli
