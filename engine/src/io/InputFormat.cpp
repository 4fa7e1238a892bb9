#include "io/InputFormat.h"

#include <array>
#include <cstring>

namespace vantorell::detail
{

namespace
{
// Enough for every signature below, including Ogg's first page header (27 bytes and its segment
// table) and the codec magic that starts its first packet.
constexpr int probeBytes = 64;

using Probe = std::array<unsigned char, probeBytes>;

bool at (Probe const& p, int offset, char const* text)
{
    return std::memcmp (p.data() + offset, text, std::strlen (text)) == 0;
}

/** Formats recognised by a fixed text at a fixed offset, named as users know them. */
struct Signature
{
    int offset;
    char const* text;
    char const* name;
};

constexpr Signature unsupported[] = {
    { 8, "AIFF", "AIFF" },
    { 8, "AIFC", "AIFF" },
    { 0, "caff", "CAF" },
    { 0, ".snd", "AU" },
    { 0, "MThd", "MIDI" },
    { 0, "MAC ", "APE" },
    { 0, "wvpk", "WV" },
    { 0, "#!AMR", "AMR" },
    { 0, "DSD ", "DSF" },
    { 0, "FRM8", "DFF" },
    { 0, "TTA1", "TTA" },
    { 0, "MPCK", "MPC" },
    { 0, "riff", "W64" },
    { 8, "AVI ", "AVI" },
    { 0, "FORM", "IFF" },
    { 0, "\x1a\x45\xdf\xa3", "MKV" },
    { 0, "0&\xb2\x75\x8e\x66\xcf\x11", "WMA" },
};

/** True for the header of an MPEG audio frame (layer I, II or III) at p[0]. */
bool mpegFrame (unsigned char const* p)
{
    int const layer = (p[1] >> 1) & 3, bitrate = p[2] >> 4, rate = (p[2] >> 2) & 3;
    return p[0] == 0xff && (p[1] & 0xe0) == 0xe0 && layer != 0 && ((p[1] >> 3) & 3) != 1 && bitrate != 15 &&
           rate != 3;
}

/** True for the header of an ADTS frame (AAC) at p[0]: a sync word with layer 0. */
bool adtsFrame (unsigned char const* p)
{
    return p[0] == 0xff && (p[1] & 0xf6) == 0xf0 && ((p[2] >> 2) & 0xf) < 13;
}
} // namespace

InputKind detectInputFormat (juce::InputStream& in)
{
    Probe p{};
    if (! in.setPosition (0) || in.read (p.data(), probeBytes) < 12)
        return {};

    if ((at (p, 0, "RIFF") || at (p, 0, "RF64") || at (p, 0, "BW64")) && at (p, 8, "WAVE"))
        return { InputFormat::Wav, {} };
    if (at (p, 0, "fLaC"))
        return { InputFormat::Flac, {} };
    if (at (p, 4, "ftyp"))
        return { InputFormat::Mp4, {} };
    if (at (p, 0, "OggS"))
    {
        // The first page holds one packet: its codec magic follows the segment table.
        int const start = 27 + p[26];
        if (start + 8 <= probeBytes && (at (p, start, "\x01vorbis") || at (p, start, "OpusHead")))
            return { InputFormat::OggXiph, {} };
        return { InputFormat::OtherOgg, {} };
    }
    for (auto const& s : unsupported)
        if (at (p, s.offset, s.text))
            return { InputFormat::Unsupported, s.name };

    if (at (p, 0, "ID3"))
    {
        // An ID3v2 tag (size in 7-bit bytes, plus a footer when flagged) may precede MPEG, ADTS or
        // FLAC data: look behind it.
        juce::int64 const size =
            ((p[6] & 0x7f) << 21) | ((p[7] & 0x7f) << 14) | ((p[8] & 0x7f) << 7) | (p[9] & 0x7f);
        std::array<unsigned char, 4> next{};
        if (in.setPosition (10 + size + ((p[5] & 0x10) != 0 ? 10 : 0)) && in.read (next.data(), 4) == 4)
        {
            if (std::memcmp (next.data(), "fLaC", 4) == 0)
                return { InputFormat::Flac, {} };
            if (adtsFrame (next.data()))
                return { InputFormat::Adts, {} };
        }
        return { InputFormat::Mp3, {} };
    }
    if (adtsFrame (p.data()))
        return { InputFormat::Adts, {} };
    if (mpegFrame (p.data()))
        return { InputFormat::Mp3, {} };
    return {};
}

} // namespace vantorell::detail
