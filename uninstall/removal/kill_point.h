// Named points in the uninstall sequence at which a test build can end the process at once, as a
// crash or "End task" would: nothing after the point runs, nothing is cleaned up. A rerun must
// then finish the job. Release builds compile the calls away.
#pragma once

#include <string_view>

#if defined(TOLVIK_TEST_SEAMS) || defined(TOLVIK_STEP_TIMES)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#endif

namespace tolvik {

// The points, in the order an uninstall meets them. Between the steps of the registration
// removal: the associations released, the shell extensions and the application registration
// gone, the links gone, the machine's file types gone, the user's settings gone, the 64-bit
// view's application path gone, and all of it.
inline constexpr std::wstring_view KillAfterAssociations = L"associations";
inline constexpr std::wstring_view KillAfterShellIntegration = L"shell-integration";
inline constexpr std::wstring_view KillAfterShortcuts = L"shortcuts";
inline constexpr std::wstring_view KillAfterFileTypes = L"file-types";
inline constexpr std::wstring_view KillAfterUserSettings = L"user-settings";
inline constexpr std::wstring_view KillAfterAppPath = L"app-path";
inline constexpr std::wstring_view KillAfterRegistration = L"registration";
// The deletion passes: after n deletions, and after the listed files have gone.
inline constexpr std::wstring_view KillDuringPasses = L"passes";
inline constexpr std::wstring_view KillAfterPasses = L"passes-done";
// The uninstall entry gone; the self-removal script written, not yet started.
inline constexpr std::wstring_view KillAfterEntry = L"entry";
inline constexpr std::wstring_view KillAfterScript = L"script";

#if defined(TOLVIK_TEST_SEAMS) || defined(TOLVIK_STEP_TIMES)
// For the benchmark (test builds, and builds made with TOLVIK_STEP_TIMES): when
// TOLVIK_TEST_STEP_TIMES is set, every point but the one inside the passes says
// "tolvik-step <point> <milliseconds since the process was created>" to the debugger (under
// Wine: WINEDEBUG=+debugstr prints it).
inline void LogStepTime(std::wstring_view point) noexcept {
    if (GetEnvironmentVariableW(L"TOLVIK_TEST_STEP_TIMES", nullptr, 0) == 0)
        return;
    FILETIME created{}, exited{}, kernel{}, user{}, now{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return;
    GetSystemTimePreciseAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    char line[96] = "tolvik-step ";
    std::size_t used = std::strlen(line);
    for (wchar_t c : point.substr(0, 40))
        line[used++] = static_cast<char>(c);
    std::snprintf(line + used, sizeof line - used, " %.1f",
                  static_cast<double>(ticks(now) - ticks(created)) / 10000.0);
    OutputDebugStringA(line);
}
#else
inline void LogStepTime(std::wstring_view) noexcept {}
#endif

#ifdef TOLVIK_TEST_SEAMS
// Test builds only: the environment variable TOLVIK_TEST_KILL_AT names the point, and for
// KillDuringPasses the number of deletions after which to end ("passes:1000"). The process ends
// with exit code 99 when the point is reached.
inline void KillPoint(std::wstring_view point, int deletions = 0) noexcept {
    if (point != KillDuringPasses)
        LogStepTime(point);
    wchar_t buffer[64];
    const DWORD n = GetEnvironmentVariableW(L"TOLVIK_TEST_KILL_AT", buffer, 64);
    if (n == 0 || n >= 64)
        return;
    std::wstring_view wanted(buffer, n);
    int after = 0;
    if (const std::size_t colon = wanted.find(L':'); colon != std::wstring_view::npos) {
        after = static_cast<int>(std::wcstol(buffer + colon + 1, nullptr, 10));
        wanted = wanted.substr(0, colon);
    }
    if (wanted == point && deletions >= after)
        TerminateProcess(GetCurrentProcess(), 99);
}
#else
inline void KillPoint(std::wstring_view point, int = 0) noexcept {
    if (point != KillDuringPasses)
        LogStepTime(point);
}
#endif

} // namespace tolvik
