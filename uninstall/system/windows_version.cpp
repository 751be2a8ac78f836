/*
 * Works out the running Windows version and whether it is Windows 11, and keeps each answer in one
 * function-local cache so later calls reuse it. GetWindowsVersion packs the GetVersionExW facts
 * into one number. IsWindows11 combines major version and build with a WMI query of the system's
 * name, because a build of 22000 or more is not enough if WMI names Windows 10. In test builds,
 * the cache also holds an override that replaces those facts and the WMI name, and it counts WMI
 * queries.
 */
#include "system/windows_version.h"

#include "support/handles.h"
#include "system/com.h"

#include <oleauto.h>
#include <wbemidl.h>

namespace tolvik {

namespace {

struct VersionFacts {
    DWORD platform = 0;
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
};

// Empty optionals mean the answer has not been worked out yet, so assigning a fresh struct forgets
// every answer at once.
struct VersionCache {
    std::optional<VersionFacts> version;
    std::optional<bool> windows11;
#ifdef TOLVIK_TEST_SEAMS
    std::optional<VersionOverride> override;
    int wmiQueries = 0;
#endif
};

VersionCache& Cache() {
    static VersionCache cache;
    return cache;
}

#ifdef TOLVIK_TEST_SEAMS
std::wstring EnvironmentValue(const wchar_t* name) {
    wchar_t buffer[256];
    DWORD n = GetEnvironmentVariableW(name, buffer, 256);
    // A value of 256 characters or more makes GetEnvironmentVariableW return the size it needs, so
    // that case and an unset variable both give an empty string.
    return n > 0 && n < 256 ? std::wstring(buffer, n) : std::wstring();
}

const VersionOverride& Override() {
    VersionCache& cache = Cache();
    if (!cache.override) {
        VersionOverride value;
        std::wstring version = EnvironmentValue(L"TOLVIK_TEST_OS_VERSION");
        unsigned major = 0, minor = 0, build = 0;
        // Only a full three-part version such as "10.0.22631" sets the facts; "10.0" fills two
        // fields, leaves major unset, and the real facts are used.
        if (swscanf(version.c_str(), L"%u.%u.%u", &major, &minor, &build) == 3) {
            value.major = major;
            value.minor = minor;
            value.build = build;
        }
        std::wstring name = EnvironmentValue(L"TOLVIK_TEST_WMI_NAME");
        if (!name.empty())
            value.wmiName = name;
        cache.override = value;
    }
    return *cache.override;
}
#endif

VersionFacts QueryVersion() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExW(&info);
#pragma GCC diagnostic pop
    VersionFacts facts{info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion,
                       info.dwBuildNumber};
#ifdef TOLVIK_TEST_SEAMS
    const VersionOverride& o = Override();
    // Setting major alone forces the NT platform, and minor and build default to zero, so an
    // override of major 11 gives 11.0.0.
    if (o.major)
        facts = {VER_PLATFORM_WIN32_NT, *o.major, o.minor.value_or(0), o.build.value_or(0)};
#endif
    return facts;
}

} // namespace

DWORD GetWindowsVersion() {
    VersionCache& cache = Cache();
    if (!cache.version)
        cache.version = QueryVersion();
    const VersionFacts& v = *cache.version;
    if (v.platform != VER_PLATFORM_WIN32_NT)
        return 0x0501;
    // For example, version 6.3 gives 6*256+3 = 0x0603.
    return v.major * 256 + v.minor;
}

bool IsWindows11Version(DWORD major, DWORD build, const std::function<bool()>& wmiSaysWindows10) {
    if (major > 10)
        return true;
    // Because of short-circuit evaluation, WMI is asked only for major 10 with a build of 22000 or
    // more; 10.0.19045 returns false with no query.
    return major == 10 && build > 21999 && !wmiSaysWindows10();
}

bool IsWindows11() {
    VersionCache& cache = Cache();
    if (!cache.windows11) {
        VersionFacts v = QueryVersion();
        cache.windows11 = IsWindows11Version(v.major, v.build, WmiSaysWindows10);
    }
    return *cache.windows11;
}

std::optional<std::wstring> QueryWmiOsName() {
#ifdef TOLVIK_TEST_SEAMS
    ++Cache().wmiQueries;
    if (const auto& name = Override().wmiName) {
        // The name "!" makes the call behave as a failed query, so a WMI failure can be exercised
        // without a broken WMI.
        if (*name == L"!")
            return std::nullopt;
        return *name;
    }
#endif
    ComPtr<IWbemLocator> locator;
    if (!UseCom() || FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IWbemLocator, locator.PutVoid())))
        return std::nullopt;
    ComPtr<IWbemServices> services;
    BSTR space = SysAllocString(L"ROOT\\CIMV2");
    HRESULT hr = locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                        services.Put());
    SysFreeString(space);
    if (FAILED(hr))
        return std::nullopt;
    if (FAILED(CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                 EOAC_NONE)))
        return std::nullopt;
    ComPtr<IEnumWbemClassObject> enumerator;
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(L"SELECT * FROM Win32_OperatingSystem");
    hr = services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                             nullptr, enumerator.Put());
    SysFreeString(query);
    SysFreeString(language);
    if (FAILED(hr) || !enumerator)
        return std::nullopt;
    ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    // Only the first object is read, and any result other than S_OK gives nullopt, including
    // S_FALSE when nothing is returned.
    if (enumerator->Next(static_cast<LONG>(WBEM_INFINITE), 1, object.Put(), &returned) != S_OK ||
        returned == 0 || !object)
        return std::nullopt;
    VARIANT value;
    VariantInit(&value);
    std::optional<std::wstring> name;
    if (SUCCEEDED(object->Get(L"Name", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
        value.bstrVal)
        name = std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
    // This frees the BSTR after it has been copied into name, and it also works when Get failed,
    // because VariantInit left the value VT_EMPTY.
    VariantClear(&value);
    return name;
}

bool WmiSaysWindows10() {
    std::optional<std::wstring> name = QueryWmiOsName();
    // A missing name counts as not Windows 10, so a WMI failure on build 22000 or later lets
    // IsWindows11 answer true.
    return name && name->find(L"Windows 10") != std::wstring::npos;
}

#ifdef TOLVIK_TEST_SEAMS
void SetVersionOverrideForTests(const VersionOverride& value) {
    // Resetting first drops answers cached from earlier facts, so the new override applies on the
    // next call.
    ResetVersionCachesForTests();
    Cache().override = value;
}

void ResetVersionCachesForTests() {
    Cache() = VersionCache{};
}

int WmiQueryCountForTests() {
    return Cache().wmiQueries;
}
#endif

} // namespace tolvik
