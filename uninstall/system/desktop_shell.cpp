#include "system/desktop_shell.h"

#include "files/paths.h"
#include "system/launch.h"

#include <windows.h>

namespace tolvik {

std::wstring InstallationFolder() {
    std::wstring folder = GetModulePath();
    RemoveNameFromPath(folder); // a drive root keeps its backslash
    return folder;
}

bool OpenForDesktopUser(const std::wstring& target, std::wstring_view parameters) noexcept {
    try {
        const std::wstring folder = InstallationFolder();
        const DesktopResult result =
            ShellExecuteAsDesktopUser(target, parameters, folder, L"open", SW_SHOWNORMAL);
        return result.step == DesktopStep::Started;
    } catch (...) {
        return false; // out of memory for the folder: nothing started
    }
}

} // namespace tolvik
