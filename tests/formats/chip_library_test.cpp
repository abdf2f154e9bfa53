/*
 * Loads a chip decoder library at run time, reads one framed message through the decoder it
 * creates, and checks that unusable libraries are refused.
 */
#include <gtest/gtest.h>

#include "chipdecoder/vimo_stream.h"
#include "formats/chip_library.h"

namespace formats_chip_library_tests {

using namespace vimotest;

TEST(ChipLibrary, BindsTheChipDecoderOfItsOwnLibrary)
{
    ChipLibrary library;
    ASSERT_EQ(+library.Load(NEP_VIMO_LIBRARY_PATH), kStatusOk);
    ASSERT_TRUE(library.IsLoaded());

    // Byte 1 of the message comes back below as record.sat, so the 23 checks that the payload
    // reaches the record.
    Bytes ephemeris(92, 0);
    ephemeris[0] = 15;
    ephemeris[1] = 23;
    MemorySource source(Frame(ephemeris));
    vimodec_EngineClass* decoder = library.CreateDecoder(&source);
    ASSERT_NE(decoder, nullptr);
    int32_t kind = -7;
    ASSERT_EQ(decoder->ReadMessage(&kind), 0);
    EXPECT_EQ(kind, kVimoEphemeris);
    VimoEphemerisRecord record{};
    ASSERT_TRUE(decoder->GetMessage(&record, sizeof record));
    EXPECT_EQ(+record.sat, 23u);
    // The source holds a single frame, so the second read ends with -1.
    EXPECT_EQ(decoder->ReadMessage(&kind), -1);
    // The decoder goes back to the library that made it while that library is still loaded.
    library.DeleteDecoder(decoder);
}

TEST(ChipLibrary, MissingLibraryGivesTheFamilyStatus)
{
    ChipLibrary library;
    EXPECT_EQ(+library.Load("/nonexistent/libvimo.so"), kStatusChipFileOpen);
    EXPECT_FALSE(library.IsLoaded());
    MemorySource source;
    EXPECT_EQ(+library.CreateDecoder(&source), nullptr);
    library.DeleteDecoder(nullptr);
    // A library without the decoder exports is refused the same way.
    EXPECT_EQ(+library.Load("libm.so.6"), kStatusChipFileOpen);
}

}  // namespace formats_chip_library_tests
