/*
 * Detects an audio file's container from its first bytes, opens it with the matching TagLib class
 * and converts between TagLib's tag formats and the plain Tags structure. The constructor fixes
 * the container kind, and read() and write() switch on that kind to downcast the shared file
 * pointer, so the kind and the class created must stay in step. Reading gathers text through
 * TagLib's property maps in order of preference, while covers and chapters go through helpers for
 * each tag format. Writing refills the format's tag from the given Tags and then saves it. TagLib
 * exceptions are caught in the constructor, read() and write(), which turn them into a file that
 * is not open, empty tags or false.
 */
#include "tags/TagLibFile.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vantorell::detail
{

namespace
{
// The first Ogg page holds the codec's identification packet within its first 64 bytes.
constexpr int sniffBytes = 64;
// ID3 CHAP frames mark byte offsets as unused with all bits set.
constexpr unsigned int unusedOffset = 0xffffffffu;

TagLib::String toTagLib (juce::String const& s)
{
    // The encoding must be named, because TagLib takes a plain char string as Latin-1 by default.
    return TagLib::String (s.toRawUTF8(), TagLib::String::UTF8);
}

juce::String fromTagLib (TagLib::String const& s)
{
    // The true asks for UTF-8; without it characters outside Latin-1 would be lost.
    return juce::String::fromUTF8 (s.toCString (true));
}

juce::MemoryBlock fromBytes (TagLib::ByteVector const& v)
{
    return juce::MemoryBlock (v.data(), v.size());
}

TagLib::ByteVector toBytes (juce::MemoryBlock const& m)
{
    return TagLib::ByteVector (static_cast<char const*> (m.getData()), (unsigned int) m.getSize());
}

/** Seconds as the "HH:MM:SS.mmm" of Vorbis chapter comments. */
juce::String chapterTime (double seconds)
{
    // Rounds to whole milliseconds before splitting, so a carry reaches every part: 59.9996 s
    // becomes 60000 ms and prints as "00:01:00.000", not with 60 in the seconds place.
    auto const ms = (juce::int64) std::llround (seconds * 1000.0);
    return juce::String::formatted ("%02d:%02d:%02d.%03d", (int) (ms / 3600000), (int) (ms / 60000 % 60),
                                    (int) (ms / 1000 % 60), (int) (ms % 1000));
}

/** Seconds of "HH:MM:SS.mmm" (or "MM:SS.mmm"); negative when unreadable. */
double chapterSeconds (juce::String const& text)
{
    juce::StringArray parts;
    parts.addTokens (text.trim(), ":", "");
    if (parts.isEmpty() || parts.size() > 3)
        return -1.0;
    double seconds = 0.0;
    for (auto const& p : parts)
    {
        // The empty test is needed as well, because an empty part passes containsOnly(). "12:" is
        // therefore rejected.
        if (! p.containsOnly ("0123456789.") || p.isEmpty())
            return -1.0;
        // Each further part scales what came before by 60: "01:02:03.5" runs through 1, 62 and
        // 3723.5. The same loop thus serves one, two or three parts.
        seconds = seconds * 60.0 + p.getDoubleValue();
    }
    return seconds;
}

/** The first value of the first map that holds key. */
juce::String firstValue (std::vector<TagLib::PropertyMap> const& maps, char const* key)
{
    for (auto const& map : maps)
    {
        auto const found = map.find (key);
        // A key whose first value is empty counts as absent, so the search goes on to the next
        // map.
        if (found != map.end() && ! found->second.isEmpty() && ! found->second.front().isEmpty())
            return fromTagLib (found->second.front());
    }
    return {};
}

// The order of maps is the order of preference, decided separately for each field: a title may
// come from the first map and the genre from the second.
void readText (Tags& tags, std::vector<TagLib::PropertyMap> const& maps)
{
    tags.title = firstValue (maps, "TITLE");
    tags.artist = firstValue (maps, "ARTIST");
    tags.album = firstValue (maps, "ALBUM");
    tags.year = firstValue (maps, "DATE");
    tags.comment = firstValue (maps, "COMMENT");
    // DESCRIPTION is consulted only after COMMENT has failed in all maps, so a COMMENT in a later
    // map beats a DESCRIPTION in an earlier one.
    if (tags.comment.isEmpty())
        tags.comment = firstValue (maps, "DESCRIPTION");
    tags.genre = firstValue (maps, "GENRE");
    tags.track = firstValue (maps, "TRACKNUMBER");
}

void readId3Cover (Tags& tags, TagLib::ID3v2::Tag const& tag)
{
    auto const& frames = tag.frameListMap()["APIC"];
    TagLib::ID3v2::AttachedPictureFrame const* chosen = nullptr;
    for (auto* f : frames)
        if (auto* p = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame const*> (f))
            if (chosen == nullptr || p->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover)
                chosen = p;
    if (chosen != nullptr)
    {
        tags.cover = fromBytes (chosen->picture());
        tags.coverMime = fromTagLib (chosen->mimeType());
    }
}

void readId3Chapters (Tags& tags, TagLib::ID3v2::Tag const& tag)
{
    // Chapters keep the order of their frames in the tag; nothing here sorts them by time.
    for (auto* f : tag.frameListMap()["CHAP"])
    {
        auto* chap = dynamic_cast<TagLib::ID3v2::ChapterFrame const*> (f);
        if (chap == nullptr)
            continue;
        Chapter c;
        // Frame times are whole milliseconds; dividing by 1000.0 keeps the fraction, so 1500 gives
        // 1.5 s.
        c.start = chap->startTime() / 1000.0;
        auto const& titles = chap->embeddedFrameList ("TIT2");
        if (! titles.isEmpty())
            c.title = fromTagLib (titles.front()->toString());
        tags.chapters.push_back (c);
    }
}

void readPictures (Tags& tags, TagLib::List<TagLib::FLAC::Picture*> const& pictures)
{
    TagLib::FLAC::Picture const* chosen = nullptr;
    // The same choice as in readId3Cover(): the first picture, unless a front cover is present.
    for (auto* p : pictures)
        if (chosen == nullptr || p->type() == TagLib::FLAC::Picture::FrontCover)
            chosen = p;
    if (chosen != nullptr)
    {
        tags.cover = fromBytes (chosen->data());
        tags.coverMime = fromTagLib (chosen->mimeType());
    }
}

void readXiphChapters (Tags& tags, TagLib::Ogg::XiphComment const& comment)
{
    auto const& fields = comment.fieldListMap();
    // Reads CHAPTER000 to CHAPTER999 at most. The first gap after number 0 ends the list: with
    // 001, 002 and 004 present, 004 is not read.
    for (int n = 0; n < 1000; ++n)
    {
        auto const key = juce::String::formatted ("CHAPTER%03d", n);
        auto const time = fields.find (toTagLib (key));
        if (time == fields.end() || time->second.isEmpty())
        {
            if (n == 0)
                continue; // numbering may start at 000 or 001
            break;
        }
        Chapter c;
        c.start = chapterSeconds (fromTagLib (time->second.front()));
        // The name is optional: a chapter without a CHAPTERnnnNAME field is kept with an empty
        // title.
        auto const name = fields.find (toTagLib (key + "NAME"));
        if (name != fields.end() && ! name->second.isEmpty())
            c.title = fromTagLib (name->second.front());
        tags.chapters.push_back (c);
    }
}

// Takes the first cover in the list, since this reader does not look for a picture type. A format
// other than PNG or JPEG still delivers its bytes, with an empty MIME type.
void readMp4Cover (Tags& tags, TagLib::MP4::Tag* tag)
{
    if (tag == nullptr || ! tag->contains ("covr"))
        return;
    auto const covers = tag->item ("covr").toCoverArtList();
    if (covers.isEmpty())
        return;
    auto const& art = covers.front();
    tags.cover = fromBytes (art.data());
    tags.coverMime = art.format() == TagLib::MP4::CoverArt::PNG    ? "image/png"
                     : art.format() == TagLib::MP4::CoverArt::JPEG ? "image/jpeg"
                                                                   : "";
}

/** Empties an ID3v2 tag and fills it with tags' frames, in UTF-8 (ID3v2.4). */
void fillId3 (TagLib::ID3v2::Tag& tag, Tags const& tags, double durationSeconds)
{
    // Plain pointers: a copy of the tag's list would share its auto-deleting storage.
    std::vector<TagLib::ID3v2::Frame*> const frames (tag.frameList().begin(), tag.frameList().end());
    // Removal changes the tag's own list, hence the walk over a separate vector. The true makes
    // the tag delete each frame, so these pointers are dead after the loop.
    for (auto* f : frames)
        tag.removeFrame (f, true);

    auto const text = [&] (char const* id, juce::String const& value)
    {
        if (value.isEmpty())
            return;
        // The tag takes ownership of a frame passed to addFrame(), so the frames created with new
        // in this function are not deleted here.
        auto* f = new TagLib::ID3v2::TextIdentificationFrame (id, TagLib::String::UTF8);
        f->setText (toTagLib (value));
        tag.addFrame (f);
    };
    text ("TIT2", tags.title);
    text ("TPE1", tags.artist);
    text ("TALB", tags.album);
    text ("TDRC", tags.year);
    text ("TCON", tags.genre);
    text ("TRCK", tags.track);
    if (tags.comment.isNotEmpty())
    {
        auto* c = new TagLib::ID3v2::CommentsFrame (TagLib::String::UTF8);
        // An ID3v2 comment frame carries a three-letter language code beside its text, whatever
        // language the text is in.
        c->setLanguage ("eng");
        c->setText (toTagLib (tags.comment));
        tag.addFrame (c);
    }
    if (! tags.cover.isEmpty())
    {
        auto* p = new TagLib::ID3v2::AttachedPictureFrame();
        p->setTextEncoding (TagLib::String::UTF8);
        p->setType (TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        p->setMimeType (toTagLib (tags.coverMime));
        p->setPicture (toBytes (tags.cover));
        tag.addFrame (p);
    }
    // Returning here also leaves out the table of contents, which would have no entries.
    if (tags.chapters.empty())
        return;

    TagLib::ByteVectorList ids;
    // Converting a negative double to unsigned is undefined, so a negative duration is raised to 0
    // first.
    auto const endMs = (unsigned int) std::max (0.0, std::round (durationSeconds * 1000.0));
    for (size_t i = 0; i < tags.chapters.size(); ++i)
    {
        // Identifiers run "chp0", "chp1" and so on. The table of contents refers to chapters by
        // these bytes, so each must be unique and the same in both places.
        auto const id = TagLib::ByteVector (("chp" + std::to_string (i)).c_str());
        ids.append (id);
        auto const start = (unsigned int) std::round (tags.chapters[i].start * 1000.0);
        // A chapter ends where the next one starts, and the last ends with the audio: starts of 0
        // and 12.5 s in 60 s of audio give 0 to 12500 and 12500 to 60000 ms. The max() keeps a
        // last chapter that starts beyond the duration from ending before its start.
        auto const end = i + 1 < tags.chapters.size()
                             ? (unsigned int) std::round (tags.chapters[i + 1].start * 1000.0)
                             : std::max (endMs, start);
        // Embedded frames go in one by one: a frame list handed to the constructor is shared
        // with the chapter's own auto-deleting list, so the caller's copy would delete them too.
        auto* chapter = new TagLib::ID3v2::ChapterFrame (id, start, end, unusedOffset, unusedOffset);
        if (tags.chapters[i].title.isNotEmpty())
        {
            auto* title = new TagLib::ID3v2::TextIdentificationFrame ("TIT2", TagLib::String::UTF8);
            title->setText (toTagLib (tags.chapters[i].title));
            chapter->addEmbeddedFrame (title);
        }
        tag.addFrame (chapter);
    }
    // Top level and ordered mark this as the root list, whose children play in the sequence of
    // ids.
    auto* toc = new TagLib::ID3v2::TableOfContentsFrame ("toc", ids);
    toc->setIsTopLevel (true);
    toc->setIsOrdered (true);
    tag.addFrame (toc);
}

void fillInfo (TagLib::RIFF::Info::Tag& info, Tags const& tags)
{
    // Pairs each INFO field with a pointer to its text, which avoids copying the strings. Cover
    // and chapters are not written here; for WAV they travel in the ID3 tag that write() fills
    // next.
    for (auto const& [id, value] : { std::pair<char const*, juce::String const*>{ "INAM", &tags.title },
                                     { "IART", &tags.artist },
                                     { "IPRD", &tags.album },
                                     { "ICRD", &tags.year },
                                     { "ICMT", &tags.comment },
                                     { "IGNR", &tags.genre },
                                     { "ITRK", &tags.track } })
        info.setFieldText (id, toTagLib (*value)); // an empty value removes the field
}

/** The width and height of a PNG from its header; zeros for anything else. */
std::pair<int, int> pngSize (juce::MemoryBlock const& image)
{
    auto const* b = static_cast<unsigned char const*> (image.getData());
    // The size is tested first so that the comparison stays inside the data. A PNG has 8 signature
    // bytes, a 4-byte length and "IHDR" at 12, then the width at 16 and the height at 20, which
    // makes 24 bytes the least needed.
    if (image.getSize() < 24 || std::memcmp (b + 12, "IHDR", 4) != 0)
        return { 0, 0 };
    auto const be32 = [] (unsigned char const* p)
    { return (int) (((unsigned) p[0] << 24) | ((unsigned) p[1] << 16) | ((unsigned) p[2] << 8) | p[3]); };
    return { be32 (b + 16), be32 (b + 20) };
}

/** Replaces every field of a Vorbis comment with the tags' text and chapters (pictures are left
    to the caller). */
void fillXiphText (TagLib::Ogg::XiphComment& x, Tags const& tags)
{
    // The keys are collected first because removeFields() changes the very map the loop walks.
    // Every field goes, including ones that Tags has no member for.
    TagLib::StringList keys;
    for (auto const& field : x.fieldListMap())
        keys.append (field.first);
    for (auto const& key : keys)
        x.removeFields (key);

    auto const field = [&] (char const* key, juce::String const& value)
    {
        if (value.isNotEmpty())
            x.addField (key, toTagLib (value), true);
    };
    field ("TITLE", tags.title);
    field ("ARTIST", tags.artist);
    field ("ALBUM", tags.album);
    field ("DATE", tags.year);
    field ("COMMENT", tags.comment);
    field ("GENRE", tags.genre);
    field ("TRACKNUMBER", tags.track);
    for (size_t i = 0; i < tags.chapters.size(); ++i)
    {
        // Numbering starts at 1, so the first chapter is CHAPTER001. readXiphChapters() accepts
        // that because it tolerates a missing CHAPTER000.
        auto const key = juce::String::formatted ("CHAPTER%03d", (int) i + 1);
        field (key.toRawUTF8(), chapterTime (tags.chapters[i].start));
        // The temporary key lives until the call returns, long enough for the raw pointer. An
        // untitled chapter gets no NAME field, since field() skips empty values.
        field ((key + "NAME").toRawUTF8(), tags.chapters[i].title);
    }
}

/** The tags' cover as a FLAC picture block (front cover), or null without one; the caller owns it. */
TagLib::FLAC::Picture* coverPicture (Tags const& tags)
{
    if (tags.cover.isEmpty())
        return nullptr;
    auto* p = new TagLib::FLAC::Picture();
    p->setType (TagLib::FLAC::Picture::FrontCover);
    p->setMimeType (toTagLib (tags.coverMime));
    p->setData (toBytes (tags.cover));
    // Covers other than PNG, such as JPEG, are stored with a width and height of 0.
    auto const [width, height] = pngSize (tags.cover);
    p->setWidth (width);
    p->setHeight (height);
    return p;
}

void fillFlac (TagLib::FLAC::File& flac, Tags const& tags)
{
    // The true creates the comment when the file has none, so the pointer can be used at once.
    auto* x = flac.xiphComment (true);
    fillXiphText (*x, tags);
    // Pictures can sit inside the comment or in FLAC blocks of their own. Both places are emptied,
    // or an old cover could remain beside the new one.
    x->removeAllPictures();
    flac.removePictures();
    if (auto* p = coverPicture (tags))
        flac.addPicture (p); // the file owns it from here
}

/** Vorbis comments and the cover as a picture in them, for Ogg Opus. */
void fillOpus (TagLib::Ogg::XiphComment& x, Tags const& tags)
{
    fillXiphText (x, tags);
    x.removeAllPictures();
    if (auto* p = coverPicture (tags))
        x.addPicture (p); // the comment owns it from here
}

/** MP4 atoms: title, artist, album, year, comment and the cover. MP4 holds no chapters TagLib
    writes; they are left out. */
void fillMp4 (TagLib::MP4::Tag& tag, Tags const& tags)
{
    for (auto const* key : { "\251nam", "\251ART", "\251alb", "\251day", "\251cmt", "covr" })
        tag.removeItem (key);
    auto const text = [&] (char const* key, juce::String const& value)
    {
        if (value.isNotEmpty())
            tag.setItem (key, TagLib::StringList (toTagLib (value)));
    };
    text ("\251nam", tags.title);
    text ("\251ART", tags.artist);
    text ("\251alb", tags.album);
    text ("\251day", tags.year);
    text ("\251cmt", tags.comment);
    if (! tags.cover.isEmpty())
    {
        TagLib::MP4::CoverArtList covers;
        // MP4 stores a format code in place of a MIME type. Any type other than exactly
        // "image/png", an empty one included, is marked as JPEG.
        covers.append (TagLib::MP4::CoverArt (tags.coverMime == "image/png" ? TagLib::MP4::CoverArt::PNG
                                                                             : TagLib::MP4::CoverArt::JPEG,
                                              toBytes (tags.cover)));
        tag.setItem ("covr", covers);
    }
}
} // namespace

// Judges by content alone; the file name's extension plays no part. Tests with a distinct
// signature come first and the two-byte MPEG sync, the weakest evidence, comes last.
TagContainer tagContainerOf (juce::File const& file)
{
    auto in = file.createInputStream();
    if (in == nullptr)
        return TagContainer::Unknown;
    unsigned char b[sniffBytes] = {};
    int const got = in->read (b, sniffBytes);
    auto const is = [&] (int at, char const* text)
    {
        auto const n = (int) std::strlen (text);
        // Comparing against got rejects a match that would run past the bytes actually read, so a
        // very short file falls through to Unknown.
        return at + n <= got && std::memcmp (b + at, text, (size_t) n) == 0;
    };

    if ((is (0, "RIFF") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
        return TagContainer::Wav;
    if (is (0, "fLaC"))
        return TagContainer::Flac;
    // An Ogg page header takes 27 bytes plus one lacing byte for a single short packet, so the
    // codec's packet starts at 28. The "\x7f" literal is split from "FLAC" because F is a hex
    // digit and would join the escape.
    if (is (0, "OggS"))
        return is (28, "\x01vorbis") ? TagContainer::OggVorbis
               : is (28, "OpusHead") ? TagContainer::OggOpus
               : (is (28, "\x7f"
                          "FLAC") ||
                  is (28, "fLaC"))
                   ? TagContainer::OggFlac
                   : TagContainer::Unknown;
    // An MP4 file opens with a box whose first four bytes are its size, so the type name stands at
    // 4.
    if (is (4, "ftyp"))
        return TagContainer::Mp4;
    if (is (0, "ID3") && got >= 10)
    {
        // A FLAC stream may carry an ID3v2 tag in front, as an MP3 does.
        auto const size = ((juce::int64) (b[6] & 0x7f) << 21) | ((juce::int64) (b[7] & 0x7f) << 14) |
                          ((juce::int64) (b[8] & 0x7f) << 7) | (juce::int64) (b[9] & 0x7f);
        char after[4] = {};
        if (in->setPosition (10 + size) && in->read (after, 4) == 4 && std::memcmp (after, "fLaC", 4) == 0)
            return TagContainer::Flac;
        return TagContainer::Mp3;
    }
    // An MPEG audio frame starts with 11 set bits, the whole first byte and the top three of the
    // second: 0xff 0xfb passes, since 0xfb & 0xe0 is 0xe0.
    if (got >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0)
        return TagContainer::Mp3;
    return TagContainer::Unknown;
}

TagLibFile::TagLibFile (juce::File const& path)
    : kind (tagContainerOf (path))
{
    auto const name = path.getFullPathName().toRawUTF8();
    try
    {
        // Each case must create the class that read() and write() later cast to for the same kind.
        // The false skips TagLib's reading of audio properties, so the length is not known here
        // and write() gets it as an argument.
        switch (kind)
        {
            case TagContainer::Wav:
                file = std::make_unique<TagLib::RIFF::WAV::File> (name, false);
                break;
            case TagContainer::Mp3:
                file = std::make_unique<TagLib::MPEG::File> (name, false);
                break;
            case TagContainer::Flac:
                file = std::make_unique<TagLib::FLAC::File> (name, false);
                break;
            case TagContainer::OggVorbis:
                file = std::make_unique<TagLib::Ogg::Vorbis::File> (name, false);
                break;
            case TagContainer::OggOpus:
                file = std::make_unique<TagLib::Ogg::Opus::File> (name, false);
                break;
            case TagContainer::OggFlac:
                file = std::make_unique<TagLib::Ogg::FLAC::File> (name, false);
                break;
            case TagContainer::Mp4:
                file = std::make_unique<TagLib::MP4::File> (name, false);
                break;
            case TagContainer::Unknown:
                break;
        }
    }
    catch (std::exception const&)
    {
        file.reset();
    }
}

TagLibFile::~TagLibFile() = default;

// Two failures meet here: no object, after an unknown container or an exception, and an object
// whose file TagLib could not open or parse.
bool TagLibFile::isOpen() const noexcept
{
    return file != nullptr && file->isValid();
}

// Returns empty Tags for a file that is not open as well as for one without tags; isOpen() tells
// the two apart.
Tags TagLibFile::read() const
{
    Tags tags;
    if (! isOpen())
        return tags;
    try
    {
        switch (kind)
        {
            case TagContainer::Mp3:
            {
                auto& mp3 = static_cast<TagLib::MPEG::File&> (*file);
                readText (tags, { mp3.properties() });
                // Called without a create flag, this gives null when the file has no ID3v2 tag.
                // Cover and chapters then stay empty, though the text may still come from another
                // tag.
                if (auto* id3 = mp3.ID3v2Tag())
                {
                    readId3Cover (tags, *id3);
                    readId3Chapters (tags, *id3);
                }
                break;
            }
            case TagContainer::Wav:
            {
                // ID3 frames first (they carry any script), RIFF INFO for what they lack.
                auto& wav = static_cast<TagLib::RIFF::WAV::File&> (*file);
                std::vector<TagLib::PropertyMap> maps;
                if (wav.hasID3v2Tag())
                    maps.push_back (wav.ID3v2Tag()->properties());
                if (wav.hasInfoTag())
                    maps.push_back (wav.InfoTag()->properties());
                readText (tags, maps);
                if (wav.hasID3v2Tag())
                {
                    readId3Cover (tags, *wav.ID3v2Tag());
                    readId3Chapters (tags, *wav.ID3v2Tag());
                }
                break;
            }
            case TagContainer::Flac:
            {
                auto& flac = static_cast<TagLib::FLAC::File&> (*file);
                // The file's own properties come first, and a leading ID3v2 tag only fills fields
                // they lack. Cover and chapters are not taken from that ID3v2 tag.
                std::vector<TagLib::PropertyMap> maps{ flac.properties() };
                if (flac.hasID3v2Tag())
                    maps.push_back (flac.ID3v2Tag()->properties());
                readText (tags, maps);
                readPictures (tags, flac.pictureList());
                if (flac.hasXiphComment())
                    readXiphChapters (tags, *flac.xiphComment());
                break;
            }
            case TagContainer::OggVorbis:
            case TagContainer::OggOpus:
            case TagContainer::OggFlac:
            {
                readText (tags, { file->properties() });
                // Three file classes share this case, so it works through the common base and asks
                // at run time whether the tag is a Vorbis comment.
                if (auto* x = dynamic_cast<TagLib::Ogg::XiphComment*> (file->tag()))
                {
                    readPictures (tags, x->pictureList());
                    readXiphChapters (tags, *x);
                }
                break;
            }
            case TagContainer::Mp4:
            {
                auto& mp4 = static_cast<TagLib::MP4::File&> (*file);
                readText (tags, { mp4.properties() });
                readMp4Cover (tags, mp4.tag());
                break;
            }
            case TagContainer::Unknown:
                break;
        }
    }
    catch (std::exception const&)
    {
        // Drops whatever was gathered before the exception, so the caller gets either a full
        // result or an empty one.
        return {};
    }
    return tags;
}

// Refills the tag instead of merging, so an empty member clears the old value in the fields a
// format covers. To change one field, pass what read() returned with that field altered. The
// duration only sets the end of the last ID3 chapter, so it matters for MP3 and WAV alone.
bool TagLibFile::write (Tags const& tags, double durationSeconds)
{
    if (! isOpen())
        return false;
    try
    {
        switch (kind)
        {
            case TagContainer::Mp3:
            {
                auto& mp3 = static_cast<TagLib::MPEG::File&> (*file);
                fillId3 (*mp3.ID3v2Tag (true), tags, durationSeconds);
                // StripOthers removes the file's other tag types, which could otherwise keep stale
                // values, and DoNotDuplicate stops TagLib from copying the text into an ID3v1 tag.
                return mp3.save (TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4,
                                 TagLib::File::DoNotDuplicate);
            }
            case TagContainer::Wav:
            {
                // RIFF INFO for every reader of WAV, an ID3 chunk for the cover and chapters.
                auto& wav = static_cast<TagLib::RIFF::WAV::File&> (*file);
                fillInfo (*wav.InfoTag(), tags);
                fillId3 (*wav.ID3v2Tag(), tags, durationSeconds);
                return wav.save (TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers,
                                 TagLib::ID3v2::v4);
            }
            case TagContainer::Flac:
            {
                auto& flac = static_cast<TagLib::FLAC::File&> (*file);
                fillFlac (flac, tags);
                return flac.save();
            }
            case TagContainer::OggOpus:
            {
                auto& opus = static_cast<TagLib::Ogg::Opus::File&> (*file);
                fillOpus (*opus.tag(), tags);
                return opus.save();
            }
            case TagContainer::Mp4:
            {
                auto& mp4 = static_cast<TagLib::MP4::File&> (*file);
                fillMp4 (*mp4.tag(), tags);
                return mp4.save();
            }
            // Vorbis and FLAC in Ogg can be read but are refused here before anything is changed.
            case TagContainer::OggVorbis:
            case TagContainer::OggFlac:
            case TagContainer::Unknown:
                return false;
        }
    }
    catch (std::exception const&)
    {
    }
    // Reached after an exception. The tag in memory may already have been refilled by then, so a
    // later read() on this object need not show what the file holds.
    return false;
}

} // namespace vantorell::detail
