// Parses a language file several times and looks up every stored name once per run; prints the
// time of each run, the median, and the process's peak memory.
//
//   bench_language.exe <language file> [runs]
#include "localization/language_file.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
    return static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: bench_language <language file> [runs]\n");
        return 2;
    }
    const std::wstring path = argv[1];
    const int runs = argc > 2 ? std::max(1, _wtoi(argv[2])) : 7;

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> parseTimes, lookupTimes, totalTimes;
    std::vector<wchar_t> buffer(tolvik::MaxValueLength + 1);
    std::size_t entries = 0, found = 0, units = 0;

    for (int run = 0; run < runs; ++run) {
        tolvik::LanguageStore store;
        LARGE_INTEGER t0, t1, t2;
        QueryPerformanceCounter(&t0);
        if (!tolvik::ParseLanguageFileInto(path, store)) {
            std::fwprintf(stderr, L"bench_language: no messages section in %ls\n", path.c_str());
            return 1;
        }
        QueryPerformanceCounter(&t1);
        found = units = 0;
        for (const tolvik::LanguageEntry& entry : store.Entries()) {
            if (tolvik::FindTextByName(store, entry.name.c_str(), buffer.data(), buffer.size())) {
                ++found;
                units += std::wcslen(buffer.data());
            }
        }
        QueryPerformanceCounter(&t2);
        entries = store.Entries().size();
        parseTimes.push_back(Seconds(t0, t1, frequency));
        lookupTimes.push_back(Seconds(t1, t2, frequency));
        totalTimes.push_back(Seconds(t0, t2, frequency));
        std::wprintf(L"run %d: parse %.2f ms, lookups %.2f ms, total %.2f ms\n", run + 1,
                     parseTimes.back() * 1e3, lookupTimes.back() * 1e3, totalTimes.back() * 1e3);
    }

    std::wprintf(L"entries %zu, names found %zu, text units %zu\n", entries, found, units);
    std::wprintf(L"median of %d runs: parse %.2f ms, lookups %.2f ms (%.0f ns per name), "
                 L"total %.2f ms\n",
                 runs, Median(parseTimes) * 1e3, Median(lookupTimes) * 1e3,
                 entries ? Median(lookupTimes) * 1e9 / static_cast<double>(entries) : 0.0,
                 Median(totalTimes) * 1e3);

    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
        std::wprintf(L"peak working set %.1f MiB, peak pagefile usage %.1f MiB\n",
                     static_cast<double>(counters.PeakWorkingSetSize) / 1048576.0,
                     static_cast<double>(counters.PeakPagefileUsage) / 1048576.0);
    }
    return 0;
}
