// Network message files: every message peeked at and read by its kind, one
// in four skipped, one pushed back and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "vrs/vrs_net_msg_file.h"

namespace {

// Reads the message the peek named; false when reading has ended.
bool ReadOne(NetworkMsgFile& file, std::int16_t number, bool pushBack)
{
    switch (number) {
    case 1014: {
        NetMsg1014 m;
        if (!file.ReadMsg1014(&m)) return false;
        return !pushBack || (file.UnreadMsg1014(&m) && file.ReadMsg1014(&m));
    }
    case 1015: {
        NetMsg1015 m;
        if (!file.ReadMsg1015(&m)) return false;
        return !pushBack || (file.UnreadMsg1015(&m) && file.ReadMsg1015(&m));
    }
    case 1016: {
        NetMsg1016 m;
        if (!file.ReadMsg1016(&m)) return false;
        return !pushBack || (file.UnreadMsg1016(&m) && file.ReadMsg1016(&m));
    }
    case 1017: {
        NetMsg1017 m;
        if (!file.ReadMsg1017(&m)) return false;
        return !pushBack || (file.UnreadMsg1017(&m) && file.ReadMsg1017(&m));
    }
    default: return file.SkipMsg();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::WriteScratch("fuzz.net", data, size);
    NetworkMsgFile file;
    if (!file.Open(path.c_str())) return 0;
    std::size_t steps = 0;
    for (std::int16_t number = file.PeekMsgNumber(); number > 0; number = file.PeekMsgNumber()) {
        fuzz::CheckProgress(++steps, size / 7 + 1, "network messages");
        const bool ok = steps % 4 == 0 ? file.SkipMsg() : ReadOne(file, number, steps % 4 == 1);
        if (!ok) break;
    }
    return 0;
}
