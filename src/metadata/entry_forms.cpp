/*
 * Decides, before an entry reaches TIFFSetField, whether its form and contents suit the codec's
 * field for its tag. Fields taken through a pointer need a block holding all that the field will
 * read; numeric fields need an entry type of the matching integer or real kind. Rational range
 * checks cover one value, an array of values, or a caller's variadic arguments, and pass every
 * field that is not rational.
 */
#include "metadata/entry_forms.h"

#include <cstring>

namespace zan {
namespace {

// TIFF_IFD and TIFF_UNDEFINED count as integer types here, so U8, U16 and U32 entries are accepted
// for them.
bool IsIntegerType(TIFFDataType type) {
    switch (type) {
    case TIFF_BYTE: case TIFF_SBYTE: case TIFF_SHORT: case TIFF_SSHORT: case TIFF_LONG: case TIFF_SLONG:
    case TIFF_IFD: case TIFF_UNDEFINED:
        return true;
    default:
        return false;
    }
}

bool IsRealType(TIFFDataType type) {
    return type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
}

// The codec takes the field's value through a pointer (a text, an array,
// a counted block) rather than as a number.
bool TakesPointer(const TIFFField* field) {
    // Per-sample tags taken as one value go as a number although their count is variable.
    if (IsOneValueForAllSamples(TIFFFieldTag(field))) return false;
    const int count = TIFFFieldWriteCount(field);
    // Pair tags have a count of 2 but go as two arguments, so they stay numeric.
    return TIFFFieldDataType(field) == TIFF_ASCII || TIFFFieldPassCount(field) || count == TIFF_VARIABLE ||
           count == TIFF_VARIABLE2 || count == TIFF_SPP || (count > 1 && !IsPairTag(TIFFFieldTag(field)));
}

bool BlockFits(const TIFFField* field, const MetadataEntry& e) {
    if (!e.value.block) return false;
    // The text must have a zero byte within its size, since the codec reads up to one.
    if (TIFFFieldDataType(field) == TIFF_ASCII) return e.size > 0 && std::memchr(e.value.block, 0, e.size);
    const int element = TIFFFieldSetGetSize(field);
    const int count = TIFFFieldWriteCount(field);
    if (element < 1) return false;
    uint32_t values = 0;
    // A counted field with entry count 0 and a 10-byte block of 4-byte values counts 2 values; a
    // fixed count of 3 with 4-byte elements needs at least 12 bytes.
    if (TIFFFieldPassCount(field)) values = PassedValueCount(field, e);
    else if (count > 1) values = static_cast<uint32_t>(count);
    else return false;  // a variable count the codec does not pass: its length is unknown
    // The product is taken in 64 bits so a large count cannot wrap past the block size.
    return static_cast<uint64_t>(values) * static_cast<uint64_t>(element) <= e.size &&
           RealsFitField(field, e.value.block, values);
}

bool IsRational(const TIFFField* field) {
    const TIFFDataType type = TIFFFieldDataType(field);
    return type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
}

}  // namespace

bool RealFitsField(const TIFFField* field, double value) {
    if (!field || !IsRational(field)) return true;
    // Comparisons with NaN are false, so NaN fails this range as well.
    if (TIFFFieldDataType(field) == TIFF_RATIONAL) return value >= 0 && value <= 4294967295.0;
    return value >= -2147483647.0 && value <= 2147483647.0;  // false for NaN too
}

bool RealsFitField(const TIFFField* field, const void* values, uint32_t count) {
    if (!field || !IsRational(field)) return true;
    // A set size of 8 means the block holds doubles, otherwise floats; memcpy reads them whatever
    // the block's alignment.
    const bool doubles = TIFFFieldSetGetSize(field) == 8;
    const auto* bytes = static_cast<const unsigned char*>(values);
    for (uint32_t i = 0; i < count; ++i) {
        double value = 0;
        if (doubles) {
            std::memcpy(&value, bytes + 8u * i, 8);
        } else {
            float single = 0;
            std::memcpy(&single, bytes + 4u * i, 4);
            value = single;
        }
        if (!RealFitsField(field, value)) return false;
    }
    return true;
}

bool ArgumentsFitField(const TIFFField* field, va_list args) {
    if (!field || !IsRational(field)) return true;
    va_list copy;
    // A copy is walked so the caller's list stays whole for the TIFFSetField call that follows.
    va_copy(copy, args);
    bool fits = true;
    const int count = TIFFFieldWriteCount(field);
    if (TIFFFieldPassCount(field)) {
        const auto n = va_arg(copy, uint32_t);
        const void* values = va_arg(copy, const void*);
        // A missing array passes; for TIFF_VARIABLE fields only the low 16 bits of the count are
        // used, so 0x10003 checks 3 values.
        fits = !values || RealsFitField(field, values, TIFFFieldWriteCount(field) == TIFF_VARIABLE ? n & 0xFFFF : n);
    } else if (count > 1) {
        const void* values = va_arg(copy, const void*);
        fits = !values || RealsFitField(field, values, static_cast<uint32_t>(count));
    } else {
        // A single variadic value arrives as a double, float arguments being promoted.
        fits = RealFitsField(field, va_arg(copy, double));
    }
    va_end(copy);
    return fits;
}

bool IsOneValueForAllSamples(uint32_t tag) {
    return tag == TIFFTAG_MINSAMPLEVALUE || tag == TIFFTAG_MAXSAMPLEVALUE || tag == TIFFTAG_SAMPLEFORMAT ||
           tag == TIFFTAG_SMINSAMPLEVALUE || tag == TIFFTAG_SMAXSAMPLEVALUE || tag == TIFFTAG_DATATYPE;
}

bool IsPairTag(uint32_t tag) {
    return tag == TIFFTAG_PAGENUMBER || tag == TIFFTAG_HALFTONEHINTS || tag == TIFFTAG_DOTRANGE ||
           tag == TIFFTAG_YCBCRSUBSAMPLING;
}

uint32_t PassedValueCount(const TIFFField* field, const MetadataEntry& e) {
    // The entry's own count wins; otherwise the remainder of the block after whole values is
    // ignored.
    if (e.count) return e.count;
    const int element = TIFFFieldSetGetSize(field);
    return element > 0 ? e.size / static_cast<uint32_t>(element) : 0;
}

int SetBlockEntry(TIFF* tif, const TIFFField* field, const MetadataEntry& e) {
    if (TIFFFieldPassCount(field)) return TIFFSetField(tif, e.tag, PassedValueCount(field, e), e.value.block);
    return TIFFSetField(tif, e.tag, e.value.block);
}

bool EntryFitsField(const TIFFField* field, const MetadataEntry& e) {
    if (!field) return false;
    if (TakesPointer(field)) return e.type == ZAN_METADATA_BLOCK && BlockFits(field, e);
    // SMinSampleValue and SMaxSampleValue take a double whatever type the
    // file stores them in.
    const TIFFDataType type = TIFFFieldSetGetSize(field) == 8 && IsOneValueForAllSamples(TIFFFieldTag(field))
                                  ? TIFF_DOUBLE
                                  : TIFFFieldDataType(field);
    switch (e.type) {
    case ZAN_METADATA_U8: case ZAN_METADATA_U16: case ZAN_METADATA_U32: return IsIntegerType(type);
    case ZAN_METADATA_F32: return IsRealType(type) && RealFitsField(field, e.value.f32);
    case ZAN_METADATA_F64: return IsRealType(type) && RealFitsField(field, e.value.f64);
    // The codec's pseudo-tags (FaxMode) have no file type: they take what
    // the codec delivered for them, an int.
    case ZAN_METADATA_AS_CODEC:
        if (IsRealType(type)) return RealFitsField(field, TIFFFieldSetGetSize(field) == 8 ? e.value.f64 : e.value.u32);
        // A field with no file type is accepted when the codec sets it from a 4-byte value.
        return IsIntegerType(type) || (type == TIFF_NOTYPE && TIFFFieldSetGetSize(field) == 4);
    default: return false;
    }
}

}  // namespace zan
