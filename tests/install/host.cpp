// Creates the conversion job through the factory and checks its interface.
#include <cstdio>

#include "nep/format_converter.h"
#include "nep/nep.h"

int main()
{
    void* object = NepCreateObject(NEP_FORMAT_CONVERTER);
    FormatConverter* job = AsFormatConverter(object);
    if (job == nullptr) return 1;
    const int sets = job->GetFileSetCount();
    NepDeleteObject(NEP_FORMAT_CONVERTER, object);
    std::printf("host linked libnep %s, %d file sets\n", NepVersion(), sets);
    return sets == 0 ? 0 : 1;
}
