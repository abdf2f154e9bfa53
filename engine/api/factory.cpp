/*
 * These entry points let a host create, probe, run and delete engine objects through void
 * pointers. Creators hold the new object as a NepObject pointer before it becomes void, and
 * NepDeleteObject and the NepObjectAs lookups rely on that exact conversion. The thread procedures
 * recover the engine interface they need from the void pointer and turn its result into an
 * unsigned exit value. Exceptions raised during creation end as a null pointer, so a host tests
 * for null only. The diagnostic handler is separate state, shared by the whole process rather than
 * tied to one object.
 */
#include <memory>
#include <string>
#include <string_view>
#include <new>

#include "convert/format_converter_job.h"
#include "foundation/diagnostics.h"
#include "foundation/text.h"
#include "nep/format_families.h"
#include "formats/tav_file_set.h"
#include "nep/nep.h"
#include "ppp/ppp_processor.h"
#include "rinex/rinex_file.h"
#include "rtk/dgps_processor.h"
#include "session/dgps_preprocessor.h"
#include "vrsjob/vrs_processor.h"

NepObject::~NepObject() = default;

namespace {

// The nothrow form yields null when the object's own memory can't be had, but a constructor may
// still throw, which NepCreateObject catches.
NepObject* MakeObject(int kind)
{
    switch (kind) {
    case NEP_DGPS_PROCESSOR: return new (std::nothrow) DGPSProcessor();
    case NEP_VRS_NETWORK: return new (std::nothrow) VrsNetworkJob();
    case NEP_DGPS_PREPROCESSOR: return new (std::nothrow) PreProcJob();
    case NEP_FORMAT_CONVERTER: return new (std::nothrow) FormatConverterJob();
    default: return MakeFormatFile(kind);  // the file families' objects
    }
}

int Probe(int fileType, const char* path) { return ProbeFormatFile(fileType, path); }

} // namespace

void* NepCreateObject(int kind)
{
    // The unsigned cast turns a negative kind into a huge value, so one comparison rejects both
    // ends: -1 becomes 4294967295 and fails.
    if (static_cast<unsigned>(kind) > static_cast<unsigned>(NEP_FORMAT_CONVERTER)) return nullptr;
    try {
        NepObject* object = MakeObject(kind);
        return object;  // the implicit upcast is what NepObjectAs undoes
    } catch (...) {
        return nullptr;
    }
}

void NepDeleteObject(int kind, void* object)
{
    if (static_cast<unsigned>(kind) > static_cast<unsigned>(NEP_FORMAT_CONVERTER) || object == nullptr) return;
    // The kind only has to lie in range and does not select the type deleted, so the pointer must
    // be one that a creator here returned.
    delete static_cast<NepObject*>(object);
}

int CheckBfile(const char* path) { return Probe(NEP_FILE_B, path); }
int CheckEfile(const char* path) { return Probe(NEP_FILE_E, path); }
int CheckSfile(const char* path) { return Probe(NEP_FILE_S, path); }
int CheckDfile(const char* path) { return Probe(NEP_FILE_D, path); }
int CheckWfile(const char* path) { return Probe(NEP_FILE_W, path); }
int CheckIonfile(const char* path) { return Probe(NEP_FILE_ION, path); }
int CheckObsfile(const char* path) { return Probe(NEP_FILE_RINEX_OBS, path); }
int CheckNavfile(const char* path) { return Probe(NEP_FILE_RINEX_NAV, path); }
int CheckNavgfile(const char* path) { return Probe(NEP_FILE_RINEX_GLO_NAV, path); }
int CheckNavhfile(const char* path) { return Probe(NEP_FILE_RINEX_GEO_NAV, path); }
int CheckMetfile(const char* path) { return Probe(NEP_FILE_RINEX_MET, path); }
int CheckSBASfile(const char* path) { return Probe(NEP_FILE_RINEX_SBAS, path); }
int CheckCompactObsfile(const char* path) { return Probe(NEP_FILE_COMPACT_OBS, path); }
int CheckObsFileExt(const char* path) { return Probe(NEP_FILE_OBS_BY_EXTENSION, path); }
int CheckCorvanefile(const char* path) { return Probe(NEP_FILE_KELO, path); }
int CheckNerixfile(const char* path) { return Probe(NEP_FILE_NERIX, path); }
int CheckVimofile(const char* path) { return Probe(NEP_FILE_CHIP_BINARY, path); }

