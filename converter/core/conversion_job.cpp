/*
 * Creates and releases format converters through the engine's object factory, which deals in
 * untyped pointers.
 */
#include "converter/core/conversion_job.h"

#include "nep/nep.h"

namespace fmconv {

FormatConverter* EngineJobFactory::Create()
{
    void* object = NepCreateObject(NEP_FORMAT_CONVERTER);
    FormatConverter* job = AsFormatConverter(object);
    // An object that is no format converter is given back here, as the caller sees only null.
    if (job == nullptr && object != nullptr) NepDeleteObject(NEP_FORMAT_CONVERTER, object);
    return job;
}

void EngineJobFactory::Destroy(FormatConverter* job)
{
    // The factory's pointer is the object's NepObject base.
    if (job != nullptr) NepDeleteObject(NEP_FORMAT_CONVERTER, static_cast<NepObject*>(job));
}

} // namespace fmconv
