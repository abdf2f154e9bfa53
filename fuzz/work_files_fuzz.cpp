// The files the engines read back from their work folder: one input read as
// a pass solution file of the PPP engine (whole records or nothing) and
// as the RTK engine's solution and compare records.  A record read back
// writes out to the bytes it was read from, so a run's files mean what the
// run wrote.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "records/epoch_solution_ppp.h"
#include "rtk/pass_records.h"

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Padding bytes of a record are not kept, so what is compared is a record
// written once against the same record read and written again.
template <std::size_t Size, class Record>
void RoundTrip(const uint8_t* data, std::size_t size, Record (*decode)(const uint8_t*),
               void (*encode)(const Record&, uint8_t*))
{
    for (std::size_t at = 0; at + Size <= size; at += Size) {
        uint8_t out[Size];
        encode(decode(data + at), out);
        const Record again = decode(out);
        uint8_t twice[Size];
        encode(again, twice);
        if (std::memcmp(out, twice, Size) != 0) Fail("a record read back writes other bytes");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::WriteScratch("pFILEBw.sol", data, size);
    std::vector<EpochSolutionPpp> records;
    const bool read = ReadEpochSolutionFile(path, records);
    if (!read && !records.empty()) Fail("a refused pass file left records");
    if (read && records.size() * kEpochSolutionPppSize != size) Fail("a pass file read in part");
    RoundTrip<kEpochSolutionPppSize>(data, size, &DecodeEpochSolutionPpp, &EncodeEpochSolutionPpp);
    RoundTrip<kEpochSolutionSize>(data, size, &DecodeEpochSolution, &EncodeEpochSolution);
    RoundTrip<kCompareRecordSize>(data, size, &DecodeCompareRecord, &EncodeCompareRecord);
    return 0;
}
