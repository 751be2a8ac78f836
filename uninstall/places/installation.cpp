// A minimal stand-in: opens the folder by handle and takes its final path. Trust is not judged.
#include "places/installation.h"

#include "files/paths.h"

namespace tolvik {

namespace {

std::wstring FinalPathOf(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(
            handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.assign(length + 1, L'\0');
    }
    return {};
}

} // namespace

std::wstring Installation::File(std::wstring_view name) const {
    return MakePath(folder, name);
}

std::wstring Installation::ExactFile(std::wstring_view name) const {
    return exactFolder + std::wstring(name);
}

bool OpenInstallation(Installation& out) noexcept {
    try {
        return OpenInstallationOf(GetModulePath(), out);
    } catch (...) {
        return false;
    }
}

bool OpenInstallationOf(const std::wstring& programPath, Installation& out) noexcept {
    try {
        out = Installation{};
        std::wstring folder = programPath;
        RemoveNameFromPath(folder);
        std::wstring exact;
        if (!IsFullPath(folder) || !MakeLongPath(folder, exact))
            return false;
        UniqueHandleKernel handle(CreateFileW(exact.c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!handle)
            return false;
        std::wstring final = FinalPathOf(handle.Get());
        if (!final.starts_with(L"\\\\?\\"))
            return false;
        while (final.size() > 7 && final.back() == L'\\')
            final.pop_back();
        out.exactFolder = final + L"\\";
        out.folder = final.substr(4);
        out.programName = GetFileName(programPath);
        out.handle = std::move(handle);
        return true;
    } catch (...) {
        out = Installation{};
        return false;
    }
}

} // namespace tolvik
