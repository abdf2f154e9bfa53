// The factory of the network core: the one place a core is allocated.

#include <new>

#include "vrs/vrs_core.h"

VrsCore* CreateVrsCore(const char* vrsIni, const char* fltIni, bool stateRing, const std::string& workFolder,
                       std::string* optionProblem)
{
    VrsCore* core = nullptr;
    try {
        core = new VrsCore(stateRing, workFolder);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!core->IsValid()) {
        delete core;
        return nullptr;
    }
    std::string problem = core->ReadOptionFiles(vrsIni, fltIni);
    if (optionProblem != nullptr) *optionProblem = std::move(problem);
    return core;
}

void DeleteVrsCore(VrsCore* core) { delete core; }
