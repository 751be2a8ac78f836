#include "system/desktop_shell.h"

#include "files/paths.h"
#include "system/launch.h"

#include <windows.h>

namespace tolvik {

bool OpenForDesktopUser(const std::wstring& target, std::wstring_view parameters,
                        const std::wstring& workingFolder) noexcept {
    try {
        const DesktopResult result =
            ShellExecuteAsDesktopUser(target, parameters, workingFolder, L"open", SW_SHOWNORMAL);
        return result.step == DesktopStep::Started;
    } catch (...) {
        return false; // out of memory for the folder: nothing started
    }
}

} // namespace tolvik
