// The file-format framework: the buffered stream, the memory I/O set, name
// masks, loading and saving through files, streams and memory, the load and
// save override options, and the messages of failures.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ImagingTestHelpers.h"
#include "Korvane.Imaging.DDS.h"
#include "Korvane.Imaging.TGA.h"
#include "SaveChecks.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Frees every image in List when the test leaves scope, so an ASSERT that returns early leaks
// nothing.
struct IOImages {
    TDynImageDataArray List;
    ~IOImages() { FreeImageDataArray(List); }
};

// Byte i is i * 7 + i / 251 cut to 8 bits; for example i = 300 gives 2100 + 1 = 2101, stored as
// 53. The i / 251 term stops the pattern from repeating every 256 bytes (i = 256 gives 1, not 0),
// so a byte read from the wrong offset is likely to differ.
std::vector<uint8_t> Counting(size_t ACount)
{
    std::vector<uint8_t> bytes(ACount);
    for (size_t i = 0; i < ACount; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

// The numbers below imply a 16384-byte buffer: a read of 20000 bytes empties one whole buffer and
// then refills once.
TEST(ImagingBufferedStream, ReadRefillsOnce)
{
    const std::vector<uint8_t> data = Counting(40000);
    TBytesStream stream(data);
    TBufferedStream buffered(&stream);
    std::vector<uint8_t> out(20000);
    EXPECT_EQ(buffered.Read(out.data(), 20000), 20000);
    // After the refill the buffer starts at 16384, and 20000 - 16384 = 3616 of its bytes have been
    // taken.
    EXPECT_EQ(buffered.BufStart(), 16384);
    EXPECT_EQ(buffered.BufPos(), 3616);
    EXPECT_EQ(out, std::vector<uint8_t>(data.begin(), data.begin() + 20000));
    // Reads stop at the end.
    EXPECT_EQ(buffered.Seek(-5, smFromEnd), 39995);
    // The position is 39995, so a request for 100 bytes is cut to the 5 bytes left before 40000.
    EXPECT_EQ(buffered.Read(out.data(), 100), 5);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), std::vector<uint8_t>(data.end() - 5, data.end()));
    EXPECT_EQ(buffered.Read(out.data(), 100), 0);
    // Origin 3 is none of the seek modes, so Seek throws.
    EXPECT_THROW(buffered.Seek(0, 3), Exception);
}

// Exactly one buffer's worth is written, which goes to the stream at once rather than waiting in
// the buffer.
TEST(ImagingBufferedStream, WriteOfAWholeBufferFlushesAtOnce)
{
    TBytesStream stream;
    {
        TBufferedStream buffered(&stream);
        const std::vector<uint8_t> data = Counting(16384);
        EXPECT_EQ(buffered.Write(data.data(), 16384), 16384);
        // The buffer has moved past the flushed bytes and holds nothing, while the stream already
        // has every byte before the buffered stream is destroyed.
        EXPECT_EQ(buffered.BufStart(), 16384);
        EXPECT_EQ(buffered.BytesInBuf(), 0);
        EXPECT_EQ(stream.Size(), 16384);
        EXPECT_EQ(stream.Bytes(), data);
    }
    // Destroying the buffered stream leaves the underlying stream positioned just after the
    // written data.
    EXPECT_EQ(stream.Position(), 16384);
}

TEST(ImagingBufferedStream, WritesAndSeeksMeetTheStreamContents)
{
    // Writes over existing data, across buffer ends and past the end, read back through the buffer.
    std::vector<uint8_t> expect = Counting(20000);
    // The stream starts as a copy of expect; expect then models each write so the two can be
    // compared at the end.
    TBytesStream stream(expect);
    {
        TBufferedStream buffered(&stream);
        const struct {
            int64_t Position;
            size_t Count;
            uint8_t Value;
        } writes[] = {{100, 10, 0xAA}, {16380, 10, 0xBB}, {19995, 20, 0xCC}, {40000, 3, 0xDD}, {5, 1, 0xEE}};
        for (const auto& w : writes) {
            const std::vector<uint8_t> bytes(w.Count, w.Value);
            buffered.Seek(w.Position, smFromBeginning);
            ASSERT_EQ(buffered.Write(bytes.data(), int64_t(w.Count)), int64_t(w.Count));
            // Growing with zeros means the gap a write past the end leaves is expected to read
            // back as zeros; the write at 40000 grows expect from 20015 to 40003 bytes.
            if (expect.size() < w.Position + w.Count) expect.resize(w.Position + w.Count, 0);
            std::memset(expect.data() + w.Position, w.Value, w.Count);
        }
        EXPECT_EQ(buffered.Size(), int64_t(expect.size()));
        std::vector<uint8_t> back(expect.size());
        buffered.Seek(0, smFromBeginning);
        EXPECT_EQ(buffered.Read(back.data(), int64_t(back.size())), int64_t(back.size()));
        EXPECT_EQ(back, expect);
    }
    // Once the buffered stream is gone, the underlying stream holds exactly the modelled bytes, so
    // every buffered write reached it.
    EXPECT_EQ(stream.Bytes(), expect);
}

