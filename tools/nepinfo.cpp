// Prints the engine library's version and the kinds its factory makes.
#include <cstdio>

#include "nep/nep.h"

int main()
{
    std::printf("Nep engine library %s\n", NepVersion());
    static const char* const names[] = {"raw file set", "RINEX file", "Kelo file", "Nerix file", "chip-binary file",
                                        "DGPS/RTK processor", "VRS network job", "DGPS pre-processor",
                                        "format converter"};
    for (int kind = 0; kind <= NEP_FORMAT_CONVERTER; ++kind) {
        void* object = NepCreateObject(kind);
        std::printf("  kind %d  %-20s %s\n", kind, names[kind], object ? "available" : "not built yet");
        NepDeleteObject(kind, object);
    }
    return 0;
}
