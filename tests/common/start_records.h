// Reading how a stand-in program was started: the stand-ins in tests/stubs append one line per
// start to "<name>.start" beside "<name>.exe" when that file exists (tests/stubs/start_record.h).
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include "common/fixtures.h"
#include "files/paths.h"

#include <cwchar>
#include <string>
#include <vector>

namespace tolvik::test {

// One start, as the stand-in recorded it.
struct StartRecord {
    DWORD parent = 0;         // the process that started it
    std::wstring program;     // its own full path
    std::wstring commandLine; // its whole command line
};

inline std::wstring FromUtf8(const std::string& bytes) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                            n);
    return text;
}

// The starts recorded in file; lines that are not records are skipped.
inline std::vector<StartRecord> ReadStartRecords(const std::wstring& file) {
    std::vector<StartRecord> records;
    for (const std::string& line : ReadFileLines(file)) {
        const std::wstring text = FromUtf8(line);
        // The path cannot hold "|"; the command line can.
        const std::size_t first = text.find(L'|');
        const std::size_t second = first == std::wstring::npos ? first : text.find(L'|', first + 1);
        if (second == std::wstring::npos)
            continue;
        StartRecord record;
        record.parent = static_cast<DWORD>(std::wcstoul(text.c_str(), nullptr, 10));
        record.program = text.substr(first + 1, second - first - 1);
        record.commandLine = text.substr(second + 1);
        records.push_back(std::move(record));
    }
    return records;
}

// Waits until file holds a start (at most about ten seconds): a program started through the
// shell runs on its own time.
inline std::vector<StartRecord> AwaitStartRecords(const std::wstring& file) {
    for (int i = 0; i < 200; ++i) {
        std::vector<StartRecord> records = ReadStartRecords(file);
        if (!records.empty())
            return records;
        Sleep(50);
    }
    return {};
}

inline bool SameText(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

// Every running process, as the process list shows it; empty when the list cannot be read.
inline std::vector<PROCESSENTRY32W> RunningProcesses() {
    std::vector<PROCESSENTRY32W> all;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return all;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        all.push_back(entry);
    CloseHandle(snapshot);
    return all;
}

// The file name of a running process' program; empty when there is no such process.
inline std::wstring ProcessName(DWORD id) {
    for (const PROCESSENTRY32W& process : RunningProcesses())
        if (process.th32ProcessID == id)
            return process.szExeFile;
    return {};
}

// The archiver's stand-in at program (a copy of the one beside the test program, unless it is
// that one), recording its starts in the ".start" file beside it. The record file is created
// here; the copy and the record are left to the caller's scratch folder.
struct RecordingProgram {
    explicit RecordingProgram(std::wstring path)
        : program(std::move(path)), record(program.substr(0, program.rfind(L'.')) + L".start"),
          folderRecord(program.substr(0, program.rfind(L'.')) + L".folder") {
        const std::wstring standIn = test::BinFile(L"Tolvik.exe");
        if (!SameText(program, standIn))
            copied = CopyFileW(standIn.c_str(), program.c_str(), FALSE) != FALSE;
        recording = WriteFileBytes(record, "") && WriteFileBytes(folderRecord, "");
    }
    std::vector<StartRecord> Starts() const { return ReadStartRecords(record); }
    // The current folder of each start, in order.
    std::vector<std::wstring> StartFolders() const {
        std::vector<std::wstring> folders;
        for (const std::string& line : ReadFileLines(folderRecord))
            folders.push_back(FromUtf8(line));
        return folders;
    }

    std::wstring program;
    std::wstring record;
    std::wstring folderRecord;
    bool copied = false;
    bool recording = false;
};

} // namespace tolvik::test
