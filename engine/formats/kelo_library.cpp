/*
 * Opens the coder library at run time and hands out decoders and coders through four function
 * pointers taken from it. The pointers are set together or not at all, so a test of one tells the
 * state of all four. Objects have to be deleted while the library that made them is still bound,
 * because without the pointers the delete calls do nothing.
 */
#include "formats/kelo_library.h"

#include "platform/platform.h"

NepStatus KeloLibrary::Load()
{
    const std::string beside = plat::JoinPath(plat::FolderOf(plat::ModulePath()), kFileName);
    if (plat::FileExists(beside)) return Load(beside);
    return Load(kFileName);
}

NepStatus KeloLibrary::Load(const std::string& path)
{
    // Cleared before the open, so that a failed reload cannot leave pointers from the earlier load
    // in use.
    createDecoder = nullptr;
    deleteDecoder = nullptr;
    createCoder = nullptr;
    deleteCoder = nullptr;
    if (!library.Open(path)) return kStatusKeloEmpty;
    auto cd = reinterpret_cast<KeloCreateDecoderFn>(library.Symbol("CreateDecoder"));
    auto dd = reinterpret_cast<KeloDeleteDecoderFn>(library.Symbol("DeleteDecoder"));
    auto cc = reinterpret_cast<KeloCreateCoderFn>(library.Symbol("CreateCoder"));
    auto dc = reinterpret_cast<KeloDeleteCoderFn>(library.Symbol("DeleteCoder"));
    if (cd == nullptr || dd == nullptr || cc == nullptr || dc == nullptr) {
        library.Close();
        return kStatusKeloEmpty;
    }
    createDecoder = cd;
    deleteDecoder = dd;
    createCoder = cc;
    deleteCoder = dc;
    return kStatusOk;
}

KeloDecoder* KeloLibrary::CreateDecoder(KeloStreamServer* source) const
{
    return createDecoder != nullptr ? createDecoder(source) : nullptr;
}

void KeloLibrary::DeleteDecoder(KeloDecoder* decoder) const
{
    if (deleteDecoder != nullptr && decoder != nullptr) deleteDecoder(decoder);
}

KeloCoder* KeloLibrary::CreateCoder() const
{
    return createCoder != nullptr ? createCoder() : nullptr;
}

void KeloLibrary::DeleteCoder(KeloCoder* coder) const
{
    if (deleteCoder != nullptr && coder != nullptr) deleteCoder(coder);
}
