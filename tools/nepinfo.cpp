// Prints the engine library's version and the kinds its factory makes.
#include <cstdio>
#include <cstring>

#include "host_text.h"
#include "nep/nep.h"

namespace {

const char* const kUsage =
    "usage: nepinfo [--help]\n"
    "\n"
    "Prints the engine library's version and, for each kind of object its factory\n"
    "makes, whether this build has it.\n"
    "Exit status: 0 printed, 1 standard output could not be written, 2 usage error.\n";

} // namespace

int main(int argc, char** argv)
{
    // The first argument settles the run, since both paths in the body return; without arguments
    // the loop is skipped and the listing follows.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return HostStdoutWritten("nepinfo") ? 0 : 1;
        }
        std::fprintf(stderr, "nepinfo: unknown %s '%s'\nTry 'nepinfo --help' for the options.\n",
                     argv[i][0] == '-' ? "option" : "argument", argv[i]);
        return 2;
    }
    std::printf("Nep engine library %s\n", NepVersion());
    static const char* const names[] = {"raw file set", "RINEX file", "Kelo file", "Nerix file", "chip-binary file",
                                        "DGPS/RTK processor", "VRS network job", "DGPS pre-processor",
                                        "format converter"};
    // The kind number is also the index into names, so a kind added up to NEP_FORMAT_CONVERTER
    // needs its name at the same place in that list.
    for (int kind = 0; kind <= NEP_FORMAT_CONVERTER; ++kind) {
        // Creating the object is itself the test: null is printed as not built yet. The delete
        // below gets the same kind number, and is called with null as well.
        void* object = NepCreateObject(kind);
        std::printf("  kind %d  %-20s %s\n", kind, names[kind], object ? "available" : "not built yet");
        NepDeleteObject(kind, object);
    }
    return HostStdoutWritten("nepinfo") ? 0 : 1;
}
