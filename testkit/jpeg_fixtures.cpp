/*
 * Builds JPEG test data with libjpeg and decodes it back. MakeJpegTiff compresses each strip as
 * its own JPEG stream, optionally against tables written once, and stores the streams raw through
 * libtiff. MakeJpeg writes one whole stream, and WritePhotoJpeg streams a large noisy image to a
 * file. The generated pixels come from JpegSourceSample, except in the photo. DecodeJpeg turns
 * libjpeg's error exits into a longjmp, and DecodeJpegStrips splices the page's tables onto each
 * strip before decoding it.
 */
#include "testkit/jpeg_fixtures.h"

#include <cstdio>
#include <csetjmp>
#include <cstdlib>

#include <jpeglib.h>
#include <tiffio.h>

namespace zantest {
namespace {

struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Casts the error manager pointer back to its ErrorJump, which works because manager is the first
// member, and jumps to the setjmp in DecodeJpeg so a libjpeg error never returns into the decoder.
void JumpOut(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }

// Bytes libjpeg wrote to memory, taken over.
Bytes TakeMemory(unsigned char*& data, unsigned long size) {
    Bytes bytes(data, data + size);
    std::free(data);
    data = nullptr;
    return bytes;
}

}  // namespace

uint8_t JpegSourceSample(uint32_t x, uint32_t y, int component) {
    // For x 1, y 1 and component 0 the sum is 3 + 2 + 0 + 1 = 6; component 2 adds 120, giving 126.
    // The & 0xFF wraps larger sums into a byte.
    return static_cast<uint8_t>((x * 3 + y * 2 + component * 60 + (x * y) % 7) & 0xFF);
}

Bytes MakeJpegTiff(const JpegPageLayout& layout) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    c.image_width = layout.width;
    c.input_components = layout.components;
    c.in_color_space = layout.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    if (layout.components == 3) jpeg_set_colorspace(&c, layout.rgb ? JCS_RGB : JCS_YCbCr);
    jpeg_set_quality(&c, 90, TRUE);
    // Only the luma factors are set here, and grey is forced to 1 x 1. The chroma components keep
    // the 1 x 1 factors that jpeg_set_colorspace gave them.
    c.comp_info[0].h_samp_factor = layout.components == 1 ? 1 : layout.h;
    c.comp_info[0].v_samp_factor = layout.components == 1 ? 1 : layout.v;
    c.restart_interval = static_cast<unsigned>(layout.restartInterval);
    c.image_height = layout.rowsPerStrip;  // for the tables; each strip sets its own
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    Bytes tables;
    // jpeg_write_tables emits a stream of tables only and marks them as sent, which lets the
    // strips below leave them out.
    if (layout.tables) {
        jpeg_mem_dest(&c, &memory, &size);
        jpeg_write_tables(&c);
        tables = TakeMemory(memory, size);
    }
    std::vector<Bytes> strips;
    for (uint32_t top = 0; top < layout.height; top += layout.rowsPerStrip) {
        const uint32_t rows = std::min(layout.rowsPerStrip, layout.height - top);
        c.image_height = rows;
        jpeg_mem_dest(&c, &memory, &size);
        // With FALSE, only tables not yet marked sent are written, so each strip becomes an
        // abbreviated stream that relies on JPEGTables. With wholeStrips, or with no shared
        // tables, every strip carries full tables.
        jpeg_start_compress(&c, layout.tables && !layout.wholeStrips ? FALSE : TRUE);
        Bytes row(static_cast<size_t>(layout.width) * layout.components);
        for (uint32_t y = top; y < top + rows; ++y) {
            for (uint32_t x = 0; x < layout.width; ++x)
                for (int k = 0; k < layout.components; ++k) row[x * layout.components + k] = JpegSourceSample(x, y, k);
            JSAMPROW pointer = row.data();
            jpeg_write_scanlines(&c, &pointer, 1);
        }
        jpeg_finish_compress(&c);
        strips.push_back(TakeMemory(memory, size));
    }
    jpeg_destroy_compress(&c);

    TempFile file;
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.components);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 layout.components == 1 ? PHOTOMETRIC_MINISBLACK : layout.rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_YCBCR);
    // The subsampling tag repeats the luma factors, so libtiff's view of the chroma layout matches
    // the streams.
    if (layout.components == 3 && !layout.rgb) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, layout.h, layout.v);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    if (!tables.empty()) TIFFSetField(tif, TIFFTAG_JPEGTABLES, static_cast<uint32_t>(tables.size()), tables.data());
    for (uint32_t s = 0; s < strips.size(); ++s)
        TIFFWriteRawStrip(tif, s, strips[s].data(), static_cast<tmsize_t>(strips[s].size()));
    TIFFClose(tif);
    return ReadFileBytes(file.path());
}

