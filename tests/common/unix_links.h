// Unix symbolic links planted from the Windows side of Wine. Wine 8 makes neither junctions nor
// Windows symbolic links, but shows a Unix symbolic link to a folder as a reparse point, and
// follows it in every ordinary path call: the way a user's process would redirect a place.
#pragma once

#include "common/fixtures.h"

#include <windows.h>

#include <string>

namespace tolvik::test {

// The Unix path of a Windows path, through Wine's own mapping; empty outside Wine.
inline std::wstring WineUnixPath(const std::wstring& windowsPath) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel ? GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
    if (!proc)
        return {};
    char* unix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(proc))(windowsPath.c_str());
    if (!unix)
        return {};
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, unix, -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, unix, -1, wide.data(), static_cast<int>(wide.size()));
    HeapFree(GetProcessHeap(), 0, unix);
    if (!wide.empty())
        wide.pop_back();
    return wide;
}

// Runs "sh -c script" with the Unix paths a and b as $1 and $2, and waits until it has written
// its marker file. True when the script succeeded.
inline bool RunUnixScript(const wchar_t* script, const std::wstring& a, const std::wstring& b) {
    TempFolder folder(L"sh");
    const std::wstring marker = folder / L"done";
    const std::wstring unixMarker = WineUnixPath(marker);
    if (unixMarker.empty() || a.empty())
        return false;
    std::wstring line = L"\"Z:\\bin\\sh\" -c \"" + std::wstring(script) +
                        L" && echo ok >\\\"$3\\\" || echo no >\\\"$3\\\"\" sh \"" + a + L"\" \"" +
                        b + L"\" \"" + unixMarker + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int waited = 0; waited < 3000 && !PathExists(marker); ++waited)
        Sleep(20);
    Sleep(50); // the marker's text is written after the file appears
    return ReadFileBytes(marker).starts_with("ok");
}

// Makes link (a Windows path whose name does not exist yet) a Unix symbolic link to target.
inline bool PlantUnixLink(const std::wstring& target, const std::wstring& link) {
    std::wstring folder = link.substr(0, link.find_last_of(L'\\'));
    std::wstring name = link.substr(link.find_last_of(L'\\') + 1);
    const std::wstring unixFolder = WineUnixPath(folder);
    return !unixFolder.empty() && RunUnixScript(L"ln -s \\\"$1\\\" \\\"$2\\\"",
                                                WineUnixPath(target), unixFolder + L"/" + name);
}

// A Unix symbolic link that is removed (the link, never what it points to) at the end of the
// scope.
class UnixLink {
  public:
    UnixLink(const std::wstring& target, std::wstring link) : link_(std::move(link)) {
        made_ = PlantUnixLink(target, link_);
    }
    UnixLink(const UnixLink&) = delete;
    UnixLink& operator=(const UnixLink&) = delete;
    ~UnixLink() {
        const std::wstring folder = WineUnixPath(link_.substr(0, link_.find_last_of(L'\\')));
        if (made_ && !folder.empty())
            RunUnixScript(L"rm -f \\\"$1\\\"",
                          folder + L"/" + link_.substr(link_.find_last_of(L'\\') + 1), L"-");
    }
    bool Made() const { return made_; }

  private:
    std::wstring link_;
    bool made_ = false;
};

} // namespace tolvik::test