TEST(ImagingMemoryIO, MovesNoBytesOutsideTheBlock)
{
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The record holds the block, the position 0 and the size 8.
    TMemoryIORecord record{block, 0, 8};
    uint8_t out[16] = {};
    // A read is cut at the block's end, giving 8 of the 16 bytes asked for.
    EXPECT_EQ(MemoryIO.Read(&record, out, 16), 8);
    EXPECT_TRUE(MemoryIO.AtEnd(&record));
    // Seeking is not clamped: 8 - 100 gives -92, and reads and writes at a negative position move
    // nothing.
    EXPECT_EQ(MemoryIO.Seek(&record, -100, smFromCurrent), -92);
    EXPECT_EQ(MemoryIO.Read(&record, out, 4), 0);
    EXPECT_EQ(MemoryIO.Write(&record, out, 4), 0);
    EXPECT_EQ(MemoryIO.Seek(&record, 6, smFromBeginning), 6);
    // At position 6 only 2 bytes remain, so a write of 4 stores 2.
    EXPECT_EQ(MemoryIO.Write(&record, out, 4), 2);
    // A position past the end is allowed (8 + 1000) but reads nothing.
    EXPECT_EQ(MemoryIO.Seek(&record, 1000, smFromEnd), 1008);
    EXPECT_EQ(MemoryIO.Read(&record, out, 4), 0);
}

// A format's test reads the header and gives the position back, whatever
// the handle holds: a whole file, a cut one, one further into the handle, one
// whose reads fail (a read of -1 bytes must move the position nowhere).
TEST(ImagingFileFormats, FormatTestsKeepThePosition)
{
    // Memory handles whose every read fails.
    TImageIOFunctions failingReads = MemoryIO;
    // Every read through these functions reports -1, which stands for a failed read.
    failingReads.Read = [](TImageHandle, void*, int64_t) -> int64_t { return -1; };
    const TImageIOFunctions saved = GIO;
    // Restores the global I/O functions even when an ASSERT leaves the loop early, so later tests
    // see the normal set.
    struct TRestore {
        TImageIOFunctions Saved;
        ~TRestore() { GIO = Saved; }
    } restore{saved};

    TDDSFileFormat dds;
    TTargaFileFormat tga;
    for (TImageFileFormat* format : std::initializer_list<TImageFileFormat*>{&dds, &tga}) {
        SCOPED_TRACE(format->Name());
        IOImages images;
        images.List.resize(1);
        CreateImageData(4, 3, ifA8R8G8B8, images.List[0]);
        std::vector<uint8_t> file(4096);
        int64_t size = int64_t(file.size());
        // The size goes in as the capacity (4096) and comes back as the bytes actually written,
        // which then trims the file.
        ASSERT_TRUE(format->SaveToMemory(file.data(), size, images.List));
        file.resize(size_t(size));
        // The same file behind three bytes that belong to something else.
        std::vector<uint8_t> behind{9, 9, 9};
        behind.insert(behind.end(), file.begin(), file.end());
        // These are taken as the header lengths: 128 for DDS, 18 for TGA. A handle exactly that
        // long passes, and one byte fewer fails.
        const int64_t header = format == &dds ? 128 : 18;
        struct TCase {
            const char* Name;
            std::vector<uint8_t>* Bytes;
            int64_t Start, Size;
            bool Expected;
        };
        // Each case runs TestFormat on a memory handle, starting at Start and holding Size bytes
        // of Bytes.
        const TCase cases[] = {
            {"whole file", &file, 0, size, true},
            {"header only", &file, 0, header, true},
            {"cut inside the header", &file, 0, header - 1, false},
            {"empty", &file, 0, 0, false},
            {"behind other bytes", &behind, 3, int64_t(behind.size()), true},
            {"position at the end", &file, size, size, false},
        };
        // TestFormat reads through the global GIO, so the memory functions must be installed
        // before the handles are tried.
        GIO = MemoryIO;
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            TMemoryIORecord record{c.Bytes->data(), c.Start, c.Size};
            EXPECT_EQ(format->TestFormat(&record), c.Expected);
            // Whatever the result, the position is back where it started.
            EXPECT_EQ(record.Position, c.Start);
        }
        GIO = failingReads;
        // Position 5 checks that a failed read does not move the position to 5 + (-1) or anywhere
        // else.
        TMemoryIORecord failing{file.data(), 5, size};
        EXPECT_FALSE(format->TestFormat(&failing));
        EXPECT_EQ(failing.Position, 5);
        GIO = saved;
    }
}

