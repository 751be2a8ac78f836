// The floor for deleting an installation: reads the folder's "Uninstall.lst" and makes exactly one
// DeleteFileW per listed file and one RemoveDirectoryW per listed folder, deepest folders last
// of all. Which entries are folders is worked out from the list alone (an entry that another
// entry lies below), so no call asks the file system anything. Nothing else is touched: the list
// and the program beside it stay.
//
//   bench_floor.exe <installation folder>            the floor
//   bench_floor.exe --passes <installation folder>   the uninstaller's deletion passes over the
//                                                    same list, in this process
//   bench_floor.exe --none                           does nothing (process start-up only)
//
// Prints the counts and the time of the deletion calls alone; exits with 1 when any call failed
// or the list could not be read, so a broken run cannot pass for a fast one.
#include "files/paths.h"
#include "places/installation.h"
#include "removal/uninstall_list.h"
#include "support/handles.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
    tolvik::UniqueHandleKernel file(CreateFileW(path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    bytes.clear();
    char block[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.Get(), block, sizeof block, &read, nullptr))
            return false;
        if (read == 0)
            return true;
        bytes.append(block, read);
    }
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

std::size_t Depth(std::wstring_view entry) {
    return static_cast<std::size_t>(std::count_if(entry.begin(), entry.end(), IsSeparator));
}

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1e3 /
           static_cast<double>(frequency.QuadPart);
}

int RunFloor(const std::wstring& folder, const std::vector<std::wstring>& entries) {
    // Every proper prefix of an entry that ends before a separator names a folder.
    std::unordered_set<std::wstring> parents;
    for (const std::wstring& entry : entries) {
        for (std::size_t i = 0; i < entry.size(); ++i) {
            if (IsSeparator(entry[i]) && i > 0)
                parents.insert(entry.substr(0, i));
        }
    }
    std::vector<std::wstring> files;
    std::vector<std::wstring> folders;
    for (const std::wstring& entry : entries)
        (parents.contains(entry) ? folders : files).push_back(folder + entry);
    std::stable_sort(
        folders.begin(), folders.end(),
        [](const std::wstring& a, const std::wstring& b) { return Depth(a) > Depth(b); });

    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    std::size_t fileFailures = 0;
    for (const std::wstring& path : files)
        fileFailures += DeleteFileW(path.c_str()) ? 0 : 1;
    std::size_t folderFailures = 0;
    for (const std::wstring& path : folders)
        folderFailures += RemoveDirectoryW(path.c_str()) ? 0 : 1;
    QueryPerformanceCounter(&end);

    std::wprintf(L"floor: %zu files (%zu failed), %zu folders (%zu failed), calls %.1f ms\n",
                 files.size(), fileFailures, folders.size(), folderFailures,
                 Milliseconds(start, end));
    return fileFailures == 0 && folderFailures == 0 ? 0 : 1;
}

int RunPasses(const std::wstring& folder, const std::vector<std::wstring>& entries) {
    tolvik::Installation installation;
    if (!tolvik::OpenInstallationOf(tolvik::MakePath(folder, L"Uninstall.exe"), installation))
        return 1;
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    const tolvik::DeletionOutcome outcome = tolvik::RunDeletionPasses(installation, entries);
    QueryPerformanceCounter(&end);
    std::wprintf(L"passes: %zu entries, %d deleted, %d passes, %d skipped, %.1f ms\n",
                 entries.size(), outcome.deleted, outcome.passes, outcome.skipped,
                 Milliseconds(start, end));
    const bool complete = outcome.deleted == static_cast<int>(entries.size()) &&
                          outcome.skipped == 0 && !outcome.filesLeftForRestart;
    return complete ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring_view(argv[1]) == L"--none")
        return 0;
    const bool passes = argc == 3 && std::wstring_view(argv[1]) == L"--passes";
    if (argc != 2 && !passes) {
        std::fwprintf(stderr, L"usage: bench_floor [--passes] <installation folder> | --none\n");
        return 2;
    }
    std::wstring folder = argv[argc - 1];
    tolvik::AddEndSlash(folder);

    std::string bytes;
    if (!ReadWholeFile(folder + L"Uninstall.lst", bytes)) {
        std::fwprintf(stderr, L"bench_floor: cannot read %lsUninstall.lst\n", folder.c_str());
        return 1;
    }
    const std::vector<std::wstring> entries = tolvik::ParseUninstallList(bytes);
    return passes ? RunPasses(folder, entries) : RunFloor(folder, entries);
}