// A thread procedure given an object of another kind makes no call and returns 0.
unsigned DGPSPreProcThreadProc(void* object)
{
    auto* engine = NepObjectAs<DGPSPreProcessor>(object);
    return engine ? static_cast<unsigned>(engine->Process()) : 0u;
}

namespace {

// A null folder is skipped, which leaves that field at its default instead of assigning from a
// null pointer.
EngineFolders FoldersOf(const char* iniFolder, const char* workFolder)
{
    EngineFolders folders;
    if (iniFolder != nullptr) folders.ini = iniFolder;
    if (workFolder != nullptr) folders.work = workFolder;
    return folders;
}

} // namespace

void* NepCreateDGPSProcessor(const char* iniFolder, const char* workFolder)
{
    try {
        // FoldersOf runs inside the try block because copying the folder texts can throw even
        // though the new itself does not.
        NepObject* object = new (std::nothrow) DGPSProcessor(FoldersOf(iniFolder, workFolder));
        return object;
    } catch (...) {
        return nullptr;
    }
}

void* NepCreatePPPProcessor(const char* iniFolder, const char* workFolder)
{
    try {
        NepObject* object = new (std::nothrow) PppEngine(FoldersOf(iniFolder, workFolder));
        return object;
    } catch (...) {
        return nullptr;
    }
}

void* NepCreateVrsProcessor(const char* iniFolder, const char* workFolder)
{
    try {
        NepObject* object = new (std::nothrow) VrsNetworkJob(FoldersOf(iniFolder, workFolder));
        return object;
    } catch (...) {
        return nullptr;
    }
}

unsigned DGPSProcessThreadProc(void* object)
{
    auto* engine = NepObjectAs<GPSProcessor>(object);
    // Only the low byte of the result survives, so a Process result of -1 is reported as 255.
    return engine ? static_cast<unsigned>(engine->Process()) & 0xFFu : 0u;
}

bool NepGetRunFolder(void* object, char* folder, int size)
{
    // A null from NepObjectAs passes through dynamic_cast as null, so a wrong object and an engine
    // without a PassEngineHost part both reach the same test.
    auto* engine = dynamic_cast<PassEngineHost*>(NepObjectAs<GPSProcessor>(object));
    if (engine == nullptr || folder == nullptr || size <= 0) return false;
    const std::string& run = engine->RunFolder();
    // The equal case is refused because the terminator needs a place: a run folder of 10
    // characters needs a size of at least 11. The caller's buffer is untouched on failure.
    if (run.empty() || run.size() >= static_cast<std::size_t>(size)) return false;
    StrCopyN(folder, run.c_str(), size);
    return true;
}

unsigned VrsProcThreadProc(void* object)
{
    auto* engine = NepObjectAs<VrsProcessor>(object);
    return engine ? static_cast<unsigned>(engine->Process()) : 0u;
}

unsigned FormatConverterThreadProc(void* object)
{
    auto* job = NepObjectAs<FormatConverter>(object);
    return job ? static_cast<unsigned>(job->Run()) : 0u;
}

const char* NepVersion() { return NEP_VERSION_STRING; }

void NepSetDiagnosticHandler(NepDiagnosticHandler handler, void* context)
{
    if (handler == nullptr) {
        SetDiagnosticSink({});
        return;
    }
    // Handler and context are captured by value and the context is not owned, so it must stay
    // valid for as long as this sink is installed.
    SetDiagnosticSink([handler, context](std::string_view text, DiagStream stream) {
        // A string_view need not end in a zero, so the text is copied first. The pointer given to
        // the handler is valid only during that call.
        const std::string line(text);
        handler(context, line.c_str(), stream == DiagStream::Err ? 1 : 0);
    });
}