// From the cases, matching ignores case by default, a ? matches one character or none, * matches
// any run, and an empty mask matches every name.
TEST(ImagingFileFormats, NameMasks)
{
    const struct {
        const char* Name;
        const char* Mask;
        bool Match;
    } cases[] = {
        {"TEX.DDS", "*.dds", true}, {"tex.dds.bak", "*.dds", false}, {"a", "a?", true},
        {"ab", "a?", true},         {"abc", "a?", false},            {"anything", "", true},
        {"x.tga", "*", true},       {"abcabd", "*ab?", true},        {"abcabd", "**c*d", true},
        {"abcabd", "*x*", false},   {"a", "a**??*", true},       {"ab", "a*c", false},          {"a", "a**", true},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchFileNameMask(c.Name, c.Mask), c.Match) << c.Name << " " << c.Mask;
    // The third argument makes the match case-sensitive, so upper-case TEX.DDS no longer matches
    // *.dds.
    EXPECT_FALSE(MatchFileNameMask("TEX.DDS", "*.dds", true));

    TDDSFileFormat dds;
    EXPECT_TRUE(dds.TestFileName("/some/folder/TEX.DDS"));
    // Only the last path component is matched, so a folder named tex.dds does not count.
    EXPECT_FALSE(dds.TestFileName("tex.dds/other.tga"));
    EXPECT_EQ(dds.Extensions(), std::vector<std::string>{"dds"});
    EXPECT_EQ(dds.Masks(), std::vector<std::string>{"*.dds"});
}

TEST(ImagingFileFormats, RegisteredFormats)
{
    const auto& formats = ImageFileFormats();
    // Exactly two formats are registered, in this order; only DDS holds several images in a file.
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0]->Name(), "DirectDraw Surface");
    EXPECT_TRUE(formats[0]->IsMultiImageFormat());
    EXPECT_EQ(formats[1]->Name(), "Truevision Targa Image");
    EXPECT_FALSE(formats[1]->IsMultiImageFormat());
}

TEST(ImagingFileFormats, InvalidStreamKeepsItsPositionAndSaysWhy)
{
    // 300 bytes of 0x41 at position 7 are no DDS file; the load must throw, restore position 7,
    // and free and empty the list it was given.
    TBytesStream stream(std::vector<uint8_t>(300, 0x41));
    stream.SetPosition(7);
    TDDSFileFormat format;
    IOImages images;
    images.List.resize(1);
    CreateImageData(2, 2, ifGray8, images.List[0]); // freed by the failed load
    try {
        format.LoadFromStream(&stream, images.List);
        FAIL() << "loaded";
    } catch (const EImagingError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Error while loading images from stream ", 0), 0u) << text;
        EXPECT_NE(text.find("(file format: dds). Exception Message: Stream "), std::string::npos) << text;
        EXPECT_NE(text.find("does not contain valid image in \"DirectDraw Surface\" format."), std::string::npos)
            << text;
    }
    EXPECT_EQ(stream.Position(), 7);
    EXPECT_TRUE(images.List.empty());
}

TEST(ImagingFileFormats, MissingFileIsALoadError)
{
    TTargaFileFormat format;
    IOImages images;
    try {
        // A missing file is reported by an EImagingError, not by a false return.
        format.LoadFromFile("/nonexistent/folder/x.tga", images.List);
        FAIL() << "loaded";
    } catch (const EImagingError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error while loading images from file \"/nonexistent/folder/x.tga\" "
                                              "(file format: tga). Exception Message: ",
                                              0),
                  0u)
            << e.what();
    }
}

