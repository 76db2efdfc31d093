/*
 * Decodes a JPEG 2000 picture held in memory into a 32-bit image through OpenJPEG. Three callbacks
 * let the library read, skip and seek in a byte view by way of one shared cursor, and small
 * deleters tie its codec, stream and image to unique_ptr, so that an early return frees them. The
 * decoder is set up first, then the header is read and its size judged, and only then are the
 * pixels decoded. While they are copied, each component value is brought to 8 bits.
 */
#include "integration/uJpeg2000.h"

#include <openjpeg.h>

#include <cstring>
#include <memory>

namespace lm {

namespace {

// A view and a read position for the callbacks. It does not own the bytes, and the callbacks keep
// At between 0 and the size.
struct TSource
{
    QByteArrayView Bytes;
    OPJ_OFF_T At = 0;
};

OPJ_SIZE_T ReadSource(void* buffer, OPJ_SIZE_T size, void* data)
{
    auto* source = static_cast<TSource*>(data);
    const OPJ_OFF_T left = OPJ_OFF_T(source->Bytes.size()) - source->At;
    // OpenJPEG takes the all-ones value as the end of the stream, not a count of 0.
    if (left <= 0)
        return OPJ_SIZE_T(-1);
    const OPJ_SIZE_T n = std::min<OPJ_SIZE_T>(size, OPJ_SIZE_T(left));
    std::memcpy(buffer, source->Bytes.data() + source->At, n);
    source->At += OPJ_OFF_T(n);
    return n;
}

OPJ_OFF_T SkipSource(OPJ_OFF_T count, void* data)
{
    auto* source = static_cast<TSource*>(data);
    // With At 90 of 100 bytes, a skip of 20 moves by 10 and reports 10; a negative count moves
    // back, at most to the start.
    const OPJ_OFF_T target = std::clamp<OPJ_OFF_T>(source->At + count, 0, OPJ_OFF_T(source->Bytes.size()));
    const OPJ_OFF_T moved = target - source->At;
    source->At = target;
    return moved;
}

OPJ_BOOL SeekSource(OPJ_OFF_T at, void* data)
{
    auto* source = static_cast<TSource*>(data);
    if (at < 0 || at > OPJ_OFF_T(source->Bytes.size()))
        return OPJ_FALSE;
    source->At = at;
    return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

struct TFreeCodec
{
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct TFreeStream
{
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct TFreeImage
{
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

int Sample(const opj_image_comp_t& comp, int x, int y)
{
    // A component may be stored at lower resolution: with dx 2, pixel x 5 reads column 2. The
    // minimum keeps the last pixels on the last column when the division runs past it.
    const int cx = std::min(int(comp.w) - 1, x / int(std::max<OPJ_UINT32>(comp.dx, 1)));
    const int cy = std::min(int(comp.h) - 1, y / int(std::max<OPJ_UINT32>(comp.dy, 1)));
    int value = comp.data[std::size_t(cy) * comp.w + std::size_t(cx)];
    // Signed samples are shifted up to start at 0: with 8 bits, -128 to 127 becomes 0 to 255.
    if (comp.sgnd)
        value += 1 << (comp.prec - 1);
    // A 12-bit value of 4095 is shifted right by 4 and gives 255.
    if (comp.prec > 8)
        value >>= comp.prec - 8;
    else if (comp.prec < 8)
        value <<= 8 - comp.prec;
    return std::clamp(value, 0, 255);
}

} // namespace

QImage DecodeJpeg2000(QByteArrayView bytes, int maxSide)
{
    if (bytes.size() < 12)
        return {};
    // A JP2 file starts with a signature box that is 12 bytes long, and the length comes first.
    // Everything else is tried as a bare codestream.
    const bool jp2 = bytes.first(4) == QByteArrayView("\x00\x00\x00\x0C", 4);
    std::unique_ptr<opj_codec_t, TFreeCodec> codec(
        opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec)
        return {};
    opj_set_info_handler(codec.get(), &Quiet, nullptr);
    opj_set_warning_handler(codec.get(), &Quiet, nullptr);
    opj_set_error_handler(codec.get(), &Quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return {};

    // Declared before the stream, so it is destroyed after it: the stream keeps only a pointer to
    // it.
    TSource source{bytes, 0};
    std::unique_ptr<opj_stream_t, TFreeStream> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream)
        return {};
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(bytes.size()));
    opj_stream_set_read_function(stream.get(), &ReadSource);
    opj_stream_set_skip_function(stream.get(), &SkipSource);
    opj_stream_set_seek_function(stream.get(), &SeekSource);

    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw))
        return {};
    std::unique_ptr<opj_image_t, TFreeImage> image(raw);
    const int width = int(image->x1 - image->x0);
    const int height = int(image->y1 - image->y0);
    // The header's size is checked before any pixel is decoded.
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide || image->numcomps < 1)
        return {};
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return {};
    // Sample reads at most at w - 1 and h - 1, so an empty component would give it a negative
    // index.
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
        if (!image->comps[c].data || image->comps[c].w == 0 || image->comps[c].h == 0)
            return {};

    QImage result(width, height, QImage::Format_ARGB32);
    const OPJ_UINT32 n = image->numcomps;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The number of components alone picks the layout: one is grey, two are grey and
            // alpha, three are colour, and from four on the fourth is alpha.
            if (n >= 3) {
                const int alpha = n >= 4 ? Sample(image->comps[3], x, y) : 255;
                line[x] = qRgba(Sample(image->comps[0], x, y), Sample(image->comps[1], x, y),
                                Sample(image->comps[2], x, y), alpha);
            } else {
                const int grey = Sample(image->comps[0], x, y);
                line[x] = qRgba(grey, grey, grey, n == 2 ? Sample(image->comps[1], x, y) : 255);
            }
        }
    }
    return result;
}

} // namespace lm
