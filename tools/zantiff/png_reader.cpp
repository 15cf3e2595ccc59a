/*
 * Reads a whole PNG file, or standard input for "-", into a PngImage whose rows share one buffer.
 * A libpng error prints its message and jumps back into ReadPng, which then returns false.
 * PngReadState frees the libpng structures on every way out. Images other than bilevel are
 * expanded: palettes to RGB, low grey depths to 8 bits and transparency to alpha. colorSpace gets
 * a numeric code per resulting colour type.
 */
#include "png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include "files.h"

namespace zantool {
namespace {

// Must not return to libpng: png_longjmp goes back to the setjmp in ReadPng.
void OnPngError(png_structp png, png_const_charp message) {
    std::fprintf(stderr, "zantiff: PNG: %s\n", message);
    png_longjmp(png, 1);
}

struct PngReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReadState() { png_destroy_read_struct(&png, &info, nullptr); }
};

}  // namespace

bool ReadPng(const std::string& path, PngImage* image) {
    const bool standardInput = path == "-";
    const File opened(standardInput ? nullptr : std::fopen(path.c_str(), "rb"));
    FILE* const file = standardInput ? stdin : opened.get();
    if (!file) {
        std::fprintf(stderr, "zantiff: cannot open %s\n", path.c_str());
        return false;
    }
    PngReadState s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, nullptr);
    if (s.png) s.info = png_create_info_struct(s.png);
    if (!s.png || !s.info) return false;
    // Reached a second time, with a nonzero value, when OnPngError jumps back.
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_init_io(s.png, file);
    png_read_info(s.png, s.info);
    const int type = png_get_color_type(s.png, s.info);
    const int depth = png_get_bit_depth(s.png, s.info);
    // Only 1-bit grey without a transparency chunk stays packed at one bit per pixel.
    const bool bilevel = type == PNG_COLOR_TYPE_GRAY && depth == 1 && !png_get_valid(s.png, s.info, PNG_INFO_tRNS);
    if (!bilevel) {
        png_set_palette_to_rgb(s.png);
        png_set_expand_gray_1_2_4_to_8(s.png);
        png_set_tRNS_to_alpha(s.png);
    }
    const uint16_t probe = 1;
    // PNG stores 16-bit samples big-endian. The probe's first byte is 1 only on little-endian
    // hosts, where the bytes are swapped.
    if (depth == 16 && *reinterpret_cast<const uint8_t*>(&probe) == 1) png_set_swap(s.png);  // host order
    png_read_update_info(s.png, s.info);
    image->width = png_get_image_width(s.png, s.info);
    image->height = png_get_image_height(s.png, s.info);
    image->bitsPerSample = bilevel ? 1 : png_get_bit_depth(s.png, s.info);
    switch (png_get_color_type(s.png, s.info)) {
    case PNG_COLOR_TYPE_GRAY: image->colorSpace = bilevel ? 1 : 2; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: image->colorSpace = 3; break;
    case PNG_COLOR_TYPE_RGB: image->colorSpace = 8; break;
    default: image->colorSpace = 7; break;
    }
    image->rowBytes = png_get_rowbytes(s.png, s.info);
    // A page's lines reach the module in 32-bit sizes: a larger image is
    // refused before its memory is asked for.
    if (uint64_t{image->rowBytes} * image->height > 0xFFFFFFFFu) {
        std::fprintf(stderr, "zantiff: %s: the image is larger than 4 GiB\n", path.c_str());
        return false;
    }
    image->pixels.resize(static_cast<size_t>(image->rowBytes * image->height));
    std::vector<png_bytep> rows(image->height);
    // Each row pointer addresses the shared buffer at y*rowBytes, so libpng decodes straight into
    // image->pixels.
    for (uint32_t y = 0; y < image->height; ++y) rows[y] = image->pixels.data() + y * image->rowBytes;
    png_read_image(s.png, rows.data());
    png_read_end(s.png, nullptr);
    return true;
}

}  // namespace zantool