// Three gray images, 2, 3 and 4 pixels wide, filled with 0, 10 and 20.
TEST(ImagingFileFormats, SingleImageFormatWritesOneFilePerImage)
{
    const test::TempFolder temp;
    const std::filesystem::path& folder = temp.Folder();
    IOImages images;
    images.List.resize(3);
    for (int i = 0; i < 3; ++i) {
        CreateImageData(2 + i, 1, ifGray8, images.List[size_t(i)]);
        std::memset(images.List[size_t(i)].Bits, 10 * i, size_t(images.List[size_t(i)].Size));
    }
    TTargaFileFormat format;
    ASSERT_TRUE(format.SaveToFile((folder / "tex.tga").string(), images.List));
    // TGA holds one image per file, so the name is numbered per image (tex000.tga to tex002.tga)
    // and tex.tga itself is never written.
    EXPECT_FALSE(std::filesystem::exists(folder / "tex.tga"));
    for (int i = 0; i < 3; ++i) {
        const std::string name = (folder / ("tex00" + std::to_string(i) + ".tga")).string();
        IOImages loaded;
        ASSERT_TRUE(format.LoadFromFile(name, loaded.List)) << name;
        EXPECT_EQ(loaded.List[0].Width, 2 + i);
        EXPECT_EQ(static_cast<uint8_t*>(loaded.List[0].Bits)[0], 10 * i);
    }

    // Into a stream the images go one after another.
    TBytesStream stream;
    ASSERT_TRUE(format.SaveToStream(&stream, images.List));
    // Three 18-byte headers plus 2 + 3 + 4 gray bytes make 63 bytes.
    EXPECT_EQ(stream.Size(), 3 * 18 + 2 + 3 + 4);
}

TEST(ImagingFileFormats, SavingThroughALinkReplacesItsTargetKeepingTheModeAndTheLink)
{
    TempFolder folder;
    const std::string target = folder.Path("target.tga"), link = folder.Path("link.tga");
    {
        std::ofstream(target, std::ios::binary) << "previous";
    }
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // The link holds a relative target, resolved inside the same folder.
    std::filesystem::create_symlink("target.tga", link);
    TestImage gray(2, 1, ifGray8, {10, 20});
    TTargaFileFormat format;
    const TDynImageDataArray list = {gray.Data};
    ASSERT_TRUE(format.SaveToFile(link, list));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The target keeps its 0600 mode, the link stays a link, and the target now holds the new
    // image instead of "previous".
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
    IOImages loaded;
    ASSERT_TRUE(format.LoadFromFile(target, loaded.List));
    EXPECT_EQ(loaded.List[0].Width, 2);
    EXPECT_EQ(static_cast<uint8_t*>(loaded.List[0].Bits)[1], 20);
}

// Image files of both formats the library writes, of an image larger than a
// pipe holds at once.
std::vector<TSaver> ImageFileSavers()
{
    // 160 * 120 * 4 = 76800 bytes. The shared pointer keeps the image alive in each saver after
    // this function returns.
    auto image = std::make_shared<TestImage>(160, 120, ifA8R8G8B8, Counting(160 * 120 * 4));
    const auto saver = [image](const char* AName, const char* AExtension, std::shared_ptr<TImageFileFormat> AFormat) {
        return TSaver{AName, AExtension, [image, AFormat](const std::string& APath) {
                          const TDynImageDataArray list = {image->Data};
                          // A false result is turned into an exception so the shared save checks
                          // see the failure.
                          if (!AFormat->SaveToFile(APath, list)) throw Exception("the image was not saved");
                      }};
    };
    return {saver("DDS image file", ".dds", std::make_shared<TDDSFileFormat>()),
            saver("TGA image file", ".tga", std::make_shared<TTargaFileFormat>())};
}

TEST(ImagingFileFormats, AnImageFileSavedOntoAPipeIsWrittenIntoIt)
{
    TempFolder folder;
    for (const TSaver& saver : ImageFileSavers()) {
        SCOPED_TRACE(saver.Name);
        // An empty string means the save into a pipe showed no problem.
        EXPECT_EQ(SaveIntoPipeProblem(folder.Folder().string(), saver), "");
    }
}

TEST(ImagingFileFormats, AnImageFileSavedByAMemberOfItsGroupKeepsTheGroup)
{
    ExpectSavesKeepTheGroup(ImageFileSavers());
}

TEST(ImagingFileFormats, AnImageFileSavedKeepsWhatTheFileCarries)
{
    ExpectSavesKeepWhatTheFileCarries(ImageFileSavers());
}

