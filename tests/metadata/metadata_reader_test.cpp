// The metadata list a host receives from zanTIFFGetInfo.

#include "../read/read_support.h"
#include "pivlo/pivlo.h"

namespace {

using namespace zantest;

// An entry's group, type, size and count.
using EntryForm = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

// A reading job with a metadata list from the test allocator.
class MetadataJob : public ReadJob {
    MetadataList* list_ = pivloCreateMetadataList(TestAllocator::Alloc, TestAllocator::Free);

public:
    explicit MetadataJob(const Bytes& tiff, SourceKind kind = SourceKind::Memory)
        : ReadJob(tiff, kind) { host()->metadataList = list_; }
    ~MetadataJob() { pivloDestroyMetadataList(list_); }
    // The tags of the entries of `group`, in list order.
    std::vector<uint32_t> Tags(uint32_t group) const {
        std::vector<uint32_t> tags;
        for (const MetadataEntry* e = pivloMetadataListFirst(list_); e; e = e->next)
            if (e->group == group) tags.push_back(e->tag);
        return tags;
    }
    const MetadataEntry* Find(uint32_t tag) const {
        const MetadataEntry* e = pivloMetadataListFirst(list_);
        while (e && e->tag != tag) e = e->next;
        return e;
    }
};

Bytes DescribedPage() {
    return OnePage({.description = "described", .documentName = "name", .xResolution = 300, .yResolution = 150,
                    .resolutionUnit = RESUNIT_INCH, .iccProfile = Bytes(40, 9)});
}

TEST(MetadataReading, TagsArriveInTableOrderAndTheirFormsUnlessTheSourceIsAStream) {
    // Texts and arrays as blocks (arrays with their count), rationals as
    // floats, the unit as a short, a copy of the ICC profile; EXIF tags from
    // their directory, the image directory current again. A stream source
    // gives no EXIF tags and a warning.
    MetadataJob page(DescribedPage()), exif(MakeExifTiff()), stream(MakeExifTiff(), SourceKind::StreamBuffer);
    for (MetadataJob* job : {&page, &exif, &stream}) ASSERT_EQ(job->GetInfo(), 1);
    EXPECT_EQ(page.Tags(ZAN_METADATA_IMAGE), (std::vector<uint32_t>{269, 270, 282, 283, 296}));
    EXPECT_EQ(page.Tags(ZAN_METADATA_ICC), std::vector<uint32_t>{TIFFTAG_ICCPROFILE});
    EXPECT_NE(page.Find(TIFFTAG_ICCPROFILE)->value.block, page->iccProfile);
    EXPECT_TRUE(page.Tags(ZAN_METADATA_EXIF).empty());
    const auto f32 = [](float f) { return Bytes(reinterpret_cast<uint8_t*>(&f), reinterpret_cast<uint8_t*>(&f) + 4); };
    const auto text = [](const char* t) { return Bytes(t, t + std::strlen(t) + 1); };
    const struct Case { MetadataJob* job; uint32_t tag; EntryForm form; Bytes value; } cases[] = {
        {&page, 270, {ZAN_METADATA_IMAGE, ZAN_METADATA_BLOCK, 10, 0}, text("described")},
        {&page, 282, {ZAN_METADATA_IMAGE, ZAN_METADATA_F32, 1, 0}, f32(300)},
        {&page, 296, {ZAN_METADATA_IMAGE, ZAN_METADATA_U16, 1, 0}, {RESUNIT_INCH, 0}},
        {&page, TIFFTAG_ICCPROFILE, {ZAN_METADATA_ICC, ZAN_METADATA_BLOCK, 40, 0}, Bytes(40, 9)},
        {&exif, EXIFTAG_EXIFVERSION, {ZAN_METADATA_EXIF, ZAN_METADATA_BLOCK, 4, 0}, {'0', '2', '3', '1'}},
        {&exif, EXIFTAG_ISOSPEEDRATINGS, {ZAN_METADATA_EXIF, ZAN_METADATA_BLOCK, 6, 3}, {100, 0, 200, 0, 144, 1}},
        {&exif, EXIFTAG_FNUMBER, {ZAN_METADATA_EXIF, ZAN_METADATA_F32, 4, 0}, f32(2.8f)},
        {&exif, EXIFTAG_DATETIMEORIGINAL, {ZAN_METADATA_EXIF, ZAN_METADATA_BLOCK, 20, 0}, text("2024:05:06 07:08:09")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const MetadataEntry* e = c.job->Find(c.tag);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(EntryForm(e->group, e->type, e->size, e->count), c.form);
        const auto* at = e->type == ZAN_METADATA_BLOCK ? static_cast<const uint8_t*>(e->value.block) : e->value.bytes;
        EXPECT_EQ(Bytes(at, at + c.value.size()), c.value);
    }
    EXPECT_EQ(TIFFCurrentDirectory(exif->tiff), 0u);
    EXPECT_TRUE(stream.Tags(ZAN_METADATA_EXIF).empty());
    EXPECT_EQ(stream.host().Warnings(), std::vector<std::string>{"EXIF data of a stream source is not read."});
    for (MetadataJob* job : {&exif, &stream}) EXPECT_EQ(job->ReadAll().size(), 8u);
}

TEST(MetadataReading, ListFailuresAreReportedAndThePageStaysUsable) {
    // A failure is named once; the call succeeds, the page stays readable, nothing leaks.
    const int own = [] {  // the job's own allocations for the description come first
        ReadJob plain(DescribedPage());
        TestAllocator::Reset();
        EXPECT_EQ(plain.GetInfo(), 1);
        return TestAllocator::Calls();
    }();
    FailEachAllocation([&](int n) {
        MetadataJob job(DescribedPage());
        FailAllocation(own + n);
        EXPECT_EQ(job.GetInfo(), 1);
        if (TestAllocator::Calls() < own + n) return true;
        const std::vector<std::string> errors = job.Errors(),
                                       named = {"Memory allocation error", "Error in storing metadata",
                                                "Error in reading metadata"};
        EXPECT_TRUE(errors.size() == 1 && std::count(named.begin(), named.end(), errors[0])) << testing::PrintToString(errors);
        EXPECT_EQ(job.ReadAll().size(), 8u);
        return false;
    });
}

}  // namespace