Bytes MakeJpeg(const JpegStreamLayout& layout) {
    const JpegPageLayout& page = layout.page;
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    c.image_width = page.width;
    c.image_height = page.height;
    c.input_components = page.components;
    // Four components are fed as CMYK, and jpeg_set_defaults then picks the stored colour space
    // from this input space.
    c.in_color_space = page.components == 1 ? JCS_GRAYSCALE : page.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    if (page.components == 3) jpeg_set_colorspace(&c, page.rgb ? JCS_RGB : JCS_YCbCr);
    jpeg_set_quality(&c, 90, TRUE);
    // Unlike MakeJpegTiff, the luma factors apply even to a grey stream, and the chroma factors
    // come from the layout.
    c.comp_info[0].h_samp_factor = page.h;
    c.comp_info[0].v_samp_factor = page.v;
    if (page.components >= 3) {
        c.comp_info[1].h_samp_factor = layout.cbH;
        c.comp_info[1].v_samp_factor = layout.cbV;
        c.comp_info[2].h_samp_factor = layout.crH;
        c.comp_info[2].v_samp_factor = layout.crV;
    }
    if (layout.densityUnit) {
        c.write_JFIF_header = TRUE;
        c.density_unit = static_cast<UINT8>(layout.densityUnit);
        c.X_density = c.Y_density = static_cast<UINT16>(layout.density);
    }
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &memory, &size);
    jpeg_start_compress(&c, TRUE);
    Bytes row(static_cast<size_t>(page.width) * page.components);
    for (uint32_t y = 0; y < page.height; ++y) {
        for (uint32_t x = 0; x < page.width; ++x)
            for (int k = 0; k < page.components; ++k) row[x * page.components + k] = JpegSourceSample(x, y, k);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&c, &pointer, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return TakeMemory(memory, size);
}

bool WritePhotoJpeg(const char* path) {
    FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    // Rows are made and written one at a time, so only one row of 8000 × 3 = 24000 bytes is ever
    // held.
    constexpr uint32_t kWidth = 8000, kHeight = 6000;
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 96, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(kWidth * 3);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t i = 0; i < row.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            // (i / 3 + y) / 60 gives a diagonal gradient that steps every 60 pixels. Each channel
            // is offset by 40 per component, and the generator's top five bits add noise from 0 to
            // 31.
            row[i] = static_cast<uint8_t>((i / 3 + y) / 60 + (i % 3) * 40 + (noise >> 27));
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&c, &pointer, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(out) == 0;
}

void SetFrameSampling(Bytes& jpeg, int component, int h, int v) {
    // SOF0: FF C0, length, precision, height, width, count, then three bytes
    // a component: id, sampling (h << 4 | v), table.
    for (size_t at = 2; at + 4 < jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
            // After FF C0 come two length bytes, one precision byte, two height bytes, two width
            // bytes and the count. That puts component 0's id at at + 10 and its sampling at at +
            // 11; component 1's sampling is at at + 14.
            const size_t sampling = at + 11 + 3 * static_cast<size_t>(component);
            // Only the first FF C0 pair is used, and the function returns after it even when the
            // target byte lies past the end. A stream without one is left unchanged.
            if (sampling < jpeg.size()) jpeg[sampling] = static_cast<uint8_t>(h << 4 | v);
            return;
        }
}

DecodedJpeg DecodeJpeg(const Bytes& jpeg, bool rgbComponents, bool fancyUpsampling) {
    DecodedJpeg decoded;
    jpeg_decompress_struct d{};
    ErrorJump errors{};
    d.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpOut;
    errors.manager.output_message = [](j_common_ptr) {};
    // A libjpeg error lands here through JumpOut: the object is destroyed and an empty result,
    // with no pixels, is returned.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&d);
        return {};
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_ISLOW;
    d.do_fancy_upsampling = fancyUpsampling ? TRUE : FALSE;
    // Declaring the stream RGB stops libjpeg from converting YCbCr to RGB, which matches how
    // libtiff treats a page of Photometric RGB.
    if (rgbComponents && d.num_components == 3) d.jpeg_color_space = JCS_RGB;
    d.out_color_space = d.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&d);
    decoded.width = d.output_width;
    decoded.height = d.output_height;
    decoded.components = d.output_components;
    decoded.pixels.resize(static_cast<size_t>(d.output_width) * d.output_height * d.output_components);
    while (d.output_scanline < d.output_height) {
        // Each call fills the row at output_scanline, which libjpeg advances, so the rows land top
        // first in one contiguous buffer.
        JSAMPROW row = decoded.pixels.data() + static_cast<size_t>(d.output_scanline) * d.output_width * d.output_components;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return decoded;
}

DecodedJpeg DecodeJpegStrips(const Bytes& tiff) {
    LibtiffView view(tiff);
    TIFF* tif = view.get();
    DecodedJpeg page;
    uint32_t count = 0;
    uint8_t* tables = nullptr;
    uint16_t photometric = 0;
    // The page comes back empty when libtiff cannot open the bytes or when JPEGTables is missing
    // or shorter than four bytes.
    if (!tif || !TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables) || count < 4) return page;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const Bytes head(tables, tables + count - 2);  // without the tables' EOI
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        const Bytes strip = view.Raw(tiff, s);
        if (strip.size() < 2) return {};
        Bytes whole = head;
        // Dropping the tables' trailing EOI and the strip's leading SOI splices them into one
        // stream: SOI, then the tables, then the strip's frame and scan.
        whole.insert(whole.end(), strip.begin() + 2, strip.end());  // without the strip's SOI
        const DecodedJpeg part = DecodeJpeg(whole, photometric == PHOTOMETRIC_RGB);
        if (part.pixels.empty()) return {};
        page.width = part.width;
        page.components = part.components;
        // Strips are stacked: width and components come from the latest strip while the heights
        // add up, so three strips of 16 rows give 48.
        page.height += part.height;
        page.pixels.insert(page.pixels.end(), part.pixels.begin(), part.pixels.end());
    }
    return page;
}

}  // namespace zantest