// A save killed while it writes an image file in place leaves a whole file,
// or the old bytes whole beside it.
TEST(ImagingFileFormats, AKilledSaveOfAnImageFileLeavesAWholeFile)
{
    // The file to be replaced starts as 200000 bytes of 'o'.
    ExpectKilledSavesLeaveAWholeFile(ImageFileSavers(), {std::string(200000, 'o')}, false);
}

TEST(ImagingFileFormats, FileRoundTripThroughTheBuffer)
{
    // Larger than the buffer, so the file goes through several refills and flushes.
    const test::TempFolder temp;
    const std::string name = temp.Path("big.dds");
    IOImages images;
    images.List.resize(1);
    CreateImageData(100, 70, ifA8R8G8B8, images.List[0]);
    const std::vector<uint8_t> pixels = Counting(size_t(images.List[0].Size));
    std::memcpy(images.List[0].Bits, pixels.data(), pixels.size());
    TDDSFileFormat format;
    ASSERT_TRUE(format.SaveToFile(name, images.List));
    // The file is the 128-byte header followed by the raw pixels: 28128 bytes.
    EXPECT_EQ(std::filesystem::file_size(name), 128u + pixels.size());
    IOImages loaded;
    ASSERT_TRUE(format.LoadFromFile(name, loaded.List));
    const uint8_t* bits = static_cast<uint8_t*>(loaded.List[0].Bits);
    EXPECT_EQ(std::vector<uint8_t>(bits, bits + loaded.List[0].Size), pixels);
}

TEST(ImagingFileFormats, MemoryTooSmallIsASaveError)
{
    IOImages images;
    images.List.resize(1);
    CreateImageData(4, 4, ifA8R8G8B8, images.List[0]);
    TDDSFileFormat format;
    std::vector<uint8_t> buffer(100);
    // 100 bytes cannot hold even the 128-byte header, so the first write already fails, and the
    // message names both counts.
    int64_t size = 100;
    try {
        format.SaveToMemory(buffer.data(), size, images.List);
        FAIL() << "saved";
    } catch (const EImagingError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Error while saving images to memory ", 0), 0u) << text;
        EXPECT_NE(text.find("(100 Bytes) (file format: dds). Exception Message: Only 100 of 128 bytes"),
                  std::string::npos)
            << text;
    }
    // Invalid images and formats that cannot save are refused without an exception.
    TDynImageDataArray none;
    // An empty list is refused with false, not with an exception.
    EXPECT_FALSE(format.SaveToMemory(buffer.data(), size, none));
    TImageFileFormat base;
    // The base format can neither save nor load, so both calls give false.
    EXPECT_FALSE(base.SaveToMemory(buffer.data(), size, images.List));
    EXPECT_FALSE(base.LoadFromMemory(buffer.data(), 100, images.List));
}

TEST(ImagingFileFormats, LoadAndSaveOverrideFormats)
{
    // Options set below are undone by the matching Pop.
    ASSERT_TRUE(ImageOptionStack().Push());
    TestImage gray(2, 1, ifGray8, {10, 20});
    TTargaFileFormat format;
    SetImageOption(ImagingSaveOverrideFormat, ifA8R8G8B8);
    std::vector<uint8_t> buffer(256);
    int64_t size = int64_t(buffer.size());
    TDynImageDataArray list = {gray.Data};
    ASSERT_TRUE(format.SaveToMemory(buffer.data(), size, list));
    // Byte 16 of a TGA header is the bits per pixel, so 32 shows the Gray8 image was converted
    // before saving.
    EXPECT_EQ(buffer[16], 32); // saved as A8R8G8B8
    SetImageOption(ImagingLoadOverrideFormat, ifGray8);
    IOImages loaded;
    // The load override turns the 32-bit file back into Gray8, and the gray value 20 survives the
    // round trip.
    ASSERT_TRUE(format.LoadFromMemory(buffer.data(), size, loaded.List));
    EXPECT_EQ(loaded.List[0].Format, ifGray8);
    EXPECT_EQ(static_cast<uint8_t*>(loaded.List[0].Bits)[1], 20);
    ASSERT_TRUE(ImageOptionStack().Pop());
    // After the Pop, both overrides are back to 0.
    EXPECT_EQ(GetImageOption(ImagingLoadOverrideFormat), 0);
    EXPECT_EQ(GetImageOption(ImagingSaveOverrideFormat), 0);
}

} // namespace
