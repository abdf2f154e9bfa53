/*
 * Opens a shared library at run time and binds the decoder's create and delete functions from it,
 * so that decoders are made and freed by the same library.
 */
#include "formats/chip_library.h"

#include <dlfcn.h>

#include "platform/platform.h"

SharedLibrary::~SharedLibrary()
{
    Close();
}

bool SharedLibrary::Open(const std::string& path)
{
    Close();
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle != nullptr;
}

void SharedLibrary::Close()
{
    if (handle != nullptr) ::dlclose(handle);
    handle = nullptr;
}

void* SharedLibrary::Symbol(const char* name) const
{
    return handle != nullptr ? ::dlsym(handle, name) : nullptr;
}

NepStatus ChipLibrary::Load()
{
    // A copy beside the module is final: if it fails to load, the search by plain name is not
    // tried.
    const std::string beside = plat::JoinPath(plat::FolderOf(plat::ModulePath()), kFileName);
    if (plat::FileExists(beside)) return Load(beside);
    return Load(kFileName);
}

NepStatus ChipLibrary::Load(const std::string& path)
{
    // Opening closes the previous library, so its function pointers are dropped first. Delete live
    // decoders before loading again; DeleteDecoder does nothing once destroy is null.
    create = nullptr;
    destroy = nullptr;
    if (!library.Open(path)) return kStatusChipFileOpen;
    auto c = reinterpret_cast<VimoCreateDecoderFn>(library.Symbol("CreateDecoder"));
    auto d = reinterpret_cast<VimoDeleteDecoderFn>(library.Symbol("DeleteDecoder"));
    if (c == nullptr || d == nullptr) {
        library.Close();
        return kStatusChipFileOpen;
    }
    create = c;
    destroy = d;
    return kStatusOk;
}

vimodec_EngineClass* ChipLibrary::CreateDecoder(vimodec_StreamServerClass* source) const
{
    return create != nullptr ? create(source) : nullptr;
}

void ChipLibrary::DeleteDecoder(vimodec_EngineClass* decoder) const
{
    if (destroy != nullptr && decoder != nullptr) destroy(decoder);
}
