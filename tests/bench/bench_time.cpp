// Runs one program and reports how long its process lived, from CreateProcessW to the moment
// the process ended, on the performance counter. Wine's start-up of this wrapper is not in the
// figure; processes the program starts and leaves running are not waited for.
//
//   bench_time.exe <working folder> <program> [arguments...]
//
// Prints "elapsed_ms <ms> exit <code>" on a line of its own. A program still running after
// TimeLimitMs is ended and reported as "exit timeout" (exit code 3 of the wrapper).
// (Wine reports no useful processor times for another process, so none are printed.)
#include "support/handles.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr DWORD TimeLimitMs = 300000;

// Quotes an argument the way the C runtime splits a command line back into arguments.
void AppendArgument(std::wstring& line, std::wstring_view argument) {
    if (!line.empty())
        line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: bench_time <working folder> <program> [arguments...]\n");
        return 2;
    }
    std::wstring commandLine;
    for (int i = 2; i < argc; ++i)
        AppendArgument(commandLine, argv[i]);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};

    std::fflush(stdout);
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, argv[1],
                        &startup, &info)) {
        std::fwprintf(stderr, L"bench_time: cannot start %ls (error %lu)\n", commandLine.c_str(),
                      GetLastError());
        return 2;
    }
    tolvik::UniqueHandleKernel process(info.hProcess);
    tolvik::UniqueHandleKernel thread(info.hThread);
    const DWORD waited = WaitForSingleObject(process.Get(), TimeLimitMs);
    QueryPerformanceCounter(&end);
    const double ms = static_cast<double>(end.QuadPart - start.QuadPart) * 1e3 /
                      static_cast<double>(frequency.QuadPart);

    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), 1);
        std::wprintf(L"elapsed_ms %.1f exit timeout\n", ms);
        return 3;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    std::wprintf(L"elapsed_ms %.1f exit %lu\n", ms, code);
    return 0;
}
