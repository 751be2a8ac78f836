#include "removal/private_folder.h"

#include "files/file_system.h"
#include "files/paths.h"

#include <ntsecapi.h>
#include <sddl.h>

#include <array>

namespace tolvik {

namespace {

// Memory from LocalAlloc, as ConvertStringSecurityDescriptorToSecurityDescriptorW returns it.
struct LocalMemTraits {
    using Type = HLOCAL;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type p) noexcept { return p != nullptr; }
    static void Close(Type p) noexcept { LocalFree(p); }
};
using UniqueLocalMem = UniqueHandle<LocalMemTraits>;

// A security descriptor built from SDDL text; invalid when the text is refused.
UniqueLocalMem DescriptorFromSddl(const wchar_t* sddl) noexcept {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return {};
    return UniqueLocalMem(descriptor);
}

bool IsPlainFolderAttributes(DWORD attributes) noexcept {
    return IsDirAttr(attributes) && !IsReparseAttr(attributes);
}

#ifdef TOLVIK_TEST_SEAMS
std::optional<bool>& ElevationOverride() {
    static std::optional<bool> value;
    return value;
}
#endif

} // namespace

bool IsProcessElevated() noexcept {
#ifdef TOLVIK_TEST_SEAMS
    if (ElevationOverride())
        return *ElevationOverride();
#endif
    UniqueHandleKernel token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()))
        return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size))
        return true;
    return elevation.TokenIsElevated != 0;
}

#ifdef TOLVIK_TEST_SEAMS
void SetElevationOverrideForTests(std::optional<bool> elevated) { ElevationOverride() = elevated; }
#endif

std::wstring MachineTempFolder() {
    const std::wstring folder = GetWindowsFolder();
    return folder.empty() ? std::wstring() : MakePath(folder, L"Temp");
}

std::wstring RandomPrivateFolderName() {
    std::array<unsigned char, kPrivateNameRandomBytes> bytes{};
    if (!RtlGenRandom(bytes.data(), static_cast<ULONG>(bytes.size())))
        return {};
    constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring name(kPrivateFolderPrefix);
    for (unsigned char byte : bytes) {
        name += kHex[byte >> 4];
        name += kHex[byte & 0x0F];
    }
    return name;
}

DWORD CreatePrivateFolderAt(const std::wstring& path) noexcept {
    UniqueLocalMem descriptor = DescriptorFromSddl(kPrivateFolderSddl);
    if (!descriptor)
        return GetLastError();
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor.Get();
    attributes.bInheritHandle = FALSE;
    // CreateDirectoryW fails on any existing name, so nothing that is there is ever taken over.
    return CreateDirectoryW(path.c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
}

DWORD CreatePrivateFolder(const std::wstring& parent, const std::function<std::wstring()>& nextName,
                          std::wstring& out) {
    out.clear();
    if (parent.empty())
        return ERROR_PATH_NOT_FOUND;
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < kPrivateFolderTries && error == ERROR_ALREADY_EXISTS;
         ++attempt) {
        const std::wstring name = nextName();
        if (name.empty())
            return ERROR_GEN_FAILURE;
        std::wstring path = parent + L"\\" + name;
        error = CreatePrivateFolderAt(path);
        if (error == ERROR_SUCCESS)
            out = std::move(path);
    }
    return error;
}

UniqueHandleKernel OpenPlainFolder(const std::wstring& path) noexcept {
    UniqueHandleKernel folder(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    if (!folder)
        return {};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(folder.Get(), &information) ||
        !IsPlainFolderAttributes(information.dwFileAttributes))
        return {};
    // The open handle keeps the folder where it is, so the path names the same folder still.
    // Asked by path as well: Wine reports a link by path only.
    if (!IsPlainFolderAttributes(GetFileAttributesW(path.c_str())))
        return {};
    return folder;
}

UniqueHandleKernel CreatePrivateFile(const std::wstring& path) noexcept {
    UniqueLocalMem descriptor = DescriptorFromSddl(kPrivateFileSddl);
    if (!descriptor)
        return {};
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor.Get();
    attributes.bInheritHandle = FALSE;
    return UniqueHandleKernel(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
}

} // namespace tolvik
